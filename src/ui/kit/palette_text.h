#pragma once
// Colours named by their palette role, resolved when drawn, and a label whose text style and
// colour follow the palette of its scope (a theme change restyles it without a rebuild).

#include <optional>
#include <string>
#include <variant>

#include <gtkmm/label.h>

#include "ui/kit/app_palette.h"

namespace qv {

// A fixed colour, or a role of the palette (&AppPalette::danger), optionally at an opacity.
class PaletteColour {
 public:
  PaletteColour(Argb fixed) : value_(fixed) {}                 // NOLINT(google-explicit-constructor)
  PaletteColour(Argb AppPalette::*role) : value_(role) {}      // NOLINT(google-explicit-constructor)
  // The colour at `opacity` (0…1) of its own alpha.
  PaletteColour withOpacity(double opacity) const;
  Argb resolve(const AppPalette& palette) const;
  Argb resolve(const Gtk::Widget& widget) const { return resolve(paletteOf(widget)); }
  bool operator==(const PaletteColour&) const = default;

 private:
  std::variant<Argb, Argb AppPalette::*> value_;
  double opacity_ = 1.0;
};

// The colour `c` with its alpha scaled by `opacity`.
Argb scaleAlpha(Argb c, double opacity);

struct PaletteTextStyle {
  double size = 14;  // px
  int weight = 400;
  double letterSpacing = 0;  // px
  std::optional<double> lineHeight;
  PaletteColour colour = &AppPalette::textPrimary;
  std::optional<std::string> family;  // the theme's text font when none
  bool tabularFigures = false;
};

// Pango markup of the text (escaped) in the style, for the widget's palette.
std::string paletteMarkup(const Gtk::Widget& widget, const PaletteTextStyle& style, const std::string& text);

class PaletteLabel : public Gtk::Label {
 public:
  explicit PaletteLabel(std::string text = "", PaletteTextStyle style = {});
  void setText(std::string text);
  void setStyle(PaletteTextStyle style);
  // Takes the markup again from the palette of its scope as it is now.
  void repaint() { refresh(); }
  const std::string& plainText() const { return text_; }
  const PaletteTextStyle& textStyle() const { return style_; }

 protected:
  void on_style_updated() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void refresh();
  std::string text_;
  PaletteTextStyle style_;
};

// After a change of the palette a widget draws with (setPaletteScope calls it): every palette
// label at or below `root` takes its markup again and everything below is drawn again, so no
// text or icon keeps the colours of the palette before.
void repaintPaletteBelow(Gtk::Widget& root);

// A material icon by its ligature name ("error_outline") at `size` px in the colour.
class IconGlyph : public PaletteLabel {
 public:
  IconGlyph(std::string name, double size, PaletteColour colour = &AppPalette::textPrimary, bool filled = false);
};

}  // namespace qv
