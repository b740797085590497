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

extern const state::Provider<SelectLocation> homeSelectLocationProvider;

extern const state::NotifierProvider<state::StateController<std::optional<std::string>>> homeBackupLegLocationProvider;

VpnStatus watchControllerStatus(state::Ref& ref);
extern const state::Provider<VpnStatus> homeVpnStatusProvider;

extern const state::NotifierProvider<state::StateController<NetworkKind>> networkKindProvider;

// The number of locations the core has refused in this run; it listens to the verdicts only
// while something watches it.
class VouchRevisionNotifier : public state::Notifier<int> {
 public:
  int build() override;
};
extern const state::NotifierProvider<VouchRevisionNotifier> vouchRevisionProvider;

}  // namespace qv
