#include "shell/startup/integration_bindings.h"

#include <memory>

#include "auth/session/session_controller.h"
#include "auth/session/wipe/sign_out_wipe_steps.h"
#include "connection/controller/connection_controller.h"
#include "connection/controller/controller_quit_port.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/reconnect/auto_reconnect.h"
#include "connection/reload/routing_hot_reload.h"
#include "connection/switch/live_server_switcher.h"
#include "core/runner/runner_quit_port.h"
#include "desktop/notifications/notification_host.h"
#include "desktop/shell_host/desktop_shell_host.h"
#include "desktop/tray/tray_controller.h"
#include "desktop/tray/tray_port.h"
#include "locations/display/location_display.h"
#include "locations/guest/session/guest_session.h"
#include "probes/sweep/latency_sweep.h"
#include "shell/startup/startup_duties.h"
#include "shell/app/root_app.h"
#include "shell/app/shell_inputs.h"
#include "shell/log_viewer/tech_log_links.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/startup/session_hooks.h"

namespace qv {

namespace {

// The service client's session-end hooks, bound to the session controller of the container.
class SessionControllerHookPort final : public SessionHookPort {
 public:
  explicit SessionControllerHookPort(state::ProviderContainer& container) : container_(container) {}
  SessionKind kind() const override {
    const auto auth = container_.read(sessionProvider);
    return auth.hasValue() ? auth.value().kind() : SessionKind::signedOut;
  }
  void setSignedOut() override { container_.read(sessionProvider.notifier())->setAuthState(SignedOutAuthState{}); }
  // The controller's own handling: signed out at once and one purge shared by every hook.
  void revokeSessionOnce(const std::string& reason) override {
    container_.read(sessionProvider.notifier())->handleSessionRevoked(reason);
  }

 private:
  state::ProviderContainer& container_;
};

// The hidden start waits on the tray controller's icon readiness.
class TrayControllerPort final : public TrayPort {
 public:
  explicit TrayControllerPort(std::shared_ptr<TrayController> tray) : tray_(std::move(tray)) {}
  async::Future<bool> iconReady() override { return tray_->iconReady(); }

 private:
  std::shared_ptr<TrayController> tray_;
};

}  // namespace

std::vector<state::Override> integrationBindings() {
  std::vector<state::Override> bindings;
  bindings.push_back(sessionHookPortProvider.overrideWith([](state::Ref& ref) -> std::shared_ptr<SessionHookPort> {
    return std::make_shared<SessionControllerHookPort>(ref.container());
  }));
  // The quit marks the connection controller and stops its core, and sweeps with the runner's
  // own "shutdown" sweep.
  bindings.push_back(connectionQuitSessionPortOverride());
  // A Connect press and the recovery reconnect run the connect pipeline; a location picked on
  // a live tunnel goes through the live switcher, routing edits through the hot-reload, and a
  // network that comes back after an error through the auto-reconnect.
  bindings.push_back(connectionControllerHooksProvider.overrideWith([](state::Ref& ref) {
    auto& container = ref.container();
    return autoReconnectHooks(container,
                              routingReloadHooks(container, liveSwitchHooks(container, connectPipelineHooks(container))));
  }));
  bindings.push_back(shutdownCoreCleanupProvider.overrideWithValue(CoreCleanup(runnerShutdownCoreCleanup)));
  // The shell and the technical log follow the connection controller's status.
  bindings.push_back(connectionConnectedProvider.overrideWith([] {
    return std::make_shared<state::StateController<bool>>(
        [](state::Ref& ref) { return ref.watch(connectionIsConnectedProvider); });
  }));
  bindings.push_back(techLogVpnStatusProvider.overrideWith([] {
    return std::make_shared<state::StateController<VpnStatus>>(
        [](state::Ref& ref) { return ref.watch(connectionControllerProvider); });
  }));
  // The notification host carries the resume refresh and keeps the realtime channel with the
  // session until the notification centre lands.
  bindings.push_back(rootHostsProvider.overrideWith([](state::Ref& ref) {
    RootHosts hosts;
    hosts.notificationHost = [container = &ref.container()](Gtk::Widget& child, router::Router&) -> Gtk::Widget* {
      return Gtk::manage(
          new NotificationHost(child, resumeRefreshTargetsFor(*container), windowVisibleNotifier(), container));
    };
    // The tray with its texts in the interface language and the close prompt over the router.
    hosts.desktopShellHost = [container = &ref.container()](Gtk::Widget& child, router::Router& router) -> Gtk::Widget* {
      return Gtk::manage(new DesktopShellHost(child, [r = &router] { return &r->view(); }, *container));
    };
    return hosts;
  }));
  bindings.push_back(trayPortProvider.overrideWith([](state::Ref& ref) -> std::shared_ptr<TrayPort> {
    return std::make_shared<TrayControllerPort>(ref.read(trayControllerProvider));
  }));
  // Guest mode: the stored guest links restored at launch and links added from the screens.
  bindings.push_back(guestSessionPortOverride());
  // The sign-out wipe reaches the connection, the location feed, the settings and the caches.
  bindings.push_back(signOutCoordinatorOverride());
  // The latency sweep keeps the location readings, and a manual refresh of the list tells it.
  bindings.push_back(locationReadingsProvider.overrideWith([] { return std::make_shared<LatencySweepController>(); }));
  bindings.push_back(onLocationsRefreshedProvider.overrideWith([](state::Ref& ref) -> LocationsRefreshedHook {
    return [container = &ref.container()](const Subscription&) {
      return container->read(locationReadingsProvider.notifier())->onLocationsRefreshed();
    };
  }));
  // autoConnectPortProvider is bound here once its subsystem lands.
  return bindings;
}

GtkWidget* buildRootView(state::ProviderContainer& container) {
  // The root container lives until the process exits, so the root may read it for its life.
  Gtk::Widget* root = buildRootApplication(container);
  root->set_hexpand(true);
  root->set_vexpand(true);
  return root->gobj();
}

}  // namespace qv
