#pragma once
// Where a session health verdict goes once the probe is back: the session's health and dial
// fault, the verdict on its category location, the recovery limiter's unhealthy mark and the
// dead-location failover; a verdict for an attempt that is no longer current is dropped. The
// connection side binds the hooks (its controller, providers, limiter and failover).
//
//   PostConnectVerdictContext context = ...;  // the probed attempt's generation and locations
//   recordPostConnectVerdict(context, result);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/observer/leg_verdict.h"
#include "locations/model/location_entry.h"
#include "probes/health/egress_health.h"

namespace qv {

// The verdict on a category location, for the quarantine and the location screens.
struct LocationVerdict {
  bool blamesLocation = false;
  EgressHealth health = EgressHealth::unknown;
  std::string locationName;
  bool operator==(const LocationVerdict&) const = default;
};

struct PostConnectVerdictContext {
  // The attempt that was probed, and the session's proxy address and location list then.
  std::uint64_t generation = 0;
  std::optional<std::string> proxyAddress;
  std::vector<LocationEntry> locations;

  // False once the connection controller is gone.
  std::function<bool()> controllerMounted;
  std::function<std::uint64_t()> currentGeneration;
  // The session's current location name, when it has one.
  std::function<std::optional<std::string>()> currentLocationName;
  std::function<std::optional<EgressDialFault>()> currentDialFault;
  std::function<void(EgressHealth)> setEgressHealth;
  std::function<void(LocationVerdict)> publishLocationVerdict;
  std::function<void(std::optional<EgressDialFault>)> setDialFault;
  std::function<void()> markEgressUnhealthy;
  std::function<void(SessionHealthResult, std::uint64_t generation, std::vector<LocationEntry> locations)>
      handleDeadVerdict;
};

void recordPostConnectVerdict(const PostConnectVerdictContext& context, const SessionHealthResult& result);

}  // namespace qv
