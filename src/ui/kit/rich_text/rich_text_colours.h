#pragma once
// Colours the rich text views take from the palette: its theme (light or dark) and an opaque
// stand-in for a translucent colour, for what Pango can only draw opaque (underlines).

#include "shell/theme/app_theme.h"
#include "ui/kit/app_palette.h"

namespace qv {

const AppTheme& richTextTheme(const AppPalette& palette);

// `colour` at `opacity`, mixed with the palette's background it lies on.
Argb overGround(const AppPalette& palette, Argb colour, double opacity);

}  // namespace qv
