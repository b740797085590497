/*
 * Stores the kill-switch setting, then enforces it the way the platform kind asks. For the helper
 * kind the work is queued on the controller's chain, while for the system kind the user is asked
 * and led to the platform's settings.
 */
#include "connection/controller/kill_switch_toggle.h"

#include "connection/controller/connection_controller.h"
#include "shell/settings/notifiers/behaviour_settings.h"

namespace qv {

async::Future<void> applyKillSwitchOnChain(ConnectionController& controller, bool enabled) {
  return controller.enqueueOperation([c = &controller, alive = controller.lifetime(), enabled]() -> async::Future<void> {
    // c is a raw pointer, so the lifetime token is checked before it is touched.
    if (!alive) return async::makeReady();
    // Status and addresses are read when the operation runs, not when it is queued, because the
    // session may have changed meanwhile.
    const bool connected = c->state().status == ConnectionStatus::connected;
    std::optional<std::vector<std::string>> tun;
    if (auto runner = c->coreRunner(); runner && runner->plan()) tun = runner->plan()->tunAddresses;
    return c->killSwitchPort().applyKillSwitchOnChain(enabled, connected, tun);
  });
}

async::Future<void> setKillSwitchEnabled(state::ProviderContainer& container, bool on, KillSwitchKind kind,
                                         KillSwitchSystemPrompt prompt) {
  auto controller = container.read(connectionControllerProvider.notifier());
  auto setting = container.read(killSwitchEnabledProvider.notifier());
  auto pendingStore = setBoolSetting(*setting, on);
  if (kind == KillSwitchKind::helper) {
    // The write is not awaited, so arming does not wait for it.
    pendingStore.detach();
    auto pendingApply = applyKillSwitchOnChain(*controller, on);
    co_await pendingApply;
    co_return;
  }
  pendingStore.detach();
  if (kind == KillSwitchKind::system && on && prompt.screenShown && prompt.screenShown() && prompt.confirm) {
    auto pendingConfirm = prompt.confirm();
    const bool confirmed = co_await pendingConfirm;
    if (confirmed && prompt.openPlatformVpnSettings) prompt.openPlatformVpnSettings();
  }
}

}  // namespace qv
