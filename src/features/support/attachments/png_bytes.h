#pragma once
// Images as PNG bytes: what the clipboard gives is uploaded as a PNG file, and the account's
// photo crop stores its result the same way.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The PNG encoding of a decoded image. Throws std::runtime_error when it cannot be encoded.
std::string encodePng(GdkPixbuf* image);

// Bytes that begin with the PNG signature (and are at least 8 long) as they are; any other
// image decoded (its first frame) and encoded as PNG; none when they are no image it can read.
std::optional<std::string> toPngBytes(std::string_view bytes);

}  // namespace qv
