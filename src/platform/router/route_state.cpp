/*
 * Looks up path parameters for a page and writes route states and navigator entries as text.
 */
#include "platform/router/route_state.h"

#include <fmt/format.h>

#include "platform/router/navigator_observer.h"

namespace qv::router {

std::optional<std::string> RouteState::pathParameter(std::string_view name) const {
  // The map's default comparison takes only std::string keys, so the view is copied for the
  // lookup.
  const auto it = pathParameters.find(std::string(name));
  if (it == pathParameters.end()) return std::nullopt;
  return it->second;
}

std::string RouteState::toString() const {
  std::string params;
  for (const auto& [k, v] : pathParameters) params += fmt::format("{}{}: {}", params.empty() ? "" : ", ", k, v);
  // The extra can hold any type, so only its type name is written, in the spelling the C++ library
  // gives it.
  return fmt::format("RouteState(uri: {}, matchedLocation: {}, fullPath: {}, pathParameters: [{}], extra: {}, pageKey: {})",
                     uri.text(), matchedLocation, fullPath, params, extra.has_value() ? extra.type().name() : "none",
                     pageKey);
}

std::string NavRoute::toString() const {
  return fmt::format("NavRoute(kind: {}, state: {}, active: {})", isPopup() ? "popup" : "page", state_.toString(),
                     active_);
}

}  // namespace qv::router
