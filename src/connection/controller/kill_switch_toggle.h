#pragma once
// The settings screen's kill-switch toggle: the value is shown at once and stored, then applied
// the way the platform enforces the block.

#include <functional>

#include "connection/kill_switch/kill_switch_kind.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class ConnectionController;

// The toggle applied to a live session in place, without a restart: queued on the controller's
// chain, the kill switch arms on the running plan's tunnel addresses when on and connected, and
// lifts when off. Nothing changes where no helper enforces the block.
async::Future<void> applyKillSwitchOnChain(ConnectionController& controller, bool enabled);

// What the settings screen offers for the platform kind `system`: whether it is still shown,
// its yes/no confirmation, and opening the platform's VPN settings.
struct KillSwitchSystemPrompt {
  std::function<bool()> screenShown;
  std::function<async::Future<bool>()> confirm;
  std::function<void()> openPlatformVpnSettings;
};

// helper: the arm or lift is queued on the controller's chain; system and on: the confirmation,
// then the platform's VPN settings; none: nothing more.
async::Future<void> setKillSwitchEnabled(state::ProviderContainer& container, bool on, KillSwitchKind kind,
                                         KillSwitchSystemPrompt prompt = {});

}  // namespace qv
