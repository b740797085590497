#pragma once
// The rules that decide which banner the home shows and with which words, free of widgets so
// that each case is tested on its own.

#include <optional>
#include <string>

#include "connection/errors/connection_status.h"
#include "connection/errors/vpn_status.h"
#include "connection/kill_switch/kill_switch_state.h"
#include "core/runner/tunnel/linux_network_state.h"
#include "probes/health/egress_health.h"

namespace qv {

class RecoveryLimiter;
struct HomeBannerTexts;

// What the health verdict of the live session lets the home suspect: the location answered
// probes before this session, the session's verdict blames that same location as dead, and no
// dial fault explains it otherwise — an ISP that recognises and drops the tunnel. Suspected only
// while TLS fragmentation, the remedy the banner offers, is still off.
struct BlockingEvidence {
  bool dialFault = false;
  bool verdictPresent = false;
  std::string verdictLocation;
  EgressHealth verdictHealth = EgressHealth::unknown;
  bool verdictFellBack = false;
  std::optional<std::string> locationInUse;
  bool reachableBeforeSession = false;
  bool fragmentEnabled = false;
};
bool suspectsVpnBlocking(const BlockingEvidence& evidence);

enum class HealthBannerCase { none, deadWithDialFault, deadSuspectedBlock, deadOther, degraded };
HealthBannerCase healthBannerCase(EgressHealth health, bool dialFault, bool suspect);

enum class KillSwitchBannerCase { none, internetBlocked, killSwitchBroken };
// Only where a helper can enforce the block, and never while a phase is in motion.
KillSwitchBannerCase killSwitchBannerCase(bool helperSupported, ConnectionStatus status, KillSwitchLockPhase phase);

// The message of the DNS banner. A refusal is blamed on the missing rule only when one was
// recorded; with no failure recorded the resolver simply did not take the settings.
std::string dnsLeakWarningText(const HomeBannerTexts& texts, std::optional<ResolvConfMode> mode,
                               std::optional<LinuxDnsFailure> lastFailure);

// Whether the error line adds that automatic reconnects are over: only in the error phase,
// when the network-change budget is spent, a core death found its budget spent, or at least
// 6 automatic reconnects came in the last 10 minutes for a core death or after the network
// had already changed. Reads (and prunes) the limiter's recent grants.
bool recoveryAttemptsUsedUp(const VpnStatus& status, RecoveryLimiter& limiter);

}  // namespace qv
