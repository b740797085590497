/*
 * Gives the health words their text and does the byte arithmetic on traffic snapshots, where a
 * selector picks which counters byteDelta compares.
 */
#include "probes/health/egress_health.h"

#include <algorithm>

namespace qv {

std::string_view toString(EgressHealth health) {
  switch (health) {
    case EgressHealth::ok: return "ok";
    case EgressHealth::degraded: return "degraded";
    case EgressHealth::dead: return "dead";
    // Leaves the switch so that a value outside the enumerators also ends as "unknown".
    case EgressHealth::unknown: break;
  }
  return "unknown";
}

std::string_view toString(ProbeScope scope) {
  switch (scope) {
    case ProbeScope::tunnelCarriesProbe: return "tunnelCarriesProbe";
    case ProbeScope::tunnelCapturesProbeOnly: return "tunnelCapturesProbeOnly";
    case ProbeScope::probeOutsideTunnel: break;
  }
  return "probeOutsideTunnel";
}

bool tunnelCountersKnown(const SessionTraffic& t) { return t.upExit.has_value() && t.downExit.has_value(); }

std::int64_t tunnelBytes(const SessionTraffic& t) {
  // Both exit counters or neither: if just one is known, the sum falls back to up + down rather
  // than mixing the two kinds.
  return tunnelCountersKnown(t) ? *t.upExit + *t.downExit : t.up + t.down;
}

std::int64_t allLegsBytes(const SessionTraffic& t) { return t.up + t.down; }

std::int64_t inboundBytes(const SessionTraffic& t) { return t.down; }

std::int64_t byteDelta(const std::optional<SessionTraffic>& before, const std::optional<SessionTraffic>& after,
                       const TrafficSelector& selector) {
  if (!before || !after) return 0;
  // A counter that fell from 500 to 200 gives 0, not -300.
  return std::max<std::int64_t>(0, selector(*after) - selector(*before));
}

}  // namespace qv
