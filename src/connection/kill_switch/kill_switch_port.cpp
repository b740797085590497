/*
 * Decides, per session event or user toggle, whether to ask the controller for an arm or a lift.
 * Each operation that changes the block first checks that a helper is supported and returns before
 * touching the controller or the log if not. Settings, state and controller are all reached
 * through the hooks, so the phase read after an await is the current one.
 */
#include "connection/kill_switch/kill_switch_port.h"

#include "shell/log/app_log.h"

namespace qv {

async::Future<bool> KillSwitchPort::armKillSwitchForSession(const CoreLaunchPlan& plan) {
  if (!hooks_.helperSupported()) co_return false;
  const bool tunPlan = plan.tun;
  // Copied before the first await: a coroutine does not keep alive what a reference parameter
  // points to.
  const auto tun = plan.tunAddresses;
  auto pendingSetting = hooks_.settingAwaited();
  const bool on = co_await pendingSetting;
  auto* controller = hooks_.controller();
  if (on && tunPlan && tun && !tun->empty()) {
    auto pendingArm = controller->armKillSwitch(*tun);
    const bool armed = co_await pendingArm;
    if (!armed) {
      appLogWrite("kill-switch", "connecting WITHOUT the kill switch: " + hooks_.currentState().toString(),
                  AppLogLevel::warning);
    }
    // True even after a failed arm, so callers cannot read it as "the block holds".
    co_return true;
  }
  // An unavailable phase is lifted as well, not just an armed one.
  if (hooks_.currentState().phase != KillSwitchLockPhase::off) {
    appLogWrite("kill-switch", on ? "this session has no TUN (proxy mode) — lifting the kill switch"
                                  : "kill switch turned off — lifting it");
    auto pendingLift = controller->liftKillSwitch();
    co_await pendingLift;
    co_return true;
  }
  co_return false;
}

async::Future<void> KillSwitchPort::releaseKillSwitch() {
  if (!hooks_.helperSupported()) co_return;
  // A setting that is still loading counts as off here, which leaves the decision to the phase.
  if (hooks_.settingCurrent().value_or(false) || hooks_.currentState().phase != KillSwitchLockPhase::off) {
    auto pendingLift = hooks_.controller()->liftKillSwitch();
    co_await pendingLift;
  }
}

bool KillSwitchPort::isKillSwitchArmed() const { return hooks_.currentState().phase == KillSwitchLockPhase::armed; }

async::Future<void> KillSwitchPort::applyKillSwitchOnChain(bool on, bool connected,
                                                           std::optional<std::vector<std::string>> tun) {
  if (!hooks_.helperSupported()) co_return;
  if (on) {
    if (connected && tun && !tun->empty()) {
      auto pendingArm = hooks_.controller()->armKillSwitch(*tun);
      co_await pendingArm;
    }
    co_return;
  }
  auto pendingLift = hooks_.controller()->liftKillSwitch();
  co_await pendingLift;
}

async::Future<void> KillSwitchPort::liftKillSwitchByUser() {
  if (!hooks_.helperSupported()) co_return;
  appLogWrite("kill-switch", "lifted by the user");
  auto pendingLift = hooks_.controller()->liftKillSwitch();
  co_await pendingLift;
}

}  // namespace qv
