#pragma once
// What the support area makes of a file's name: its extension and the content type it is
// uploaded with.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The lower-cased extension of the name's last element, from its last dot, dot included; none
// without a dot, or when the dot is the last character ("shot.PNG" gives ".png").
std::optional<std::string> fileExtensionOf(std::string_view name);

// The content type of an upload by the name's extension: image/png, image/jpeg, image/gif,
// image/webp, video/mp4, video/webm, text/plain for ".log" and ".txt", else
// application/octet-stream.
std::string contentTypeForFileName(std::string_view name);

// The part of a path after its last "/".
std::string baseNameOf(std::string_view path);

}  // namespace qv
