#pragma once
// A location as the router handles it: a path, ordered query parameters and a fragment.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::router {

struct RouteUri {
  // As written (still percent-encoded, so an encoded "/" stays inside its segment), always
  // starting with "/"; path parameters are decoded when matched.
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order of appearance
  std::string fragment;

  bool operator==(const RouteUri&) const = default;
  // The first value of `name`, none when absent.
  std::optional<std::string> queryParameter(std::string_view name) const;
  // "path?query#fragment", re-encoded; the form the router reports as its location.
  std::string text() const;
  std::string toString() const;
};

// Reads a location such as "/verify?email=a%40b.c#top". A relative or empty path reads as
// rooted ("" is "/"); runs of slashes collapse and a trailing slash is dropped, so "/news/"
// and "/news" are one location. Never throws: malformed escapes are kept as written.
RouteUri parseRouteUri(std::string_view location);

// Percent-encoding of one query component (space as "+"), as forms do.
std::string encodeQueryComponent(std::string_view text);
// Percent-encoding of one path segment.
std::string encodePathSegment(std::string_view text);
// Undoes either encoding; `plusIsSpace` for query components.
std::string percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace qv::router

template <>
struct std::hash<qv::router::RouteUri> {
  std::size_t operator()(const qv::router::RouteUri& uri) const noexcept;
};
