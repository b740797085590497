#pragma once
// The small pieces the join and accept screens share.

#include <string>

#include "ui/kit/palette_text.h"

namespace qv {

// A managed label that wraps at its container's width, left-aligned or centred.
PaletteLabel* wrappedLine(std::string text, PaletteTextStyle style, bool centred = false);

}  // namespace qv
