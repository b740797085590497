#pragma once
// Square icons drawn from PNG files rendered ahead of time, one per scale: `name.png` at the
// size it is drawn and `name@2x.png` at twice that, for a doubled window scale (made with
// scripts/render-icon-pngs from the icon's SVG). They need no SVG renderer: a screen shown at
// start draws these, so that librsvg is opened only where an SVG is truly drawn.

#include <cairo.h>
#include <cairomm/context.h>
#include <gtkmm/drawingarea.h>

#include <array>
#include <string>

namespace qv {

// The file drawn at a window scale: `path` itself at 1, its "@2x" sibling at 2 and above.
std::string pngPathForScale(const std::string& path, int scale);

// One icon's images, each read the first time it is drawn at its scale. A file that cannot be
// read (missing, not a PNG) is not read again: a missing "@2x" file draws the other one
// enlarged, a missing one draws nothing.
class ScaledPng {
 public:
  explicit ScaledPng(std::string path);
  ~ScaledPng();
  ScaledPng(const ScaledPng&) = delete;
  ScaledPng& operator=(const ScaledPng&) = delete;

  // Draws the image for `scale` fitted into the size × size square at (x, y), its aspect kept
  // and centred; false when there is nothing to draw.
  bool draw(cairo_t* cr, int scale, double x, double y, double size);

 private:
  cairo_surface_t* image(int scale);

  std::string path_;
  std::array<cairo_surface_t*, 2> images_{};
  std::array<bool, 2> read_{};
};

// A PNG icon drawn to fit a size × size square, centred in its allocation.
class PngIcon : public Gtk::DrawingArea {
 public:
  PngIcon(std::string path, double size);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double size_;
  ScaledPng image_;
};

}  // namespace qv
