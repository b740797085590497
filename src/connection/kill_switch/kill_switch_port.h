#pragma once
// The session's rules for the kill switch, as the connection controller applies them: arm for a
// TUN session, lift what the session does not want, release at a stop, and the user's toggles.
// Each runs on the controller's operation chain.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/kill_switch/kill_switch_controller.h"
#include "core/config/plan/core_launch_plan.h"
#include "platform/async/future.h"

namespace qv {

class KillSwitchPort {
 public:
  struct Hooks {
    std::function<bool()> helperSupported;
    std::function<async::Future<bool>()> settingAwaited;
    std::function<std::optional<bool>()> settingCurrent;  // none while it loads
    std::function<KillSwitchState()> currentState;
    std::function<KillSwitchController*()> controller;
  };

  explicit KillSwitchPort(Hooks hooks) : hooks_(std::move(hooks)) {}

  // Before the core starts: true when it armed, tried, or lifted a block the session does not want.
  async::Future<bool> armKillSwitchForSession(const CoreLaunchPlan& plan);
  // At a stop: lifts when the setting is on or a block is not off.
  async::Future<void> releaseKillSwitch();
  bool isKillSwitchArmed() const;
  // The user's toggle on a helper platform: on arms on the running session's tunnel addresses
  // (when connected), off lifts.
  async::Future<void> applyKillSwitchOnChain(bool on, bool connected, std::optional<std::vector<std::string>> tun);
  // The home banner's "Unblock the internet".
  async::Future<void> liftKillSwitchByUser();

  bool helperSupported() const { return hooks_.helperSupported(); }

 private:
  Hooks hooks_;
};

}  // namespace qv
