/*
 * Defines the provider through which failover notices are posted and watched.
 */
#include "connection/failover/failover_notice.h"

namespace qv {

const state::NotifierProvider<FailoverToastNotifier> failoverToastProvider =
    state::notifierProvider<FailoverToastNotifier>();

}  // namespace qv
