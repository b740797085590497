/*
 * Decides whether a URL lies on the API's own origin and turns file references into fetchable
 * URLs. Both sides are reduced to a lower-case scheme, host and effective port before they are
 * compared. The resolver tries the uploads path first and checks the origin only for other
 * absolute URLs.
 */
#include "service/api/api_origin.h"

#include <glib.h>

#include "platform/text/text.h"

namespace qv {

UriOrigin uriOrigin(std::string_view url) {
  UriOrigin origin;
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
  if (!uri) return origin;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host && *host) {
    origin.scheme = text::toLowerAscii(scheme);
    origin.host = text::toLowerAscii(host);
    origin.hasUserInfo = g_uri_get_userinfo(uri) != nullptr;
    origin.port = g_uri_get_port(uri);
    if (origin.port < 0) {
      if (origin.scheme == "https") origin.port = 443;
      if (origin.scheme == "http") origin.port = 80;
    }
  }
  g_uri_unref(uri);
  return origin;
}

bool isLocalDevHost(std::string_view host) {
  const std::string h = text::toLowerAscii(host);
  return h == "localhost" || h.ends_with(".localhost") || h == "127.0.0.1" || h == "::1" ||
         h == "[::1]" || h == "10.0.2.2";
}

bool isApiOrigin(std::string_view url, const UriOrigin& base) {
  const UriOrigin target = uriOrigin(url);
  if (target.scheme.empty() || base.scheme.empty()) return false;
  if (target.hasUserInfo) return false;
  if (target.scheme != base.scheme || target.host != base.host || target.port != base.port) return false;
  if (target.scheme == "https") return true;
  if (target.scheme == "http") return isLocalDevHost(base.host);
  return false;
}

bool isApiOrigin(std::string_view url, std::string_view baseUrl) { return isApiOrigin(url, uriOrigin(baseUrl)); }

std::optional<std::string> resolveUploadsUrl(std::string_view text, std::string_view baseUrl) {
  if (text.empty()) return std::nullopt;
  std::string base(baseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string given(text);
  // A reference parsed against a throwaway base: the path of an absolute URL and of a rooted
  // path alike, so that "/uploads/a.png" and "https://cdn.example/uploads/a.png" both count.
  GUri* uri = g_uri_parse(given.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri) {
    // The encoded flag keeps "%3F" escaped, so it cannot start a query when the path is joined
    // again.
    const std::string path = g_uri_get_path(uri);
    const char* query = g_uri_get_query(uri);
    std::optional<std::string> resolved;
    if (path.starts_with("/uploads/")) {
      resolved = base + path + (query ? std::string("?") + query : std::string());
    } else if (isApiOrigin(given, base)) {
      resolved = given;
    }
    g_uri_unref(uri);
    return resolved;
  }
  // GLib's parse without a base URI fails for relative references, so they are handled from here
  // on.
  if (given.starts_with("/uploads/")) {
    // A rooted path: only its path and query are kept, the fragment is never sent.
    const auto end = given.find('#');
    return base + given.substr(0, end);
  }
  return base + (given.starts_with('/') ? "" : "/") + given;
}

}  // namespace qv
