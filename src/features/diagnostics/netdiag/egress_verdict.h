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

struct EgressProbeFacts {
  std::optional<std::int64_t> allLegsDelta;  // only when the tunnel counters are known
  std::int64_t inboundDelta = 0;
  bool statsStalled = false;
  std::optional<EgressDialFault> dialFault;
  std::optional<bool> physicalLink;
  std::optional<std::string> httpError;
  std::optional<std::int64_t> httpMs;
  bool httpOk = false;
  bool countersMeasured = false;
  ProbeScope scope = ProbeScope::tunnelCarriesProbe;
  std::int64_t vpnLegDelta = 0;
  bool operator==(const EgressProbeFacts&) const = default;
};

EgressProbeFacts egressProbeFacts(const std::optional<SessionTraffic>& after, const std::optional<SessionTraffic>& before,
                                  std::optional<EgressDialFault> dialFault, std::optional<bool> physicalLink,
                                  const HttpProbeResult& http, ProbeScope scope);

struct EgressVerdict {
  bool blamesLocation = false;
  EgressHealth health = EgressHealth::unknown;
  AppLogLevel level = AppLogLevel::info;
  std::string text;
};

// The first of its ten rules that applies decides.
EgressVerdict egressVerdict(const EgressProbeFacts& facts);

}  // namespace qv
