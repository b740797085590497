/*
 * Supplies the viewer's two inputs: a tunnel status that starts out disconnected, and a signed-in
 * flag that is false while the session has no value.
 */
#include "shell/log_viewer/tech_log_links.h"

namespace qv {

const state::NotifierProvider<state::StateController<VpnStatus>> techLogVpnStatusProvider =
    state::stateProvider([](state::Ref&) { return kDisconnectedStatus; });

const state::Provider<bool> techLogSignedInProvider = state::provider([](state::Ref& ref) {
  const auto& auth = ref.watch(sessionProvider);
  return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
});

}  // namespace qv
