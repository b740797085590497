#include "shell/startup/integration_bindings.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "auth/browser/browser_buttons.h"
#include "auth/guest/screen/add_link_listener.h"
#include "auth/email/sign_in_screen.h"
#include "auth/session/session_controller.h"
#include "auth/session/wipe/sign_out_wipe_steps.h"
#include "connection/controller/connection_controller.h"
#include "connection/controller/controller_quit_port.h"
#include "connection/failover/core_failover_watcher.h"
#include "connection/failover/failover_bindings.h"
#include "connection/failover/failover_notice.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/reconnect/auto_reconnect.h"
#include "connection/reload/routing_hot_reload.h"
#include "connection/switch/live_server_switcher.h"
#include "connection/switch/location_switch.h"
#include "core/runner/runner_quit_port.h"
#include "desktop/notifications/notification_host.h"
#include "features/account/gifts/gifts_api.h"
#include "features/account/referrals/referrals_api.h"
#include "features/account/wallet/card/balance_card.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/payment_links/payment_link_host.h"
#include "features/billing/topup/balance_top_up_screen.h"
#include "features/subscriptions/joining/share_link_host.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "features/support/state/support_state.h"
#include "features/support/survey/screens/nps_sheet.h"
#include "platform/async/when_all.h"
#include "desktop/shell_host/desktop_shell_host.h"
#include "desktop/tray/tray_controller.h"
#include "desktop/tray/tray_port.h"
#include "locations/display/location_display.h"
#include "locations/guest/session/guest_session.h"
#include "probes/sweep/latency_sweep.h"
#include "shell/startup/failover_notice_bindings.h"
#include "shell/startup/startup_duties.h"
#include "shell/app/data_folder_banner.h"
#include "shell/app/root_app.h"
#include "shell/app/shell_inputs.h"
#include "shell/log_viewer/tech_log_links.h"
#include "shell/routes/desktop_router.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/log/best_effort.h"
#include "shell/startup/session_hooks.h"
#include "ui/home/banners/home_notices.h"
#include "ui/home/locations/location_ports.h"
#include "ui/settings/protection/transport_switching.h"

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
  // The controller's own rules: a guest session outlives a refused refresh, a vanished pair
  // ends only a signed-in session, and every hook shares the one purge.
  void revoked() override { container_.read(sessionProvider.notifier())->handleSessionRevoked(); }
  void vanished() override { container_.read(sessionProvider.notifier())->handleSessionVanished(); }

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

// The home's location picks go through the connection's location switch.
async::Future<void> selectLocationForHome(state::ProviderContainer* container, std::string name, ConnectSource source) {
  auto picking = selectLocation(*container, std::move(name), source);
  co_await picking;
}

// Invalidates `provider` and completes once it has loaded again (at once when nothing made it
// yet); never fails. A burst of realtime events is coalesced on it.
template <class P>
async::Future<void> reloaded(state::ProviderContainer& container, const P& provider) {
  container.invalidate(provider);
  if (!container.exists(provider)) return async::makeReady();
  return bestEffort("notifications", "reload after a realtime event", container.read(provider.future()));
}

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
  // The support tab's badge follows the service's unread count; a guest has no support inbox,
  // so the service is not asked for one.
  bindings.push_back(supportUnreadCountInputProvider.overrideWith([] {
    return std::make_shared<state::StateController<int>>([](state::Ref& ref) {
      if (ref.watch(guestModeProvider)) return 0;
      const auto& count = ref.watch(supportUnreadCountProvider);
      return count.hasValue() ? count.value() : 0;
    });
  }));
  // A survey link or a survey notification opens the survey sheet over the current page.
  bindings.push_back(surveyOpenerProvider.overrideWith([](state::Ref& ref) {
    return SurveyOpener([container = &ref.container()](router::Router& router) {
      openNpsSurvey(router.view(), *container).detach();
    });
  }));
  // The survey's thank-you exits: the referrals screen over the page, or the support tab.
  bindings.push_back(npsSurveyExitsProvider.overrideWith([](state::Ref& ref) {
    return NpsSurveyExits([container = &ref.container()](SheetExit exit) {
      const auto router = container->read(routerProvider);
      if (!router) return;
      if (exit == SheetExit::referrals) {
        router->push("/referrals");
      } else {
        router->go("/support");
      }
    });
  }));
  bindings.push_back(techLogVpnStatusProvider.overrideWith([] {
    return std::make_shared<state::StateController<VpnStatus>>(
        [](state::Ref& ref) { return ref.watch(connectionControllerProvider); });
  }));
  // The notification host: the resume refresh, the realtime channel with the session, desktop
  // notifications whose links open through the router's table, and the push registrar.
  bindings.push_back(rootHostsProvider.overrideWith([](state::Ref& ref) {
    RootHosts hosts;
    hosts.notificationHost = [container = &ref.container()](Gtk::Widget& child, router::Router&) -> Gtk::Widget* {
      NotificationHostPorts ports;
      ports.resume = resumeRefreshTargetsFor(*container);
      ports.openUrl = [container](const std::string& url) { openNotificationUrl(*container, url); };
      ports.invalidateSubscriptions = [container] { return reloaded(*container, subscriptionsProvider); };
      ports.refreshWalletAfterPayment = [container] { return refreshWallet(*container); };
      ports.invalidateGifts = [container] { return reloaded(*container, giftHistoryProvider); };
      ports.invalidateReferrals = [container] {
        return async::whenAll(std::vector<async::Future<void>>{reloaded(*container, referralStatsProvider),
                                                               reloaded(*container, invitedUsersProvider)});
      };
      ports.refreshSupportUnreadUnlessGuarded = [container, targets = ports.resume] {
        const bool guest = targets.isGuestSession && targets.isGuestSession();
        const bool vetoed = targets.guardsVeto && targets.guardsVeto();
        if (guest || vetoed) return async::makeReady();
        return reloaded(*container, supportUnreadCountProvider);
      };
      return Gtk::manage(new NotificationHost(child, *container, std::move(ports)));
    };
    // Returns from payment pages: the wallet and subscriptions refreshed, the run's payments
    // looked up in the history and the outcome told in a toast.
    hosts.paymentLinkHost = [container = &ref.container()](Gtk::Widget& child, router::Router& router) -> Gtk::Widget* {
      return Gtk::manage(new PaymentLinkHost(child, *container, router));
    };
    // Invitations from the desktop or a second launch: the accept screen once signed in.
    hosts.shareLinkHost = [container = &ref.container()](Gtk::Widget& child, router::Router& router) -> Gtk::Widget* {
      return Gtk::manage(new ShareLinkHost(child, *container, router));
    };
    // Add links from the desktop or a second launch: the guest-link screen, or the sign-out
    // prompt while an account is signed in.
    hosts.guestLinkHost = [container = &ref.container()](Gtk::Widget& child, router::Router& router) -> Gtk::Widget* {
      return Gtk::manage(new AddLinkListener(child, *container, router));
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
  // A dead location blamed by the session probe fails over to a verified candidate.
  bindings.push_back(deadLocationFailoverOverride());
  // The home: its location picks, the backup leg the core carries, the failover toasts with
  // their way back, and the transport switch's restart all reach the connection.
  bindings.push_back(homeSelectLocationProvider.overrideWith([](state::Ref& ref) -> SelectLocation {
    return [container = &ref.container()](std::string name, ConnectSource source) {
      return selectLocationForHome(container, std::move(name), source);
    };
  }));
  bindings.push_back(homeBackupLegLocationProvider.overrideWith([] {
    return std::make_shared<state::StateController<std::optional<std::string>>>(
        [](state::Ref& ref) { return ref.watch(backupLegLocationProvider); });
  }));
  for (auto& binding : failoverNoticeBindings()) bindings.push_back(std::move(binding));
  bindings.push_back(reconnectToApplyPortProvider.overrideWith([](state::Ref& ref) -> ReconnectToApply {
    return [container = &ref.container()](ConnectSource source) { return reconnectToApply(*container, source); };
  }));
  // The sign-in and registration screens offer the browser sign-in.
  bindings.push_back(browserSignInEntryProvider.overrideWithValue(browserSignInEntryFactory()));
  // The balance card's Top up opens the top-up sheet over the card.
  bindings.push_back(balanceTopUpOpenerProvider.overrideWith([](state::Ref& ref) -> BalanceTopUpOpener {
    return [container = &ref.container()](const Gtk::Widget& context) { showBalanceTopUp(context, *container).detach(); };
  }));
  // The sign-in screen tells when the protected data folder could not be prepared.
  bindings.push_back(signInBannerFactoriesProvider.overrideWith([](state::Ref&) {
    auto factories = std::make_shared<std::vector<SignInBannerFactory>>();
    factories->push_back([](state::ProviderContainer& container, std::function<void(const std::string&)> push) -> Gtk::Widget* {
      return Gtk::manage(new DataFolderBanner(container, std::move(push), {.bottom = 16}));
    });
    return SignInBannerFactories(std::move(factories));
  }));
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
