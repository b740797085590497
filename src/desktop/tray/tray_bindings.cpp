// The tray controller's ports in the running application: the state it follows, read from the
// root container, and the shared application actions its menu triggers.
#include <unistd.h>

#include <filesystem>

#include "connection/controller/connection_controller.h"
#include "connection/kill_switch/kill_switch_controller.h"
#include "desktop/actions/app_actions.h"
#include "desktop/tray/tray_controller.h"
#include "desktop/window/tray_host_probe.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "probes/readings/active_location_list.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

namespace {

// The installed asset folder beside the launcher executable.
std::string installedAssetRoot() {
  // The error_code overload reports a failed link read instead of throwing. The fallback is then a
  // relative path, resolved against the working directory. Otherwise an executable at /opt/app/run
  // gives /opt/app/data/ plus the asset folder.
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "data/" QV_ASSET_FOLDER;
  return (exe.parent_path() / "data" / QV_ASSET_FOLDER).string();
}

// The location list as the tray shows it. Without a current subscription there is no list to
// wait for, though the list state then reads as loading: the menu says there are no locations.
void deliverLocations(state::ProviderContainer& container, TrayController& tray) {
  if (!container.read(currentSubscriptionProvider)) {
    // An empty list rather than null: the controller takes null as "keep the rows you have", which
    // would leave the previous subscription's locations in the menu.
    static const std::vector<LocationEntry> none;
    tray.onLocationList(false, &none);
    return;
  }
  const auto list = container.read(activeLocationListProvider);
  // The pointer is valid just for this call, which is enough because onLocationList copies the
  // rows.
  tray.onLocationList(list.isLoading(), list.hasValue() ? &list.value().entries : nullptr);
}

// Gives no value when the setting was never stored or there is no store, which keeps "not chosen
// yet" distinct from a stored false. The container is used again after the first wait, so it must
// outlive the coroutine.
async::Future<std::optional<bool>> readCloseToTray(state::ProviderContainer* container) {
  auto opening = preferencesFor(*container);
  PrefsStorePtr store = co_await opening;
  if (!store || !store->contains(settings::closeToTray.key)) co_return std::nullopt;
  auto loading = container->read(closeToTrayProvider.notifier())->loadBoolSetting();
  const bool value = co_await loading;
  co_return value;
}

}  // namespace

// The closures keep a raw pointer to the container, which must therefore outlive the ports and the
// controller that owns them. The clock is left null, so the controller falls back to the current
// one.
TrayControllerPorts applicationTrayPorts(state::ProviderContainer& container) {
  auto* c = &container;
  TrayControllerPorts ports;
  ports.iconFactory = container.read(trayIconFactoryProvider);
  ports.assetRoot = installedAssetRoot();
  // The callbacks hold a plain pointer to the tray. The controller keeps the returned
  // subscriptions and clears them in release(), which its destructor calls too.
  ports.follow = [c](TrayController& tray) {
    std::vector<async::Subscription> subs;
    auto* t = &tray;
    subs.push_back(c->listen(
        connectionControllerProvider, [t](const VpnStatus& status) { t->onConnectionStatus(status.status); },
        {.fireImmediately = true}));
    // The listen below does not fire at once, so this read supplies the first phase.
    tray.onKillSwitch(c->read(killSwitchProvider).phase);
    subs.push_back(c->listen(killSwitchProvider, [t](const KillSwitchState& state) { t->onKillSwitch(state.phase); }));
    // The delivered value is ignored: what the tray shows depends on the subscription as well, so
    // both are read afresh.
    subs.push_back(c->listen(
        activeLocationListProvider, [c, t](const state::AsyncValue<PulledLocations>&) { deliverLocations(*c, *t); },
        {.fireImmediately = true}));
    subs.push_back(c->listen(
        routingProfileProvider, [t](const RoutingProfile& profile) { t->onSelectedLocation(profile.selectedServer); },
        {.fireImmediately = true}));
    subs.push_back(c->listen(
        currentSubscriptionProvider,
        [c, t](const std::optional<Subscription>& current) {
          t->onCurrentSubscription(current);
          // Sent again because the rows depend on the subscription: once it is gone the tray must
          // get the empty list, even if the list provider reports no change.
          deliverLocations(*c, *t);
        },
        {.fireImmediately = true}));
    return subs;
  };
  // The actions are looked up at each command, not once when the ports are built.
  const auto actions = [c] { return c->read(appActionsProvider); };
  ports.selectLocation = [actions](const std::string& location) {
    // g_variant_new copies both strings, so the temporaries need to last just for the call.
    actions()->activate(kSelectLocationAction,
                        g_variant_new("(ss)", location.c_str(), std::string(toString(ConnectSource::tray)).c_str()));
  };
  ports.connect = [actions] {
    actions()->activate(kConnectAction, g_variant_new_string(std::string(toString(ConnectSource::tray)).c_str()));
  };
  ports.disconnect = [actions] { actions()->activate(kDisconnectAction); };
  ports.showWindow = [actions] { actions()->activate(kShowWindowAction); };
  // The future is ready as soon as the action has been activated and does not tell when the quit
  // is done. closeDecision.quit below returns the coordinator's own future instead.
  ports.quit = [actions](std::string reason) {
    actions()->activate(kQuitAction, g_variant_new_string(reason.c_str()));
    return async::makeReady();
  };
  ports.bindTeardown = [c](std::function<async::Future<void>()> dispose, std::function<async::Future<void>()> close) {
    c->read(appQuitProvider)->bindWindowHooks(std::move(dispose), std::move(close));
  };
  ports.closeDecision.readCloseToTray = [c] { return readCloseToTray(c); };
  ports.closeDecision.writeCloseToTray = [c](bool value) {
    return c->read(closeToTrayProvider.notifier())->setBoolSetting(value);
  };
  ports.closeDecision.probe = container.read(trayHostProbeProvider);
  ports.closeDecision.quit = [c](std::string reason) { return c->read(appQuitProvider)->quit(std::move(reason)); };
  return ports;
}

}  // namespace qv
