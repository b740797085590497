#pragma once
// Which URLs may carry the session's token: only the API's own origin.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A URL's origin as the token rule compares it.
struct UriOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  int port = -1;       // the scheme's default when the URL gives none; -1 when unknown
  bool hasUserInfo = false;
};

// None-like (an empty scheme) for a text that does not parse as an absolute URL.
UriOrigin uriOrigin(std::string_view url);

// True when the URL has no user information and the base's scheme, host (without case) and
// port, and the scheme is https (http only towards a local development host).
bool isApiOrigin(std::string_view url, const UriOrigin& base);
bool isApiOrigin(std::string_view url, std::string_view baseUrl);

// The absolute URL a file the service names may be fetched from, or none: an uploads path
// ("/uploads/…", on whatever host the text names) is read from the API base, an absolute URL
// of the API's own origin stays as it is, any other absolute URL is refused, and a relative
// path is joined to the base. `baseUrl` is the API's base address, without a trailing "/".
std::optional<std::string> resolveUploadsUrl(std::string_view text, std::string_view baseUrl);

// "localhost", a name ending in ".localhost", "127.0.0.1", "::1", "[::1]" or "10.0.2.2".
bool isLocalDevHost(std::string_view host);

}  // namespace qv
