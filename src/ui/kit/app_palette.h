#pragma once
// The application's two colour sets and what is made from them: the one CSS provider that
// styles every native widget, Cairo colours for painters, the blend used while the theme
// animates between light and dark, and the palette a widget draws with.

#include <cairomm/context.h>
#include <glibmm/refptr.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Gtk {
class CssProvider;
class Widget;
}  // namespace Gtk

namespace qv {

// A 32-bit ARGB colour, 0xAARRGGBB.
struct Argb {
  std::uint32_t value = 0xFF000000u;

  constexpr std::uint8_t alpha() const { return static_cast<std::uint8_t>(value >> 24); }
  constexpr std::uint8_t red() const { return static_cast<std::uint8_t>(value >> 16); }
  constexpr std::uint8_t green() const { return static_cast<std::uint8_t>(value >> 8); }
  constexpr std::uint8_t blue() const { return static_cast<std::uint8_t>(value); }
  constexpr bool isOpaque() const { return alpha() == 0xFF; }
  constexpr Argb withAlpha(std::uint8_t a) const { return Argb{(value & 0x00FFFFFFu) | (std::uint32_t{a} << 24)}; }

  bool operator==(const Argb&) const = default;
  // "Argb(0xFF0B0C0F)".
  std::string toString() const;
  // "rgba(11,12,15,1)" for CSS.
  std::string css() const;
};

// Channel-wise linear blend, alpha included; t is not clamped, as springs overshoot.
Argb lerpArgb(Argb a, Argb b, double t);
// Sets the Cairo source to the colour.
void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour);

struct AppPalette {
  Argb background, surface, surfaceRaised, surfaceHigh, textPrimary, textSecondary, textMuted, textFaint, border,
      borderStrong, inverseFill, onInverse, overlay, success, warning, danger, skeletonBase, skeletonHighlight;

  static const AppPalette& light();
  static const AppPalette& dark();

  // Whether this is a dark set (its ground darker than its text).
  bool isDark() const;

  bool operator==(const AppPalette&) const = default;
  std::string toString() const;
};

// Field by field at t; `other` absent (a theme extension of another kind) gives this palette.
AppPalette lerpPalette(const AppPalette& self, const std::optional<AppPalette>& other, double t);

// The style sheet of the application for a palette: the window ground, text colours and the
// kit's style classes (see app_palette.cpp for the class names).
std::string paletteCss(const AppPalette& palette);

// The application's one generated provider, installed on the default screen at the first call
// and restyled by every later one.
Glib::RefPtr<Gtk::CssProvider> applyPaletteCss(const AppPalette& palette);

// Loads css into a screen-wide sheet: the sheet held in `sheet` when there is one, else a new
// one kept there. The sheet joins the default screen at `priority` once it is filled (every
// change of the screen's sheets restyles what GTK holds styled, so an empty sheet added first
// would cost that twice), the first time it is loaded while that screen is the default one.
void loadScreenSheet(Glib::RefPtr<Gtk::CssProvider>& sheet, const std::string& css, int priority);

// The palette carried by the widget or its nearest ancestor that carries one; the dark set
// when none does.
const AppPalette& paletteOf(const Gtk::Widget& widget);
// Makes `widget` carry `palette` for everything beneath it (the theme's extension).
void setPaletteScope(Gtk::Widget& widget, const AppPalette& palette);
// Removes what setPaletteScope put on the widget.
void clearPaletteScope(Gtk::Widget& widget);

// The kit's monospace text style; the surrounding style gives everything else.
struct MonoTextStyle {
  std::string family;
  double size = 14.0;
  int weight = 500;
  double letterSpacing = -0.02;  // in em
  Argb colour;
  double lineHeight = 1.0;

  bool operator==(const MonoTextStyle&) const = default;
  std::string toString() const;
  // Pango markup of `text` (escaped) in this style.
  std::string markup(const std::string& text) const;
};

struct MonoTextOptions {
  int weight = 500;
  double letterSpacing = -0.02;
  std::optional<Argb> colour;  // textPrimary of the widget's palette when none
  double lineHeight = 1.0;
};
MonoTextStyle monoTextStyle(const Gtk::Widget& widget, double size, const MonoTextOptions& options = {});

// The window's bottom system padding in logical pixels. A desktop window has no system bars
// inside it, so this is the padding of the widget's scope, 0 unless a host sets one.
double systemBottomInset(const Gtk::Widget& widget);
void setSystemBottomInset(Gtk::Widget& widget, double logicalPixels);

}  // namespace qv

template <>
struct std::hash<qv::Argb> {
  std::size_t operator()(const qv::Argb& c) const noexcept { return std::hash<std::uint32_t>{}(c.value); }
};
template <>
struct std::hash<qv::AppPalette> {
  std::size_t operator()(const qv::AppPalette& p) const noexcept;
};
