/*
 * Turns the state of the connection into the banner to show and the words on it. The functions
 * keep no state and take everything as arguments, so the caller gathers the evidence and passes
 * the result of the blocking check on to the health case. In each of them the order of the checks
 * is the priority: the first rule that applies decides.
 */
#include "ui/home/banners/banner_rules.h"

#include "connection/errors/vpn_error_code.h"
#include "connection/recovery/recovery_limiter.h"
#include "ui/home/banners/home_banner_texts.h"

namespace qv {

bool suspectsVpnBlocking(const BlockingEvidence& e) {
  // The test that a location is in use must stay ahead of the comparison, which dereferences the
  // optional.
  const bool blocked = !e.dialFault && e.verdictPresent && e.locationInUse && e.verdictLocation == *e.locationInUse &&
                       e.verdictHealth == EgressHealth::dead && e.verdictFellBack && e.reachableBeforeSession;
  return blocked && !e.fragmentEnabled;
}

HealthBannerCase healthBannerCase(EgressHealth health, bool dialFault, bool suspect) {
  switch (health) {
    case EgressHealth::ok:
    case EgressHealth::unknown: return HealthBannerCase::none;
    case EgressHealth::degraded: return HealthBannerCase::degraded;
    case EgressHealth::dead: break;
  }
  // Reached for a dead verdict alone. A dial fault explains the failure by itself, so it outranks
  // the suspicion.
  if (dialFault) return HealthBannerCase::deadWithDialFault;
  return suspect ? HealthBannerCase::deadSuspectedBlock : HealthBannerCase::deadOther;
}

KillSwitchBannerCase killSwitchBannerCase(bool helperSupported, ConnectionStatus status, KillSwitchLockPhase phase) {
  if (!helperSupported) return KillSwitchBannerCase::none;
  switch (status) {
    case ConnectionStatus::preparing:
    case ConnectionStatus::starting:
    case ConnectionStatus::reconnecting:
    case ConnectionStatus::stopping: return KillSwitchBannerCase::none;
    default: break;
  }
  // Armed while connected is the normal state and shows nothing; armed while disconnected or in
  // error means traffic is held back.
  if (phase == KillSwitchLockPhase::armed && status != ConnectionStatus::connected)
    return KillSwitchBannerCase::internetBlocked;
  if (phase == KillSwitchLockPhase::unavailable && status == ConnectionStatus::connected)
    return KillSwitchBannerCase::killSwitchBroken;
  return KillSwitchBannerCase::none;
}

std::string dnsLeakWarningText(const HomeBannerTexts& texts, std::optional<ResolvConfMode> mode,
                               std::optional<LinuxDnsFailure> lastFailure) {
  // An empty mode does not equal foreign, so it falls through to the recorded failure.
  if (mode == ResolvConfMode::foreign) return std::string(texts.dnsForeignResolvConf);
  if (!lastFailure) return std::string(texts.dnsResolvedDidNotApply);
  switch (*lastFailure) {
    case LinuxDnsFailure::unavailable: return std::string(texts.dnsResolvedUnavailable);
    case LinuxDnsFailure::timedOut:
    case LinuxDnsFailure::other: return std::string(texts.dnsResolvedDidNotApply);
    case LinuxDnsFailure::refused: break;
  }
  return std::string(texts.dnsResolvedRefused);
}

bool recoveryAttemptsUsedUp(const VpnStatus& status, RecoveryLimiter& limiter) {
  if (status.status != ConnectionStatus::error) return false;
  const auto network = limiter.recoveryBudgetOf(RecoveryReason::networkChange);
  // A spent network budget counts for whatever error is shown, while the core-death budget below
  // needs a matching error code.
  if (network.used >= network.cap) return true;
  const bool coreDied = errorCodeOf(status) == VpnErrorCode::coreDied;
  const auto coreDeath = limiter.recoveryBudgetOf(RecoveryReason::coreDeath);
  if (coreDied && coreDeath.used >= coreDeath.cap) return true;
  // Six recent grants are not enough alone: with another error and no network change used, the
  // answer stays false.
  return limiter.recentRecoveryCount() >= RecoveryLimiter::kWindowLimit && (coreDied || network.used >= 1);
}

}  // namespace qv
