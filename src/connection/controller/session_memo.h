#pragma once
// What the controller remembers of the session being connected or running. The attempt
// generation is not here: it is the launch the session state carries (session_state.h).

#include <optional>
#include <set>
#include <string>

#include "core/config/plan/core_config_builder.h"
#include "features/routing/profile/routing_profile.h"
#include "features/subscriptions/state/subscription.h"

namespace qv {

struct SessionMemo {
  std::optional<Subscription> subscription;      // the subscription the session runs on or is built from
  std::optional<std::string> requestedLocation;  // asked for by the current connect, then the one chosen
  std::optional<std::string> locationInUse;      // the running core's location once it is connected
  std::set<std::string> fellBackCategoryLocations;
  std::optional<RoutingProfile> sessionRoutingProfile;
  std::optional<std::string> backupLocation;
  std::optional<VpnTransportMode> sessionTransportMode;
};

}  // namespace qv
