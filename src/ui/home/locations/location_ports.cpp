#include "ui/home/locations/location_ports.h"

#include "connection/controller/connection_controller.h"
#include "core/config/plan/location_voucher.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"

namespace qv {

async::Future<void> rememberSelectedLocation(state::ProviderContainer& container, std::string name) {
  const auto current = container.read(currentSubscriptionProvider);
  auto routing = container.read(routingProfileProvider.notifier());
  std::optional<std::int64_t> id;
  if (current) id = current->id;
  auto remembered = routing->setSelectedLocation(std::move(name), id);
  co_await remembered;
}

VpnStatus watchControllerStatus(state::Ref& ref) { return ref.watch(connectionControllerProvider); }

int VouchRevisionNotifier::build() {
  auto verdicts = processLocationVoucher()->verdicts();
  auto alive = aliveHandle();
  auto stop = verdicts->onRefusal([this, alive](int refusals) {
    if (alive) setState(refusals);
  });
  ref().onDispose([verdicts, stop] { stop(); });
  return verdicts->refusals();
}

}  // namespace qv
