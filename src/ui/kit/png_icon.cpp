/*
 * Draws a PNG fitted into a square, picking the plain file or its "@2x" sibling by window scale.
 * PngIcon passes each draw to its ScaledPng, which reads a file when first needed and keeps the
 * surface until it is destroyed.
 */
#include "ui/kit/png_icon.h"

#include <algorithm>

namespace qv {

std::string pngPathForScale(const std::string& path, int scale) {
  if (scale < 2) return path;
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "@2x";
  return path.substr(0, dot) + "@2x" + path.substr(dot);
}

ScaledPng::ScaledPng(std::string path) : path_(std::move(path)) {}

ScaledPng::~ScaledPng() {
  for (cairo_surface_t* image : images_) {
    if (image) cairo_surface_destroy(image);
  }
}

cairo_surface_t* ScaledPng::image(int scale) {
  const std::size_t at = scale >= 2 ? 1 : 0;
  if (!read_[at]) {
    read_[at] = true;
    cairo_surface_t* image = cairo_image_surface_create_from_png(pngPathForScale(path_, scale).c_str());
    // Cairo reports a failed read through the status of a non-null surface, which must be
    // destroyed as well.
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(image) > 0 &&
        cairo_image_surface_get_height(image) > 0) {
      images_[at] = image;
    } else {
      cairo_surface_destroy(image);
    }
  }
  // A doubled scale without its own file still shows the icon, softer.
  if (!images_[at] && at == 1) return image(1);
  return images_[at];
}

bool ScaledPng::draw(cairo_t* cr, int scale, double x, double y, double size) {
  cairo_surface_t* picture = image(scale);
  if (!picture || size <= 0) return false;
  const double width = cairo_image_surface_get_width(picture);
  const double height = cairo_image_surface_get_height(picture);
  // The longer side fills the square: a 40 × 20 image at size 20 gets factor 0.5 and is moved down
  // by 5.
  const double factor = size / std::max(width, height);
  cairo_save(cr);
  cairo_translate(cr, x + (size - width * factor) / 2, y + (size - height * factor) / 2);
  cairo_scale(cr, factor, factor);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  return true;
}

PngIcon::PngIcon(std::string path, double size) : size_(size), image_(std::move(path)) {
  const int px = static_cast<int>(size);
  set_size_request(px, px);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

bool PngIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  image_.draw(cr->cobj(), get_scale_factor(), (w - size_) / 2, (h - size_) / 2, size_);
  return true;
}

}  // namespace qv
