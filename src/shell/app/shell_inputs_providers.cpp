/*
 * Defines the shell's input providers; guest mode is derived from the session, while the others
 * start from fixed values.
 */
#include "shell/app/shell_inputs.h"

namespace qv {

// A session without a value, or with an error, counts as no guest; value() is read only after both
// checks.
const state::Provider<bool> guestModeProvider = state::provider([](state::Ref& ref) {
  const auto& auth = ref.watch(sessionProvider);
  return auth.hasValue() && !auth.hasError() && auth.value().kind() == AuthKind::guest;
});

const state::NotifierProvider<state::StateController<int>> supportUnreadCountInputProvider =
    state::stateProvider([](state::Ref&) { return 0; });

const state::NotifierProvider<state::StateController<bool>> connectionConnectedProvider =
    state::stateProvider([](state::Ref&) { return false; });

const state::AsyncNotifierProvider<DataRootFailedNotifier> dataRootFailedProvider =
    state::asyncNotifierProvider<DataRootFailedNotifier>();

}  // namespace qv
