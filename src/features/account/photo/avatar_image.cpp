/*
 * Turns the bytes of a picked file into an image of bounded size, and a crop of that image into a
 * PNG. Between the two, the crop functions convert frame coordinates to image pixels: a transform
 * starts centred, is changed by zoom and pan so that the photo keeps covering the frame, and ends
 * as a source square. These functions keep no state, and pictures that cannot be used are refused
 * with an AvatarImageException.
 */
#include "features/account/photo/avatar_image.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "features/account/security/account_security_error.h"
#include "features/support/attachments/png_bytes.h"

namespace qv {

namespace {

[[noreturn]] void refuse(AvatarImageProblem problem) { throw AvatarImageException(problem); }

// The loader emits this once it knows the size and before it allocates the pixels, so a loader
// that can scale never holds the full picture.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer) {
  const PixelSize target = avatarDecodeTargetSize({width, height});
  if (target.width != width || target.height != height) gdk_pixbuf_loader_set_size(loader, target.width, target.height);
}

// The loader and the references it hands out go in every case, the frame only with its holder.
struct LoaderHold {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ~LoaderHold() {
    GError* ignored = nullptr;
    // Closing a loader that failed or saw no bytes only reports it again.
    gdk_pixbuf_loader_close(loader, &ignored);
    g_clear_error(&ignored);
    g_object_unref(loader);
  }
};

// The context draws on the surface, so the surface is declared, and therefore created, first.
struct CairoHold {
  cairo_surface_t* surface;
  cairo_t* cr;
  explicit CairoHold(int side)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side)), cr(cairo_create(surface)) {}
  ~CairoHold() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

}  // namespace

// Keeps the proportions: a longer side of twice the limit halves both sides. The lower bound of 1
// stops a very thin picture from rounding to no width or height.
PixelSize avatarDecodeTargetSize(PixelSize intrinsic) {
  const int longer = std::max(intrinsic.width, intrinsic.height);
  if (longer <= kAvatarDecodeLongest) return intrinsic;
  const double factor = static_cast<double>(kAvatarDecodeLongest) / longer;
  auto scaled = [&](int side) { return std::max(1, static_cast<int>(std::lround(side * factor))); };
  return {scaled(intrinsic.width), scaled(intrinsic.height)};
}

AvatarImage decodeAvatarImage(std::string_view bytes) {
  // Checked before the loader sees a byte.
  if (bytes.size() > kAvatarFileLimit) refuse(AvatarImageProblem::tooLarge);
  GdkPixbuf* frame = nullptr;
  {
    LoaderHold hold;
    g_signal_connect(hold.loader, "size-prepared", G_CALLBACK(onSizePrepared), nullptr);
    GError* error = nullptr;
    const bool written = !bytes.empty() && gdk_pixbuf_loader_write(hold.loader, reinterpret_cast<const guchar*>(bytes.data()),
                                                                   bytes.size(), &error);
    // Cleared because the close below takes the same pointer, and GLib expects it to be null on
    // entry.
    g_clear_error(&error);
    // The loader gives its frame only once it has seen the end of the data.
    const bool closed = written && gdk_pixbuf_loader_close(hold.loader, &error);
    g_clear_error(&error);
    GdkPixbuf* decoded = closed ? gdk_pixbuf_loader_get_pixbuf(hold.loader) : nullptr;
    if (!decoded) refuse(AvatarImageProblem::unreadable);
    // The loader only lends its pixbuf; the extra reference keeps it alive when the hold lets the
    // loader go.
    frame = GDK_PIXBUF(g_object_ref(decoded));
  }
  AvatarImage image(frame);
  // A loader that cannot scale while it decodes gives the whole size: brought down here.
  const PixelSize target = avatarDecodeTargetSize({image.width(), image.height()});
  if (target.width != image.width() || target.height != image.height()) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image.pixbuf(), target.width, target.height, GDK_INTERP_BILINEAR);
    if (!scaled) refuse(AvatarImageProblem::unreadable);
    image = AvatarImage(scaled);
  }
  // Measured after scaling down, so a long, narrow picture can be refused even though its file had
  // enough pixels.
  if (std::min(image.width(), image.height()) < kAvatarShortestSide) refuse(AvatarImageProblem::tooSmall);
  return image;
}

// Fits the shorter side to the frame: 800 by 600 gives 260 / 600, about 0.433, and is laid out
// about 346.7 by 260.
double cropBaseScale(int width, int height) { return kCropFrame / std::min(width, height); }

CropTransform initialCropTransform(int width, int height) {
  const double base = cropBaseScale(width, height);
  // The longer side overhangs equally at both ends: for 800 by 600, tx is about -43.3 and ty is 0.
  return {(kCropFrame - width * base) / 2, (kCropFrame - height * base) / 2, 1};
}

namespace {

// The translation that keeps the frame covered along one axis at a scale.
double coverFrame(double t, double laidOut, double scale) {
  // The photo may start no later than 0 and end no earlier than the frame: laid out at 520 and
  // scale 1, t stays within -260 to 0. The inner min keeps the lower bound from rounding above 0,
  // which std::clamp does not allow.
  return std::clamp(t, std::min(0.0, kCropFrame - laidOut * scale), 0.0);
}

}  // namespace

// Keeps the image point under the frame's centre in place, unless covering the frame forces a
// shift. From tx 0 at scale 1, zoom 2 gives 130 - 130 * 2 = -130. The zoom is not limited here;
// callers pass one within range.
CropTransform applyCropZoom(const CropTransform& current, double zoom, int width, int height) {
  const double base = cropBaseScale(width, height);
  const double centre = kCropFrame / 2;
  const double tx = centre - (centre - current.tx) / current.scale * zoom;
  const double ty = centre - (centre - current.ty) / current.scale * zoom;
  return {coverFrame(tx, width * base, zoom), coverFrame(ty, height * base, zoom), zoom};
}

CropTransform panCrop(const CropTransform& current, double dx, double dy, int width, int height) {
  const double base = cropBaseScale(width, height);
  return {coverFrame(current.tx + dx, width * base, current.scale), coverFrame(current.ty + dy, height * base, current.scale),
          current.scale};
}

// Undoes the layout, dividing by zoom and base scale. For 800 by 600 centred at zoom 2, tx is
// about -216.7 and ty -130, which gives left 250, top 150 and side 300.
CropRect avatarCropRect(const CropTransform& transform, int width, int height) {
  const double base = cropBaseScale(width, height);
  const double s = transform.scale;
  const double m = std::min(width, height);
  double side = std::min(m, kCropFrame / s / base);
  const double left = std::clamp(-transform.tx / s / base, 0.0, width - side);
  const double top = std::clamp(-transform.ty / s / base, 0.0, height - side);
  // Trims what rounding may have left beyond the right or bottom edge.
  side = std::min({side, width - left, height - top});
  return {left, top, side};
}

std::string renderAvatarPng(const AvatarImage& image, const CropRect& rect, int side) {
  if (image.released() || rect.side <= 0 || side <= 0) refuse(AvatarImageProblem::unreadable);
  GdkPixbuf* flat = nullptr;
  {
    CairoHold canvas(side);
    cairo_t* cr = canvas.cr;
    // Opaque white first: what the source leaves transparent comes out white.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Maps the source square onto the whole canvas: a 300 px crop rendered at 150 has k 0.5. The
    // translation is in source pixels because it follows the scale.
    const double k = side / rect.side;
    cairo_scale(cr, k, k);
    cairo_translate(cr, -rect.left, -rect.top);
    gdk_cairo_set_source_pixbuf(cr, image.pixbuf(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    // Edge pixels repeat past the rectangle, so a fractional crop has no white seam.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_rectangle(cr, rect.left, rect.top, rect.side, rect.side);
    cairo_fill(cr);
    cairo_surface_flush(canvas.surface);
    // Cairo keeps the first error of a context, so this one check covers all the drawing above.
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) flat = gdk_pixbuf_get_from_surface(canvas.surface, 0, 0, side, side);
  }
  if (!flat) refuse(AvatarImageProblem::unreadable);
  const AvatarImage rendered(flat);
  std::string png;
  try {
    png = encodePng(rendered.pixbuf());
  } catch (const std::exception&) {
    // Encoder failures become the same exception as the other refusals, so callers meet one type.
    refuse(AvatarImageProblem::unreadable);
  }
  if (png.empty()) refuse(AvatarImageProblem::unreadable);
  return png;
}

std::string encodeAvatarPng(const AvatarImage& image, const CropRect& rect) {
  // Avoids enlarging a crop, except that the side never goes below kAvatarShortestSide.
  const int limit = std::max(static_cast<int>(std::floor(rect.side)), kAvatarShortestSide);
  std::string last;
  // Takes the first size whose PNG meets the target, in the order of the list.
  for (int size : kAvatarPngSides) {
    last = renderAvatarPng(image, rect, std::min(size, limit));
    if (last.size() <= kAvatarPngTarget) return last;
  }
  // The service decides about a photo that stays above the target.
  return last;
}

}  // namespace qv
