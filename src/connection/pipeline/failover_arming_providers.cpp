/*
 * Defines the failover providers: an arming notifier, and default connect hooks that hold no
 * functions until overridden.
 */
#include "connection/pipeline/failover_arming.h"

namespace qv {

const state::NotifierProvider<FailoverArmingNotifier> failoverArmingProvider =
    state::notifierProvider<FailoverArmingNotifier>();

const state::Provider<ConnectFailoverHooks> connectFailoverHooksProvider =
    state::provider([](state::Ref&) { return ConnectFailoverHooks{}; });

}  // namespace qv
