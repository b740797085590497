/*
 * Wires the home's location widgets to the state that serves them. Choosing a location here stores
 * it in the routing profile for the current subscription; the status port passes on the
 * controller's status, and the revision follows the voucher's refusals.
 */
#include "ui/home/locations/location_ports.h"

#include "connection/controller/connection_controller.h"
#include "core/config/plan/location_voucher.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"

namespace qv {

// With no current subscription the id stays empty and the name is passed on without one. The
// container is used only before the wait.
async::Future<void> rememberSelectedLocation(state::ProviderContainer& container, std::string name) {
  const auto current = container.read(currentSubscriptionProvider);
  auto routing = container.read(routingProfileProvider.notifier());
  std::optional<std::int64_t> id;
  if (current) id = current->id;
  auto remembered = routing->setSelectedLocation(std::move(name), id);
  co_await remembered;
}

VpnStatus watchControllerStatus(state::Ref& ref) { return ref.watch(connectionControllerProvider); }

// Subscribes, then returns the count so far as the first state. The alive handle drops a callback
// that comes too late, and disposal ends the subscription.
int VouchRevisionNotifier::build() {
  auto verdicts = processLocationVoucher()->verdicts();
  auto alive = aliveHandle();
  auto stop = verdicts->onRefusal([this, alive](int refusals) {
    if (alive) setState(refusals);
  });
  ref().onDispose([verdicts, stop] { stop(); });
  return verdicts->refusals();
}

const state::Provider<SelectLocation> homeSelectLocationProvider =
    state::provider([](state::Ref& ref) -> SelectLocation {
  // The source argument is ignored. The container is held by reference, so the returned function
  // must not outlive it.
  return [&container = ref.container()](std::string name, ConnectSource) {
    return rememberSelectedLocation(container, std::move(name));
  };
});

const state::NotifierProvider<state::StateController<std::optional<std::string>>> homeBackupLegLocationProvider =
    state::stateProvider([](state::Ref&) { return std::optional<std::string>(); });

const state::Provider<VpnStatus> homeVpnStatusProvider =
    state::provider([](state::Ref& ref) { return watchControllerStatus(ref); });

const state::NotifierProvider<state::StateController<NetworkKind>> networkKindProvider =
    state::stateProvider([](state::Ref&) { return NetworkKind::unknown; });

const state::NotifierProvider<VouchRevisionNotifier> vouchRevisionProvider =
    state::notifierProvider<VouchRevisionNotifier>().autoDispose();

}  // namespace qv
