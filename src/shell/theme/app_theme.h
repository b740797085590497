#pragma once
// The two looks of the application. A theme is built from one palette and a brightness: the
// colour roles, the text styles, the component styles of the native widgets (one generated
// style sheet), the pointing-hand cursor over clickable controls, and the page transition.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "ui/kit/app_palette.h"
#include "ui/kit/motion.h"

namespace Gtk {
class Label;
class Widget;
}  // namespace Gtk

namespace qv {

enum class Brightness { light, dark };
const char* toString(Brightness brightness);

// The colour roles every control takes its colours from.
struct ColorScheme {
  Brightness brightness = Brightness::dark;
  Argb primary, onPrimary, primaryContainer, onPrimaryContainer;
  Argb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Argb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  Argb error, onError, errorContainer, onErrorContainer;
  Argb surface, onSurface;
  Argb surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
  Argb onSurfaceVariant, outline, outlineVariant, shadow, scrim;
  Argb inverseSurface, onInverseSurface, inversePrimary, surfaceTint;

  bool operator==(const ColorScheme&) const = default;
  std::string toString() const;
};

enum class TextRole {
  displayLarge,
  displayMedium,
  displaySmall,
  headlineLarge,
  headlineMedium,
  headlineSmall,
  titleLarge,
  titleMedium,
  titleSmall,
  bodyLarge,
  bodyMedium,
  bodySmall,
  labelLarge,
  labelMedium,
  labelSmall,
};
inline constexpr std::size_t kTextRoleCount = 15;
const char* toString(TextRole role);
// The style class that gives a label the role's size, weight, spacing and colour
// ("qv-text-title-medium").
std::string textRoleClass(TextRole role);

// One text style; sizes and letter spacing in logical pixels, line height as a factor of the
// size (none: the font's own).
struct TextStyle {
  double size = 14;
  int weight = 400;
  double letterSpacing = 0;
  std::optional<double> lineHeight;
  Argb colour;

  bool operator==(const TextStyle&) const = default;
  std::string toString() const;
};

struct AppTheme {
  AppPalette palette;  // the theme's extension, found again by paletteOf
  Brightness brightness = Brightness::dark;
  ColorScheme colors;
  std::array<TextStyle, kTextRoleCount> text;
  std::string fontFamily;
  std::string fallbackFontFamily;
  PageTransitionKind pageTransition = PageTransitionKind::desktop;

  const TextStyle& textStyle(TextRole role) const { return text[static_cast<std::size_t>(role)]; }

  bool operator==(const AppTheme&) const = default;
  std::string toString() const;
};

AppTheme buildAppTheme(const AppPalette& palette, Brightness brightness);
// Built once from the light and the dark palette.
const AppTheme& lightTheme();
const AppTheme& darkTheme();

// The same theme with another page transition (the reduced-motion and TV variants).
AppTheme withPageTransition(AppTheme theme, PageTransitionKind transition);

// The style sheet of the theme: its text roles, the component styles of the native widgets and
// the screens' own classes, by area (theme_sheet.h). The palette's own sheet (ui/kit) styles the
// window ground and the kit's controls; this one is loaded above it.
std::string themeCss(const AppTheme& theme);

// Makes `theme` the look of the whole screen: the palette's sheet and the theme's sheet on the
// default screen (one provider each, restyled by later calls) and the click cursor over
// clickable controls (installed once).
void applyAppTheme(const AppTheme& theme);
// The theme last applied, none before the first call.
const std::optional<AppTheme>& appliedAppTheme();

// Gives the label the role's class and its line height.
void applyTextRole(Gtk::Label& label, const AppTheme& theme, TextRole role);

// Whether a widget shows the pointing-hand cursor under the applied theme: buttons of every
// kind, switches, menu items, activatable list rows and combo boxes.
bool isClickableControl(const Gtk::Widget& widget);

}  // namespace qv

template <>
struct std::hash<qv::ColorScheme> {
  std::size_t operator()(const qv::ColorScheme& s) const noexcept;
};
template <>
struct std::hash<qv::TextStyle> {
  std::size_t operator()(const qv::TextStyle& s) const noexcept;
};
template <>
struct std::hash<qv::AppTheme> {
  std::size_t operator()(const qv::AppTheme& t) const noexcept;
};
