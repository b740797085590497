#include "features/support/state/support_state.h"

namespace qv {

const state::AsyncNotifierProvider<SupportUnreadCountNotifier> supportUnreadCountProvider =
    state::asyncNotifierProvider<SupportUnreadCountNotifier>();

const state::NotifierProvider<PendingSupportDiagnosticsNotifier> pendingSupportDiagnosticsProvider =
    state::notifierProvider<PendingSupportDiagnosticsNotifier>();

}  // namespace qv
