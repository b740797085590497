#pragma once
// Drawing that Cairo 1.16 lacks: a Gaussian-like blur of an image surface (box blur in three
// passes), blurred shapes for glows and shadows, and a sweep (conic) gradient drawn as an arc
// of short segments.

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <functional>
#include <memory>
#include <vector>

#include "ui/kit/app_palette.h"

namespace qv {

// Adds a rounded rectangle to the path (a new sub-path): corners of `radius`, or `left` on the
// left side and `right` on the right; radii are clamped to half the sides.
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius);
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double left,
                     double right);

// Blurs the ARGB32 or A8 surface in place; `sigma` in pixels (about a third of a blur radius).
void blurImageSurface(const Cairo::RefPtr<Cairo::ImageSurface>& surface, double sigma);

struct BlurBounds {
  double x = 0, y = 0, width = 0, height = 0;
};
// Paints the coverage of what `shape` draws (in any colour, in cr's user space, within
// `bounds`) blurred by `blurRadius` (the spread, as a CSS blur radius) in `colour` at offset
// (dx, dy). The scratch surface follows cr's scale, so the glow is as sharp as the target.
void paintBlurredShape(const Cairo::RefPtr<Cairo::Context>& cr, const BlurBounds& bounds, double blurRadius,
                       Argb colour, const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& shape,
                       double dx = 0, double dy = 0);

// One blurred shape kept for painting again: its coverage is blurred once per size and device
// scale and painted in whatever colour each frame asks for. For a glow or shadow drawn on every
// frame of an animation, where blurring again per frame costs most of a core.
class BlurredShape {
 public:
  // Draws the shape (in any colour, in user space) for the bounds it is painted in; for the same
  // bounds it must draw the same.
  using Shape = std::function<void(const Cairo::RefPtr<Cairo::Context>&, const BlurBounds&)>;
  BlurredShape(double blurRadius, Shape shape);
  ~BlurredShape();
  BlurredShape(const BlurredShape&) = delete;
  BlurredShape& operator=(const BlurredShape&) = delete;

  // As paintBlurredShape without offset.
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, const BlurBounds& bounds, Argb colour);

 private:
  struct Cache;
  double blurRadius_;
  Shape shape_;
  std::unique_ptr<Cache> cache_;
};

// How many blurred coverages this process has made (every paintBlurredShape, and each
// BlurredShape for each new size): for tests of what a frame costs.
int blurredShapesMade();

// A stop of a sweep gradient: fraction of the turn (0..1) and colour.
struct SweepStop {
  double at = 0;
  Argb colour;
};
// Strokes the arc of the circle (cx, cy, radius) from `startAngle` over `sweepAngle` radians
// (clockwise in screen space), the colour following the stops over the gradient's own turn
// that starts at `gradientStart`; `capRound` rounds both ends.
void strokeSweepGradientArc(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius,
                            double lineWidth, double startAngle, double sweepAngle, double gradientStart,
                            const std::vector<SweepStop>& stops, bool capRound = true);
// A sweep-gradient arc kept as an image: stroked once for its radius, width, sweep, stops and
// device scale, and painted turned to each frame's start angle. For an arc that only turns from
// frame to frame (a comet going round), where stroking its many segments again is most of a
// frame's work. The gradient runs from the arc's start, as strokeSweepGradientArc's does when
// its gradient starts where the arc does.
class SweepArcImage {
 public:
  SweepArcImage();
  ~SweepArcImage();
  SweepArcImage(const SweepArcImage&) = delete;
  SweepArcImage& operator=(const SweepArcImage&) = delete;

  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius, double lineWidth,
             double startAngle, double sweepAngle, const std::vector<SweepStop>& stops, bool capRound = true);
  // How many times the arc was stroked into its image (for tests of what a frame costs).
  int renders() const { return renders_; }

 private:
  struct Cache;
  std::unique_ptr<Cache> cache_;
  int renders_ = 0;
};

// The colour of the stops at fraction t (clamped; before the first stop the first colour).
Argb sweepColourAt(const std::vector<SweepStop>& stops, double t);

// Runs a draw handler's body; a Cairo error (the target already failed or was finished) ends
// the frame quietly instead of throwing through GTK's C code. Always false (keep propagating).
bool drawGuarded(const Cairo::RefPtr<Cairo::Context>& cr, const std::function<void()>& body);

}  // namespace qv
