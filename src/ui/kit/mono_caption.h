#pragma once
// Captions and small figures in the application's monospace font: the caption style, and the
// upper-cased caption label. Colours left open follow the palette of the label's scope.

#include <optional>
#include <string>

#include "ui/kit/app_palette.h"
#include "ui/kit/palette_text.h"

namespace qv {

inline constexpr double kMonoCaptionSize = 11.5;
inline constexpr double kMonoCaptionLetterSpacing = 1.2;  // px

// Monospace, the size (11.5 unless given), weight 500, letter spacing 1.2 px, the colour
// (textMuted unless given).
MonoTextStyle monoCaptionStyle(const Gtk::Widget& widget, std::optional<double> size = std::nullopt,
                               std::optional<Argb> colour = std::nullopt);
// The same as a label style whose colour follows the palette (a role, or a fixed colour).
PaletteTextStyle monoCaptionTextStyle(std::optional<double> size = std::nullopt,
                                      PaletteColour colour = &AppPalette::textMuted);

// The text, upper-cased, in the caption style.
class MonoCaption : public PaletteLabel {
 public:
  explicit MonoCaption(std::string text, PaletteColour colour = &AppPalette::textMuted, double size = kMonoCaptionSize);
  void setCaption(const std::string& text);
};

// Upper case over all of Unicode ("открываем" → "ОТКРЫВАЕМ").
std::string upperCased(const std::string& text);

}  // namespace qv
