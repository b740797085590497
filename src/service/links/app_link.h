#pragma once
// Links of the application's own scheme ("quorvane://add?url=…", "quorvane://share/CODE",
// "quorvane://payment-complete?status=…") as the desktop hands them over, and the readers of
// the two that carry something: the subscription link of an add link and an invite code.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kAppLinkScheme = "quorvane";

// A link read as a URI. Scheme and host are lower-cased; path and query stay as written
// (percent-encoded).
struct AppLink {
  std::string text;  // the full text as it arrived
  std::string scheme;
  std::string host;
  std::string path;
  std::optional<std::string> query;

  bool operator==(const AppLink&) const = default;
  // The decoded value of the first query parameter `name`; none when absent or malformed.
  std::optional<std::string> queryParameter(std::string_view name) const;
};

// None for an empty text or one that is not an absolute URI.
std::optional<AppLink> parseAppLink(std::string_view text);

// The subscription link an add link carries: the query parameter "url", else the path
// (percent-decoded unless it holds "://"); none for any other link or nothing to carry.
std::optional<std::string> parseAddLink(const AppLink& link);

// The invite code of a bare code, a "quorvane://share/CODE" link, a path "/share/CODE" or a
// web link with a "share" segment; none when there is none.
std::optional<std::string> parseShareCode(std::string_view text);

// Undoes percent-encoding; none for a malformed escape.
std::optional<std::string> strictPercentDecode(std::string_view text, bool plusIsSpace);

}  // namespace qv
