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

}  // namespace qv
