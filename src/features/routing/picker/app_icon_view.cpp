/*
 * Decodes application icons and draws them fitted into the picker's rows. An AppIconView shows a
 * glyph and asks IconDecodeCache for its path; the first request for a path runs decodeIconFile in
 * a worker, and requests made meanwhile wait on the same entry. The worker hands back plain pixels
 * as a DecodedIcon, from which the completion builds one Cairo surface shared by the waiting
 * views. The cache's map has no lock, so it must be used from one thread. installedAppIcon stands
 * apart: it decodes the host's bytes directly in the caller's thread.
 */
#include "features/routing/picker/app_icon_view.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>

#include <gdkmm/general.h>
#include <gdkmm/pixbufloader.h>

#include "features/routing/installed_apps/installed_apps.h"
#include "features/routing/picker/app_picker_edits.h"
#include "features/routing/scan/scan_files.h"
#include "shell/log/best_effort.h"
#include "platform/async/worker.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/svg_renderer.h"

namespace qv {

namespace {

constexpr int kBox = 40;
constexpr int kImage = 32;

bool isSvgPath(const std::string& path) { return lowerCased(path).ends_with(".svg"); }

// Copies a Cairo image surface's pixels out (the surface stays on this thread).
DecodedIcon pixelsOf(cairo_surface_t* surface) {
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(surface);
  DecodedIcon out;
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  out.stride = cairo_image_surface_get_stride(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  // Copies whole rows, padding included: a 64 × 64 ARGB32 icon with a stride of 256 takes 16384
  // bytes. The casts come before the product so that it is not computed in int.
  out.pixels.assign(data, data + static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(out.height));
  return out;
}

std::optional<DecodedIcon> decodeSvg(const std::string& bytes, int size) {
  RsvgHandle* handle = svgHandleFromData(bytes);
  if (handle == nullptr) return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  renderSvgDocument(handle, cr, 0, 0, size, size);
  cairo_destroy(cr);
  g_object_unref(handle);
  std::optional<DecodedIcon> out;
  // A surface that could not be created carries an error status, and its pixels must not be read.
  // The handle, context and surface are released either way.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) out = pixelsOf(surface);
  cairo_surface_destroy(surface);
  return out;
}

// Decodes through a GdkPixbufLoader, then paints the result onto an ARGB32 surface so that both
// decoders return the same pixel layout.
std::optional<DecodedIcon> decodeRaster(const std::string& bytes, int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The signal comes once the image's dimensions are known, before its pixels are decoded, so a
  // large picture is scaled while loading. It is only ever shrunk: 128 × 64 in a box of 64 gives a
  // scale of 0.5 and 64 × 32, while 32 × 32 stays as it is. The lower bound of 1 matters for thin
  // images: 1000 × 5 would otherwise get a height of 0. Passing the address of `size` works
  // because the signal fires within the write and close calls below.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer data) {
                     const int box = *static_cast<int*>(data);
                     if (width <= 0 || height <= 0) return;
                     const double scale = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
                     if (scale < 1.0) {
                       gdk_pixbuf_loader_set_size(self, std::max(1, static_cast<int>(width * scale)),
                                                  std::max(1, static_cast<int>(height * scale)));
                     }
                   }),
                   &size);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  g_clear_error(&error);
  // A loader has to be closed before its last reference goes, even after a failed write. The error
  // is cleared in between because GLib expects an empty one for the next call.
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  // The pixbuf belongs to the loader, so the loader is released only after the painting is done.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<DecodedIcon> out;
  if (pixbuf != nullptr) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // Painting converts the pixbuf's straight RGB or RGBA into Cairo's premultiplied ARGB.
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) out = pixelsOf(surface);
    cairo_surface_destroy(surface);
  }
  g_object_unref(loader);
  return out;
}

// Copies the pixels into a new surface row by row, since the new surface may have another stride
// than the stored one; the smaller of the two bounds the copy.
Cairo::RefPtr<Cairo::ImageSurface> surfaceOf(const DecodedIcon& icon) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, icon.width, icon.height);
  surface->flush();
  const int stride = surface->get_stride();
  auto* data = surface->get_data();
  for (int y = 0; y < icon.height; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                icon.pixels.data() + static_cast<std::ptrdiff_t>(y) * icon.stride,
                static_cast<std::size_t>(std::min(stride, icon.stride)));
  }
  // Tells Cairo that the memory was changed behind its back; the flush above is the other half of
  // that pair.
  surface->mark_dirty();
  return surface;
}

}  // namespace

std::optional<DecodedIcon> decodeIconFile(const std::string& path, int size) {
  // One byte more than allowed tells an oversized file from one of exactly the limit.
  const auto bytes = readRegularFile(path, kMaxIconFileBytes + 1);
  if (!bytes || bytes->empty() || bytes->size() > kMaxIconFileBytes) return std::nullopt;
  return isSvgPath(path) ? decodeSvg(*bytes, size) : decodeRaster(*bytes, size);
}

// An entry is either waiting, done with an image, or done without one. The last state means
// failure and is kept, so a path that failed is not decoded again and its later callers get an
// empty result without a callback.
Cairo::RefPtr<Cairo::ImageSurface> IconDecodeCache::request(const std::string& path, Ready ready) {
  auto [at, fresh] = entries_.try_emplace(path);
  Entry& entry = at->second;
  if (entry.done) return entry.image;
  entry.waiting.push_back(std::move(ready));
  // Another request already started the decode; this caller has just joined its waiting list.
  if (!fresh) return {};
  // The renderer has to be opened here, before a worker decodes an SVG. If it is not available,
  // the path is marked as failed at once.
  if (isSvgPath(path) && !svgRendererAvailable()) {
    entry.done = true;
    entry.waiting.clear();
    return {};
  }
  // The path is captured by copy, because the caller's string may be gone when the worker runs.
  auto decoding = async::runInWorker([path] { return decodeIconFile(path); });
  // The guard drops the result if the cache is destroyed before the worker finishes, as the
  // callback uses `this`.
  decoding.onComplete(alive_.handle().guard([this, path](const async::Future<std::optional<DecodedIcon>>& done) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    it->second.done = true;
    // A worker that could not start, like a file that does not decode, leaves the glyph.
    if (!done.error() && done.value()) it->second.image = surfaceOf(*done.value());
    // The list is moved out and the entry already marked done before the callbacks run, so one
    // that calls request again gets the image and does not alter the list being walked.
    auto waiting = std::move(it->second.waiting);
    if (!it->second.image) return;
    for (auto& callback : waiting) callback(it->second.image);
  }));
  return {};
}

bool IconDecodeCache::failed(const std::string& path) const {
  const auto at = entries_.find(path);
  // An unknown path and one still decoding both give false.
  return at != entries_.end() && at->second.done && !at->second.image;
}

std::size_t IconDecodeCache::pending() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e.second.done; }));
}

AppIconView::AppIconView(std::optional<std::string> path, std::shared_ptr<IconDecodeCache> cache, bool dimmed)
    : cache_(std::move(cache)) {
  set_size_request(kBox, kBox);
  set_valign(Gtk::ALIGN_CENTER);
  glyph_ = Gtk::manage(new IconGlyph("apps", 22, &AppPalette::textSecondary));
  add(*glyph_, "glyph");
  // Centres the image and fits it into 32 × 32, enlarging small ones too. A 64 × 32 icon in a 40 ×
  // 40 area gets a scale of 0.5, is drawn as 32 × 16 and starts at (4, 12).
  picture_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    if (!image_) return true;
    const double width = picture_.get_allocated_width(), height = picture_.get_allocated_height();
    const double scale = std::min(kImage / static_cast<double>(image_->get_width()),
                                  kImage / static_cast<double>(image_->get_height()));
    cr->translate((width - image_->get_width() * scale) / 2, (height - image_->get_height() * scale) / 2);
    cr->scale(scale, scale);
    auto pattern = Cairo::SurfacePattern::create(image_);
    pattern->set_filter(Cairo::FILTER_GOOD);
    cr->set_source(pattern);
    cr->paint();
    return true;
  });
  add(picture_, "image");
  set_visible_child(*glyph_);
  if (dimmed) set_opacity(0.5);
  if (!path || !cache_) return;
  // An icon already decoded is returned and shown now; otherwise the callback shows it later. The
  // guard covers a row destroyed before that.
  if (auto image = cache_->request(*path, alive_.handle().guard([this](Cairo::RefPtr<Cairo::ImageSurface> decoded) {
        showImage(std::move(decoded));
      }))) {
    showImage(std::move(image));
  }
}

void AppIconView::showImage(Cairo::RefPtr<Cairo::ImageSurface> image) {
  image_ = std::move(image);
  // Must come before the switch, as a Gtk::Stack does not switch to a hidden child.
  picture_.show();
  set_visible_child(picture_);
  picture_.queue_draw();
}

bool AppIconView::showsImage() const { return image_ && get_visible_child() == &picture_; }

Cairo::RefPtr<Cairo::Surface> installedAppIcon(const InstalledApp& app, int points, int scale) {
  if (!app.icon || app.icon->empty()) return {};
  try {
    auto loader = Gdk::PixbufLoader::create();
    // Works in device pixels: 40 points at a scale of 2 make 80 pixels. Unlike the file decoder,
    // the fit also enlarges smaller images.
    const int pixels = points * scale;
    loader->signal_size_prepared().connect([loader, pixels](int width, int height) {
      if (width <= 0 || height <= 0) return;
      const double fit = std::min(static_cast<double>(pixels) / width, static_cast<double>(pixels) / height);
      loader->set_size(std::max(1, static_cast<int>(width * fit)), std::max(1, static_cast<int>(height * fit)));
    });
    loader->write(app.icon->data(), app.icon->size());
    loader->close();
    // The scale passed here makes the 80 pixels of that example draw as 40 points.
    if (auto pixbuf = loader->get_pixbuf()) return Gdk::Cairo::create_surface_from_pixbuf(pixbuf, scale);
  } catch (const Glib::Error& error) {
    noteDropped(kPickerLogTag, "decode the icon of " + app.package, std::make_exception_ptr(std::runtime_error(error.what())));
  }
  return {};
}

}  // namespace qv
