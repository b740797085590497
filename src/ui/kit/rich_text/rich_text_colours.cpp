/*
 * Picks a palette's theme and mixes colours over its background, where opacity alone counts and
 * the colour's own alpha is dropped.
 */
#include "ui/kit/rich_text/rich_text_colours.h"

namespace qv {

const AppTheme& richTextTheme(const AppPalette& palette) { return palette.isDark() ? darkTheme() : lightTheme(); }

Argb overGround(const AppPalette& palette, Argb colour, double opacity) {
  return lerpArgb(palette.background, colour.withAlpha(0xFF), opacity).withAlpha(0xFF);
}

}  // namespace qv
