#pragma once
// The words of a session health verdict, shared by the probe, the connection controller, the
// screens and the diagnostics that phrase it, and the byte arithmetic both sides use.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runner/traffic/session_traffic.h"

namespace qv {

enum class EgressHealth { ok, degraded, dead, unknown };
std::string_view toString(EgressHealth health);

// How much of the application's own traffic the tunnel takes in.
enum class ProbeScope { tunnelCarriesProbe, tunnelCapturesProbeOnly, probeOutsideTunnel };
std::string_view toString(ProbeScope scope);

// Where the physical-link check opens its sockets.
enum class PhysicalLinkSource { ordinarySocket, pinnedDial };

struct SessionHealthResult {
  bool blamesLocation = false;
  EgressHealth health = EgressHealth::unknown;
  bool operator==(const SessionHealthResult&) const = default;
};

struct HttpProbeResult {
  std::optional<std::string> error;  // the last failure's text, or "HTTP <status>"
  std::optional<std::int64_t> ms;    // on success only
  bool ok = false;
  bool operator==(const HttpProbeResult&) const = default;
};

using TrafficSelector = std::function<std::int64_t(const SessionTraffic&)>;
// Tunnel bytes sent + received when both are known, else all-legs bytes sent + received.
std::int64_t tunnelBytes(const SessionTraffic& t);
std::int64_t allLegsBytes(const SessionTraffic& t);
std::int64_t inboundBytes(const SessionTraffic& t);
bool tunnelCountersKnown(const SessionTraffic& t);

// selector(after) - selector(before); 0 when either is missing or the counter went backwards.
std::int64_t byteDelta(const std::optional<SessionTraffic>& before, const std::optional<SessionTraffic>& after,
                       const TrafficSelector& selector);

}  // namespace qv
