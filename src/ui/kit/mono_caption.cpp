/*
 * Builds the monospace caption look in two forms, one resolved against a widget's palette at once
 * and one that keeps the colour as a palette role, and a label that upper-cases whatever it is
 * given.
 */
#include "ui/kit/mono_caption.h"

#include <glib.h>

#include "ui/kit/fonts.h"

namespace qv {

// Dividing by the size keeps the spacing at 1.2 px whatever the size: at 24 the share is 0.05, and
// 0.05 × 24 is 1.2 again. The size must therefore not be zero.
MonoTextStyle monoCaptionStyle(const Gtk::Widget& widget, std::optional<double> size, std::optional<Argb> colour) {
  const double s = size.value_or(kMonoCaptionSize);
  // The figure style keeps letter spacing as a share of the size.
  return monoTextStyle(widget, s,
                       {.weight = 500,
                        .letterSpacing = kMonoCaptionLetterSpacing / s,
                        .colour = colour.value_or(paletteOf(widget).textMuted)});
}

// Spacing is passed in pixels here, not as a share of the size.
PaletteTextStyle monoCaptionTextStyle(std::optional<double> size, PaletteColour colour) {
  return PaletteTextStyle{.size = size.value_or(kMonoCaptionSize),
                          .weight = 500,
                          .letterSpacing = kMonoCaptionLetterSpacing,
                          .colour = colour,
                          .family = std::string(kMonoFontFamily)};
}

std::string upperCased(const std::string& text) {
  // The result is a new allocation that may differ in byte length from the input, so it is copied
  // before being freed.
  gchar* upper = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = upper ? upper : "";
  g_free(upper);
  return out;
}

MonoCaption::MonoCaption(std::string text, PaletteColour colour, double size)
    : PaletteLabel(upperCased(text), monoCaptionTextStyle(size, colour)) {}

void MonoCaption::setCaption(const std::string& text) { setText(upperCased(text)); }

}  // namespace qv
