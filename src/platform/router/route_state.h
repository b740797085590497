#pragma once
// What a page is built from: the location it was reached by, its path parameters and extra.

#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/router/route_uri.h"

namespace qv::router {

struct RouteState {
  RouteUri uri;
  // The matched part of the location: the path alone, without query and fragment.
  std::string matchedLocation;
  // The pattern of the matched route, parents included ("/news/:id"); empty when unmatched.
  std::string fullPath;
  std::map<std::string, std::string> pathParameters;  // decoded
  // Whatever the caller passed along; after a codec round trip when the router has one.
  std::any extra;
  // Unique per page the router made; pages are told apart by it.
  std::string pageKey;

  std::optional<std::string> pathParameter(std::string_view name) const;
  std::optional<std::string> queryParameter(std::string_view name) const { return uri.queryParameter(name); }
  // The extra as a T, none when it holds something else or nothing.
  template <class T>
  const T* extraAs() const {
    return std::any_cast<T>(&extra);
  }
  std::string location() const { return uri.text(); }
  std::string toString() const;
};

}  // namespace qv::router
