#pragma once
// What the home's location widgets read and ask beyond the feed and the readings, each behind
// one provider so that the application binds the owner that serves it:
//
//   homeSelectLocationProvider   the connection controller's selectLocation (remembered while
//                                idle, a live switch after its debounce while connected); until
//                                the controller offers it, the location is remembered for the
//                                current subscription through the routing profile.
//   homeBackupLegLocationProvider the backup location carrying the traffic, or none; bound to
//                                the failover watcher's notifier.
//   homeVpnStatusProvider        the controller's published status.
//   networkKindProvider          the kind of network; unknown, as nothing tells it yet.
//   vouchRevisionProvider        changes whenever the core refuses another location.

#include <functional>
#include <optional>
#include <string>

#include "connection/errors/connect_source.h"
#include "connection/errors/vpn_status.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "ui/home/locations/location_rules.h"

namespace qv {

using SelectLocation = std::function<async::Future<void>(std::string name, ConnectSource source)>;

// Remembers the location for the current subscription (the idle half of selectLocation).
async::Future<void> rememberSelectedLocation(state::ProviderContainer& container, std::string name);

inline const auto homeSelectLocationProvider = state::provider([](state::Ref& ref) -> SelectLocation {
  return [&container = ref.container()](std::string name, ConnectSource) {
    return rememberSelectedLocation(container, std::move(name));
  };
});

inline const auto homeBackupLegLocationProvider =
    state::stateProvider([](state::Ref&) { return std::optional<std::string>(); });

VpnStatus watchControllerStatus(state::Ref& ref);
inline const auto homeVpnStatusProvider = state::provider([](state::Ref& ref) { return watchControllerStatus(ref); });

inline const auto networkKindProvider = state::stateProvider([](state::Ref&) { return NetworkKind::unknown; });

// The number of locations the core has refused in this run; it listens to the verdicts only
// while something watches it.
class VouchRevisionNotifier : public state::Notifier<int> {
 public:
  int build() override;
};
inline const auto vouchRevisionProvider = state::notifierProvider<VouchRevisionNotifier>().autoDispose();

}  // namespace qv
