/*
 * Draws soft glows and colour-sweeping arcs with plain Cairo calls, and keeps the costly results
 * as images. A shape goes through blurredCoverage, which draws it into a padded A8 scratch surface
 * and blurs that, then through paintCoverage, which uses the surface as a mask for the wanted
 * colour. paintBlurredShape does both on each call, while BlurredShape repeats the first step only
 * when bounds or scale change. strokeSweepGradientArc strokes short single-coloured segments;
 * SweepArcImage strokes them once and then turns the image. Both caches hold pixels for one device
 * scale, so a new scale makes them anew.
 */
#include "ui/kit/cairo_extras.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

namespace {

// Widths of three boxes whose repeated average approximates a Gaussian of `sigma`.
std::vector<int> boxesForGauss(double sigma, int passes = 3) {
  const double ideal = std::sqrt((12 * sigma * sigma / passes) + 1);
  int lower = static_cast<int>(std::floor(ideal));
  // Sizes must be odd, so that a box has a centre pixel and (size - 1) / 2 is its exact radius.
  // With sigma 2, ideal is 4.12, lower becomes 3 and upper 5; m rounds 1.5 to 2, which gives boxes
  // 3, 3 and 5.
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m =
      std::round((12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4 * lower - 4));
  std::vector<int> sizes;
  for (int i = 0; i < passes; ++i) sizes.push_back(i < m ? lower : upper);
  return sizes;
}

// One box pass along rows (horizontal) or columns, over `channels` bytes a pixel; what lies
// outside the surface counts as transparent.
void boxPass(std::uint8_t* data, int width, int height, int stride, int channels, int radius, bool horizontal) {
  if (radius <= 0) return;
  const int length = horizontal ? width : height;
  const int lines = horizontal ? height : width;
  const int window = 2 * radius + 1;
  // The results overwrite the surface in place, so each row or column is copied first: the running
  // sum must subtract the original bytes, not ones already averaged.
  std::vector<std::uint32_t> line(static_cast<std::size_t>(length) * channels);
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> std::uint8_t* {
      return horizontal ? data + l * stride + i * channels : data + i * stride + l * channels;
    };
    for (int i = 0; i < length; ++i) {
      for (int c = 0; c < channels; ++c) line[i * channels + c] = at(i)[c];
    }
    for (int c = 0; c < channels; ++c) {
      std::uint32_t sum = 0;
      // The sum starts with the right half of the window around pixel 0. The divisor stays the
      // full window at the edges too, so pixels there fade: with radius 1, the bytes 0, 0, 255
      // become 0, 85, 85.
      for (int i = 0; i <= std::min(radius, length - 1); ++i) sum += line[i * channels + c];
      for (int i = 0; i < length; ++i) {
        at(i)[c] = static_cast<std::uint8_t>((sum + window / 2) / window);
        const int enter = i + radius + 1;
        const int leave = i - radius;
        if (enter < length) sum += line[enter * channels + c];
        if (leave >= 0) sum -= line[leave * channels + c];
      }
    }
  }
}

}  // namespace

void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius) {
  roundedRectPath(cr, x, y, w, h, radius, radius);
}

void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double left,
                     double right) {
  // Clamping keeps the corners from overlapping: a radius of 999 on a 40 × 20 box becomes 10, a
  // stadium. The outer max turns a negative radius or side into 0.
  left = std::max(0.0, std::min({left, w / 2, h / 2}));
  right = std::max(0.0, std::min({right, w / 2, h / 2}));
  // Without a new sub-path, the first arc would be joined by a line to whatever point the caller's
  // path ended at. The straight sides come from arc itself, which connects to the end of the
  // previous one.
  cr->begin_new_sub_path();
  cr->arc(x + w - right, y + right, right, -M_PI / 2, 0);
  cr->arc(x + w - right, y + h - right, right, 0, M_PI / 2);
  cr->arc(x + left, y + h - left, left, M_PI / 2, M_PI);
  cr->arc(x + left, y + left, left, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

void blurImageSurface(const Cairo::RefPtr<Cairo::ImageSurface>& surface, double sigma) {
  if (!surface || sigma <= 0.05) return;
  // Cairo needs flush before its pixels are touched directly and mark_dirty afterwards, or it may
  // go on using stale contents.
  surface->flush();
  const auto format = surface->get_format();
  const int channels = format == Cairo::FORMAT_A8 ? 1 : 4;
  if (format != Cairo::FORMAT_A8 && format != Cairo::FORMAT_ARGB32) return;
  std::uint8_t* data = surface->get_data();
  const int width = surface->get_width();
  const int height = surface->get_height();
  const int stride = surface->get_stride();
  // Rows and columns are blurred separately, which equals a square box at far less cost. A size of
  // 1 gives radius 0 and boxPass returns at once, so a sigma such as 0.3 leaves the image as it
  // was.
  for (int size : boxesForGauss(sigma)) {
    const int radius = (size - 1) / 2;
    boxPass(data, width, height, stride, channels, radius, true);
    boxPass(data, width, height, stride, channels, radius, false);
  }
  surface->mark_dirty();
}

namespace {

// The scale of cr's user space on its device: a scratch surface matches it.
double deviceScale(const Cairo::RefPtr<Cairo::Context>& cr) {
  double sx = 1;
  double sy = 0;
  // Measures how long one user unit along x becomes on the device, so a rotation does not change
  // the result. The y scale is not looked at. The clamp bounds the scratch surface's resolution at
  // both ends.
  cr->user_to_device_distance(sx, sy);
  return std::clamp(std::hypot(sx, sy), 0.25, 8.0);
}

// The mask's top left corner lies `pad` user units above and left of the bounds; `scale` is how
// many mask pixels make one user unit. paintCoverage needs both to put the mask back in place.
struct Coverage {
  Cairo::RefPtr<Cairo::ImageSurface> mask;
  double pad = 0;
  double scale = 1;
};

// What `shape` covers within `bounds`, blurred, at `scale` device pixels a unit; none when the
// bounds are empty or too large to blur.
std::optional<Coverage> blurredCoverage(const BlurBounds& bounds, double blurRadius, double scale,
                                        const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& shape) {
  if (bounds.width <= 0 || bounds.height <= 0) return std::nullopt;
  const double sigma = blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
  // Three sigmas of margin give the blur room to fade out before the surface ends. A blur radius
  // of 10 gives sigma 6.27 and pad 20, so bounds of 100 × 40 at scale 2 need 280 × 160 pixels.
  const double pad = std::ceil(3 * sigma) + 1;
  const int width = static_cast<int>(std::ceil((bounds.width + 2 * pad) * scale));
  const int height = static_cast<int>(std::ceil((bounds.height + 2 * pad) * scale));
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return std::nullopt;
  auto scratch = Cairo::ImageSurface::create(Cairo::FORMAT_A8, width, height);
  {
    auto sc = Cairo::Context::create(scratch);
    sc->scale(scale, scale);
    // Moves the shape so that the bounds' corner lands at (pad, pad), letting `shape` draw in its
    // usual coordinates. An A8 surface keeps alpha alone: the shape's hue is lost, but a
    // translucent source would weaken the glow.
    sc->translate(pad - bounds.x, pad - bounds.y);
    sc->set_source_rgba(0, 0, 0, 1);
    shape(sc);
  }
  blurImageSurface(scratch, sigma * scale);
  return Coverage{scratch, pad, scale};
}

void paintCoverage(const Cairo::RefPtr<Cairo::Context>& cr, const Coverage& coverage, const BlurBounds& bounds,
                   Argb colour, double dx, double dy) {
  cr->save();
  setSourceArgb(cr, colour);
  // The translation comes before the scaling because it is in user units; after it, one unit of
  // user space is one mask pixel.
  cr->translate(bounds.x - coverage.pad + dx, bounds.y - coverage.pad + dy);
  cr->scale(1 / coverage.scale, 1 / coverage.scale);
  cr->mask(coverage.mask, 0, 0);
  cr->restore();
}

// Shared by paintBlurredShape and BlurredShape::paint, and counted only when a coverage was really
// made. It is a plain int, so painting belongs on one thread.
int blurredCoverageCount = 0;

}  // namespace

void paintBlurredShape(const Cairo::RefPtr<Cairo::Context>& cr, const BlurBounds& bounds, double blurRadius,
                       Argb colour, const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& shape, double dx,
                       double dy) {
  const auto coverage = blurredCoverage(bounds, blurRadius, deviceScale(cr), shape);
  if (!coverage) return;
  ++blurredCoverageCount;
  paintCoverage(cr, *coverage, bounds, colour, dx, dy);
}

// The key is the bounds, position included, and the scale, so a shape moved by changing its bounds
// is blurred again; moving cr's origin instead keeps the cache. Colour is left out since it is
// applied when painting.
struct BlurredShape::Cache {
  BlurBounds bounds;
  double scale = 0;
  Coverage coverage;
};

BlurredShape::BlurredShape(double blurRadius, Shape shape) : blurRadius_(blurRadius), shape_(std::move(shape)) {}
// Defined here, where Cache is complete, because unique_ptr needs the full type to delete it.
BlurredShape::~BlurredShape() = default;

void BlurredShape::paint(const Cairo::RefPtr<Cairo::Context>& cr, const BlurBounds& bounds, Argb colour) {
  const double scale = deviceScale(cr);
  const bool same = cache_ && cache_->scale == scale && cache_->bounds.x == bounds.x && cache_->bounds.y == bounds.y &&
                    cache_->bounds.width == bounds.width && cache_->bounds.height == bounds.height;
  if (!same) {
    auto coverage = blurredCoverage(bounds, blurRadius_, scale,
                                    [&](const Cairo::RefPtr<Cairo::Context>& c) { shape_(c, bounds); });
    if (!coverage) {
      cache_.reset();
      return;
    }
    ++blurredCoverageCount;
    cache_ = std::make_unique<Cache>(Cache{bounds, scale, std::move(*coverage)});
  }
  paintCoverage(cr, cache_->coverage, bounds, colour, 0, 0);
}

int blurredShapesMade() { return blurredCoverageCount; }

// Stops must be in ascending order of `at`. With stops at 0 and 0.5, t = 0.125 mixes a quarter of
// the second colour into the first. Two stops at one place make a hard step.
Argb sweepColourAt(const std::vector<SweepStop>& stops, double t) {
  if (stops.empty()) return Argb{0};
  if (t <= stops.front().at) return stops.front().colour;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].at) {
      const double span = stops[i].at - stops[i - 1].at;
      const double local = span <= 0 ? 1 : (t - stops[i - 1].at) / span;
      return lerpArgb(stops[i - 1].colour, stops[i].colour, local);
    }
  }
  return stops.back().colour;
}

void strokeSweepGradientArc(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius,
                            double lineWidth, double startAngle, double sweepAngle, double gradientStart,
                            const std::vector<SweepStop>& stops, bool capRound) {
  if (sweepAngle <= 0 || radius <= 0 || lineWidth <= 0 || stops.empty()) return;
  const double tau = 2 * M_PI;
  auto fractionAt = [&](double angle) {
    double f = std::fmod(angle - gradientStart, tau);
    // fmod keeps the sign of its first argument, so an angle before the gradient's start comes out
    // negative: a quarter turn before it becomes 0.75.
    if (f < 0) f += tau;
    return f / tau;
  };
  // Segments of at most about 2 px along the arc, so the steps between colours do not show.
  const int segments = std::clamp(static_cast<int>(std::ceil(sweepAngle * radius / 2.0)), 8, 720);
  const double step = sweepAngle / segments;
  cr->save();
  cr->set_line_width(lineWidth);
  cr->set_line_cap(Cairo::LINE_CAP_BUTT);
  for (int i = 0; i < segments; ++i) {
    const double a0 = startAngle + i * step;
    // A hair of overlap hides the seams between neighbouring segments.
    const double a1 = std::min(a0 + step + 0.004, startAngle + sweepAngle);
    setSourceArgb(cr, sweepColourAt(stops, fractionAt(a0 + step / 2)));
    cr->begin_new_path();
    cr->arc(cx, cy, radius, a0, a1);
    cr->stroke();
  }
  if (capRound) {
    for (const double angle : {startAngle, startAngle + sweepAngle}) {
      // Samples half a segment inside the arc, matching the neighbouring segment's colour. At the
      // exact end of a full turn the fraction would wrap to 0 and the cap would take the first
      // colour.
      const double f = angle == startAngle ? fractionAt(angle + step / 2) : fractionAt(angle - step / 2);
      setSourceArgb(cr, sweepColourAt(stops, f));
      const double x = cx + radius * std::cos(angle);
      const double y = cy + radius * std::sin(angle);
      // Half a disc outside the arc's end: the half inside is already stroked.
      const double outward = angle == startAngle ? angle - M_PI / 2 : angle + M_PI / 2;
      cr->begin_new_path();
      cr->arc(x, y, lineWidth / 2, outward - M_PI / 2, outward + M_PI / 2);
      cr->close_path();
      cr->fill();
    }
  }
  cr->restore();
}

struct SweepArcImage::Cache {
  double radius = 0, lineWidth = 0, sweepAngle = 0, scale = 0;
  bool capRound = true;
  std::vector<SweepStop> stops;
  Cairo::RefPtr<Cairo::ImageSurface> image;
  double half = 0;  // from the image's corner to the circle's centre, in user units

  // Start angle and centre are not part of the key, since paint applies them as a transform.
  // Anything else that changes the pixels must be compared here.
  bool holds(double r, double w, double sweep, double s, bool cap, const std::vector<SweepStop>& st) const {
    if (r != radius || w != lineWidth || sweep != sweepAngle || s != scale || cap != capRound) return false;
    if (st.size() != stops.size()) return false;
    for (std::size_t i = 0; i < st.size(); ++i) {
      if (st[i].at != stops[i].at || st[i].colour != stops[i].colour) return false;
    }
    return true;
  }
};

SweepArcImage::SweepArcImage() = default;
SweepArcImage::~SweepArcImage() = default;

void SweepArcImage::paint(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius,
                          double lineWidth, double startAngle, double sweepAngle, const std::vector<SweepStop>& stops,
                          bool capRound) {
  if (sweepAngle <= 0 || radius <= 0 || lineWidth <= 0 || stops.empty()) return;
  const double scale = deviceScale(cr);
  if (!cache_ || !cache_->holds(radius, lineWidth, sweepAngle, scale, capRound, stops)) {
    // Leaves room for half the stroke and the round caps, whichever way they point. Radius 20 and
    // width 4 give half 25, a 100-pixel side at scale 2.
    const double half = radius + lineWidth + 1;
    const int side = static_cast<int>(std::ceil(2 * half * scale));
    if (side <= 0 || side > 8192) return;
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, side, side);
    {
      auto ic = Cairo::Context::create(image);
      ic->scale(scale, scale);
      strokeSweepGradientArc(ic, half, half, radius, lineWidth, 0, sweepAngle, 0, stops, capRound);
    }
    ++renders_;
    // The initialiser is positional, so it must follow the order of Cache's fields.
    cache_ = std::make_unique<Cache>(Cache{radius, lineWidth, sweepAngle, scale, capRound, stops, image, half});
  }
  cr->save();
  // Read from the last call back: pixels become user units, the circle's centre moves to the
  // origin, the image turns about it, then goes to (cx, cy). Another order would swing the arc
  // around a corner.
  cr->translate(cx, cy);
  cr->rotate(startAngle);
  cr->translate(-cache_->half, -cache_->half);
  cr->scale(1 / scale, 1 / scale);
  cr->set_source(cache_->image, 0, 0);
  cr->paint();
  cr->restore();
}

bool drawGuarded(const Cairo::RefPtr<Cairo::Context>& cr, const std::function<void()>& body) {
  // A context already in error is skipped before the body runs. Returning false in both cases lets
  // GTK go on to its other draw handlers.
  if (cairo_status(cr->cobj()) != CAIRO_STATUS_SUCCESS) return false;
  try {
    body();
  } catch (const std::exception&) {
    // cairomm reports a failed context by throwing; nothing more can be drawn on it.
  }
  return false;
}

}  // namespace qv
