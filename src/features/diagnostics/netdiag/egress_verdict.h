#pragma once
// The rules that turn a session health probe's observations into a verdict and its log text:
// the byte counters before and after the probe's request, the dial fault the core reported,
// the physical link and the HTTP result.
//
//   const EgressProbeFacts facts = egressProbeFacts(after, before, fault, physical, http, scope);
//   const EgressVerdict verdict = egressVerdict(facts);
//   appLogWrite("health", verdict.text, verdict.level);

#include <cstdint>
#include <optional>
#include <string>

#include "core/runner/observer/leg_verdict.h"
#include "core/runner/traffic/session_traffic.h"
#include "probes/health/egress_health.h"
#include "shell/log/app_log.h"

namespace qv {

// Every byte figure is the later reading less the earlier one, never below 0, and 0 when either
// reading is missing.
struct EgressProbeFacts {
  std::optional<std::int64_t> bytesAllLegs;  // both directions; only when the VPN-leg counters are present
  std::int64_t bytesInbound = 0;             // received on all legs
  bool countersStalled = false;              // both readings carry the same statistics sample
  std::optional<EgressDialFault> dialFault;
  std::optional<bool> physicalLink;          // true: proven up, false: proven dead, none: not measured
  std::optional<std::string> probeError;
  std::optional<std::int64_t> probeMillis;   // of a successful probe
  bool probeOk = false;
  bool countersMeasured = false;             // both readings exist and are not stalled
  ProbeScope scope = ProbeScope::tunnelCarriesProbe;
  std::int64_t bytesViaVpn = 0;              // the VPN legs, else all legs, both directions
  bool operator==(const EgressProbeFacts&) const = default;
};

EgressProbeFacts egressProbeFacts(const std::optional<SessionTraffic>& after, const std::optional<SessionTraffic>& before,
                                  std::optional<EgressDialFault> dialFault, std::optional<bool> physicalLink,
                                  const HttpProbeResult& http, ProbeScope scope);

struct EgressVerdict {
  // Only a dead verdict that points at the far end, and only while the physical link is
  // proven up: without it a dead uplink here would look the same.
  bool heldAgainstLocation = false;
  EgressHealth health = EgressHealth::unknown;
  AppLogLevel level = AppLogLevel::info;
  std::string text;
};

// The first of its nine rules that applies decides; every combination of facts has a verdict.
EgressVerdict egressVerdict(const EgressProbeFacts& facts);

}  // namespace qv
