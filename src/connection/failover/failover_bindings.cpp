/*
 * Connects the dead-location failover to the running application. One function fills its port with
 * closures over the container and the controller's session view, and an override hands the
 * resulting failover to the connect pipeline as plain hooks. Session facts are read through copies
 * of the view, while settings, readings, feed and probes are looked up in the container when a
 * closure runs. Verdicts and route changes come in through the hooks; measurements, reconnects and
 * notices go out through the port.
 */
#include "connection/failover/failover_bindings.h"

#include "connection/controller/connection_controller.h"
#include "connection/pipeline/connect_pipeline.h"
#include "locations/feed/location_feed.h"
#include "platform/async/launch.h"
#include "probes/config_probe/config_probe.h"
#include "probes/egress/egress_interface.h"
#include "shell/settings/notifiers/behaviour_settings.h"

namespace qv {

// The closures keep plain pointers to the container and the controller, and the port keeps the
// limiter's address; none of them is owned, so they have to outlive the port's use.
DeadLocationFailoverPort deadLocationFailoverPort(state::ProviderContainer& container) {
  auto* box = &container;
  const std::shared_ptr<ConnectionController> controller = box->read(connectionControllerProvider.notifier());
  const SessionView view = controller->sessionView();
  ConnectionController* c = controller.get();
  DeadLocationFailoverPort port;
  port.alive = [view] { return view.alive(); };
  port.status = [view] { return view.state(); };
  port.generation = [view] { return view.generation(); };
  port.stoppedByUser = [view] { return view.stoppedByUser(); };
  // The order of the test matters: c is followed only while the view says the session is alive.
  port.quitting = [view, c] { return view.alive() && c->quitting(); };
  port.currentLocationName = [view] { return view.currentLocationName(); };
  port.sessionSubscription = [view] { return view.sessionSubscription(); };
  port.limiter = &controller->limiter();
  port.autoFailoverEnabled = [box] { return box->read(autoFailoverEnabledProvider.future()); };
  port.readings = [box] { return box->read(readingsSnapshotProvider)(); };
  port.isSwitchPending = [box] {
    // An empty function counts as no pending switch.
    const auto pending = box->read(userSwitchPendingProvider);
    return pending && pending();
  };
  port.subscriptionLocations =
      [box](Subscription subscription) -> async::Future<std::optional<std::vector<LocationEntry>>> {
    auto feed = box->read(locationFeedProvider);
    auto reading = feed->readCachedLocations(subscription);
    // Captures live in the lambda object, not in the coroutine frame, so box is not used after
    // this await.
    const std::optional<PulledLocations> pulled = co_await reading;
    // No cached reading gives nullopt, which stays distinct from a cached list with no entries.
    if (!pulled) co_return std::nullopt;
    co_return pulled->entries;
  };
  port.measureCandidates = [box, view, c](std::vector<LocationEntry> entries, std::function<bool()> stop) {
    // Two stop conditions are passed on: one turns true when the session ends, the other belongs
    // to the caller.
    return measureFailoverCandidates(box->read(configProbeServiceProvider), box->read(egressInterfaceMemoProvider),
                                     std::move(entries), [view] { return !view.alive(); }, std::move(stop));
  };
  port.queueRecoveryReconnect = [view, c](Subscription subscription, std::string location, RecoveryTicket ticket) {
    // A ready future lets the caller's await go on without a reconnect.
    if (!view.alive()) return async::makeReady();
    return c->queueRecoveryReconnect(std::move(subscription), std::move(location), ticket);
  };
  port.postNotice = [box](FailoverNoticeKind kind) { box->read(failoverToastProvider.notifier())->post(std::move(kind)); };
  return port;
}

state::Override deadLocationFailoverOverride() {
  return connectFailoverHooksProvider.overrideWith([](state::Ref& ref) {
    // Read once; each hook then shares ownership, so the failover lives at least as long as the
    // hooks.
    const std::shared_ptr<DeadLocationFailover> failover = ref.read(deadLocationFailoverProvider);
    ConnectFailoverHooks hooks;
    hooks.triedLocationsForConnect = [failover] { return failover->triedLocationsForConnect(); };
    hooks.coreRouteChanged = [failover](CoreFailoverRoute route, const std::string& main, bool counts) {
      failover->coreRouteChanged(route, main, counts);
    };
    hooks.handleDeadVerdict = [failover](SessionHealthResult verdict, std::uint64_t generation,
                                         std::vector<LocationEntry> locations) {
      // The hook returns nothing to wait on, so the handling runs as a task of its own.
      async::spawn(failover->handleDeadVerdict(verdict, generation, std::move(locations)));
    };
    return hooks;
  });
}

const state::Provider<std::function<bool()>> userSwitchPendingProvider =
    state::provider([](state::Ref& ref) -> std::function<bool()> {
  // Held weakly, so the check does not prolong the switcher's life; a switcher that is gone reads
  // as not pending.
  std::weak_ptr<LiveServerSwitcher> switcher = ref.read(liveServerSwitcherProvider);
  return [switcher] {
    const auto s = switcher.lock();
    return s && s->isSwitchPending();
  };
});

const state::Provider<std::shared_ptr<DeadLocationFailover>> deadLocationFailoverProvider = state::provider(
    [](state::Ref& ref) { return std::make_shared<DeadLocationFailover>(deadLocationFailoverPort(ref.container())); });

}  // namespace qv
