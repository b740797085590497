/*
 * Splits link text into an AppLink and extracts what the link carries. parseAppLink leaves path
 * and query percent-encoded, so the readers can cut at separators first and decode each piece
 * afterwards. parseAddLink takes an already parsed link, while parseShareCode takes raw text and
 * parses it only when it is neither a bare code nor a path.
 */
#include "service/links/app_link.h"

#include <glib.h>

#include <vector>

#include "platform/text/text.h"

namespace qv {
namespace {

// Returns -1 for a character that is no hex digit, which the decoder tests for; 'c' gives 99 - 97
// + 10 = 12.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// Empty pieces are dropped, so "/ru//share/" gives "ru" and "share". The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) out.push_back(path.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> strictPercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must exist: in "bad%2" the sign is at 3 and the size is 5, so 3 + 2 >= 5
      // refuses it.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> AppLink::queryParameter(std::string_view name) const {
  if (!query) return std::nullopt;
  std::string_view rest(*query);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    const auto key = strictPercentDecode(pair.substr(0, eq), true);
    // A name with a malformed escape is passed over, but a malformed value under the wanted name
    // ends the search with none, even if the name occurs again later.
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return strictPercentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

std::optional<AppLink> parseAppLink(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string owned(text);
  GError* error = nullptr;
  // The flag keeps escapes as written; a decoded "%2F" in the path would look like a separator.
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  AppLink link;
  link.text = owned;
  link.scheme = lowered(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  link.host = lowered(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  link.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  if (const char* q = g_uri_get_query(uri)) link.query = std::string(q);
  // The getters return pointers owned by the GUri, so everything must be copied into the link
  // before this release.
  g_uri_unref(uri);
  return link;
}

std::optional<std::string> parseAddLink(const AppLink& link) {
  if (link.scheme != kAppLinkScheme || link.host != "add") return std::nullopt;
  constexpr std::string_view prefix = "quorvane://add";
  if (link.text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string_view rest = std::string_view(link.text).substr(prefix.size());
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '?') {
    const auto value = link.queryParameter("url");
    if (!value) return std::nullopt;
    std::string trimmed(text::trim(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  if (rest.empty()) return std::nullopt;
  std::string carried(rest);
  // A visible "://" means the carried link is in plain form, and decoding it would undo escapes
  // that belong to it.
  if (rest.find("://") == std::string_view::npos) {
    auto decoded = strictPercentDecode(rest, false);
    if (!decoded) return std::nullopt;
    carried = std::move(*decoded);
  }
  std::string trimmed(text::trim(carried));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> parseShareCode(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.find("://") == std::string_view::npos && !trimmed.starts_with("/share/")) return std::string(trimmed);

  std::string scheme, host, path;
  if (trimmed.starts_with("/")) {
    // A bare path reads as a reference against no host.
    const std::string owned(trimmed);
    GError* error = nullptr;
    GUri* base = g_uri_parse("https://local/", G_URI_FLAGS_NONE, nullptr);
    GUri* uri = g_uri_parse_relative(base, owned.c_str(), G_URI_FLAGS_ENCODED, &error);
    g_uri_unref(base);
    if (uri == nullptr) {
      g_clear_error(&error);
      return std::nullopt;
    }
    path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    g_uri_unref(uri);
  } else {
    const auto link = parseAppLink(trimmed);
    if (!link) return std::nullopt;
    scheme = link->scheme;
    host = link->host;
    path = link->path;
  }
  const auto segments = segmentsOf(path);
  std::string_view code;
  // In the application's own scheme "share" is the host and the code is the first segment.
  // Elsewhere "share" is a segment and the code follows it; a bare path lands there too, since its
  // scheme stays empty.
  if (scheme == kAppLinkScheme) {
    if (host != "share" || segments.empty()) return std::nullopt;
    code = segments.front();
  } else {
    std::size_t at = 0;
    while (at < segments.size() && segments[at] != "share") ++at;
    if (at + 1 >= segments.size()) return std::nullopt;
    code = segments[at + 1];
  }
  // Decoding after the split keeps a code with "%2F" in one piece.
  auto decoded = strictPercentDecode(code, false);
  if (!decoded || decoded->empty()) return std::nullopt;
  return decoded;
}

}  // namespace qv
