/*
 * Gets a gift code out of pasted text by sorting it into a plain code, a link or a bare "/gift/"
 * path. Links and paths are split at "/" first and decoded afterwards, so an encoded slash stays
 * inside its code.
 */
#include "features/account/gifts/gift_code.h"

#include <vector>

#include "platform/text/text.h"
#include "service/links/app_link.h"

namespace qv {

namespace {

// The raw (still encoded) segments of a path, empty ones left out.
std::vector<std::string_view> rawSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t at = 0;
  // For "/gift/AB" the empty piece before the first slash is skipped, then "gift" (1 to 5) and
  // "AB" (6 to 8) are kept; at becomes 9 and the loop ends.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) segments.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return segments;
}

// The path of a text without scheme and host: what stands before "?" or "#".
std::string_view barePath(std::string_view text) { return text.substr(0, text.find_first_of("?#")); }

std::optional<std::string> decoded(std::string_view segment) {
  auto code = strictPercentDecode(segment, false);
  if (!code || code->empty()) return std::nullopt;
  return code;
}

}  // namespace

std::optional<std::string> parseGiftCode(std::string_view pasted) {
  const std::string text(text::trim(pasted));
  if (text.empty()) return std::nullopt;
  const bool hasScheme = text.find("://") != std::string::npos;
  // Plain text is returned trimmed but not decoded, so a "%" in it stays as typed.
  if (!hasScheme && !text.starts_with("/gift/")) return text;
  std::vector<std::string_view> segments;
  std::string path;
  if (hasScheme) {
    const auto link = parseAppLink(text);
    if (!link) return std::nullopt;
    path = link->path;
    // The segments are views into path, which is therefore declared outside this block and must
    // not change while they are used.
    segments = rawSegments(path);
    if (link->scheme == kAppLinkScheme) {
      if (link->host != "gift" || segments.empty()) return std::nullopt;
      return decoded(segments.front());
    }
  } else {
    path = std::string(barePath(text));
    segments = rawSegments(path);
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] != "gift") continue;
    // The first "gift" segment decides: with nothing after it there is no code, and later segments
    // are not tried.
    if (i + 1 >= segments.size()) return std::nullopt;
    return decoded(segments[i + 1]);
  }
  return std::nullopt;
}

}  // namespace qv
