#pragma once
// The font families the application carries and their registration with fontconfig.

#include <string>

namespace Gtk {
class Widget;
}

namespace qv {

// Text of the theme, with the emoji family as its fallback.
inline constexpr const char* kTextFontFamily = "Onest";
// Figures, codes and captions.
inline constexpr const char* kMonoFontFamily = "JetBrains Mono";
// Icons by ligature name ("cloud_off"): the outlined set, and the filled one.
inline constexpr const char* kIconFontFamily = "Material Icons Outlined";
inline constexpr const char* kFilledIconFontFamily = "Material Icons";
// Flags. Not bundled: a system colour emoji font serves when there is one.
inline constexpr const char* kEmojiFontFamily = "Twemoji Mozilla";

// The CSS font-family list for the theme's text.
std::string textFontFamilies();

// Adds every font file under `dir` to the application's fontconfig set and lets Pango see
// them. False when the folder is missing or fontconfig refuses it (system fonts then serve).
bool registerAppFonts(const std::string& dir);

// Lays the widget's text out at the fonts' own advances, placed at fractions of a pixel, in
// place of the toolkit's advances rounded to whole pixels glyph by glyph. At the theme's small
// sizes that rounding, with a tight letter spacing and a kerned space, closed word gaps
// ("All viaVPN"). The desktop's hinting style still shapes the glyphs themselves.
void useFractionalTextMetrics(Gtk::Widget& widget);

}  // namespace qv
