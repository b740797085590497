#pragma once
// What the connection controller publishes besides its status: the session's local proxy
// listeners, its category locations, and its exit's health and last dial fault.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/build_inputs.h"
#include "core/runner/observer/leg_verdict.h"
#include "platform/state/state.h"
#include "probes/health/egress_health.h"

namespace qv {

struct CategoryLocations {
  std::set<std::string> inUse;
  std::set<std::string> fellBack;
  bool operator==(const CategoryLocations&) const = default;
};

// The live session's last verdict about a location it runs on: its health, and whether the
// verdict blames that location (fellBack). None until a session has been judged.
struct CategoryLocationVerdict {
  bool fellBack = false;
  EgressHealth health = EgressHealth::unknown;
  std::string location;
  bool operator==(const CategoryLocationVerdict&) const = default;
};

extern const state::NotifierProvider<state::StateController<std::vector<ProxyListener>>> proxyListenersProvider;
extern const state::NotifierProvider<state::StateController<CategoryLocations>> categoryLocationsProvider;
// The running session's exit health: unknown until its post-connect verdict, and again once a
// new session's health is cleared or the session is detached.
extern const state::NotifierProvider<state::StateController<EgressHealth>> egressHealthProvider;
extern const state::NotifierProvider<state::StateController<std::optional<EgressDialFault>>> egressDialFaultProvider;
extern const state::NotifierProvider<state::StateController<std::optional<CategoryLocationVerdict>>>
    categoryLocationVerdictProvider;

}  // namespace qv
