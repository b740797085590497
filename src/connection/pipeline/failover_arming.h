#pragma once
// The in-core failover a session's plan armed: which leg is the backup, which the main, and
// the two outbound tags the core's own failover switches between. Read by the failover watcher.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config/plan/core_launch_plan.h"
#include "locations/model/location_entry.h"
#include "platform/state/state.h"
#include "probes/health/egress_health.h"

namespace qv {

struct FailoverArming {
  std::string backupLocation;
  bool engaged = false;  // false when a connect publishes it
  std::string main;      // the plan's selected location
  std::pair<std::string, std::string> tags;  // (backup leg, main leg)
  bool operator==(const FailoverArming&) const = default;
};

class FailoverArmingNotifier : public state::Notifier<std::optional<FailoverArming>> {
 public:
  std::optional<FailoverArming> build() override { return std::nullopt; }
  void setIfChanged(std::optional<FailoverArming> next) {
    if (next != state()) setState(std::move(next));
  }
};

extern const state::NotifierProvider<FailoverArmingNotifier> failoverArmingProvider;

// The record for the plan, or none when it has no failover data or no selected location.
std::optional<FailoverArming> failoverArmingFor(const CoreLaunchPlan& plan);

// Which leg of an armed plan the core routes through; bothDown: neither leg gets answers.
enum class CoreFailoverRoute { main, backup, bothDown };
using CoreRoute = CoreFailoverRoute;

// What the connect needs of the dead-location failover, bound where it is built; unset hooks
// leave a connect with nothing tried and no route to note.
struct ConnectFailoverHooks {
  // The locations the failover already tried in its current chain.
  std::function<std::set<std::string>()> triedLocationsForConnect;
  // The core's route changed (or a new core came up on `route`); a counted switch spends the
  // failover budget.
  std::function<void(CoreRoute route, const std::string& mainLocation, bool countsAsSwitch)> coreRouteChanged;
  // The post-connect probe's verdict of the attempt `generation`, with the plan's locations;
  // unset: a dead exit is only logged.
  std::function<void(SessionHealthResult verdict, std::uint64_t generation, std::vector<LocationEntry> locations)>
      handleDeadVerdict;
};

extern const state::Provider<ConnectFailoverHooks> connectFailoverHooksProvider;

// The plan's arming published for the failover watcher, with the route back on the main leg.
void publishFailoverArming(state::ProviderContainer& container, const CoreLaunchPlan& plan);

}  // namespace qv
