#include "connection/controller/kill_switch_toggle.h"

#include "connection/controller/connection_controller.h"
#include "ui/settings/state/behaviour_settings.h"

namespace qv {

async::Future<void> setKillSwitchEnabled(state::ProviderContainer& container, bool on, KillSwitchKind kind,
                                         KillSwitchSystemPrompt prompt) {
  auto controller = container.read(connectionControllerProvider.notifier());
  auto setting = container.read(killSwitchEnabledProvider.notifier());
  auto pendingStore = setBoolSetting(*setting, on);
  if (kind == KillSwitchKind::helper) {
    pendingStore.detach();
    auto pendingApply = controller->enqueueOperation([controller, on]() {
      const bool connected = controller->state().status == ConnectionStatus::connected;
      std::optional<std::vector<std::string>> tun;
      if (auto runner = controller->coreRunner(); runner && runner->plan()) tun = runner->plan()->tunAddresses;
      return controller->killSwitchPort().applyKillSwitchOnChain(on, connected, tun);
    });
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
