#pragma once
// What the root and the tab shell read from areas that publish it later: guest mode, the
// support unread count, whether the connection is up, whether the protected data folder
// failed, and whether a helper service answers. Each is a provider of its own that the
// owning area binds when it lands; the values here are what this platform has until then.

#include "platform/state/state.h"
#include "auth/session/session_controller.h"

namespace qv {

// On while the session is a guest session (it then holds the guest links).
inline const auto guestModeProvider = state::provider([](state::Ref& ref) {
  const auto& auth = ref.watch(sessionProvider);
  return auth.hasValue() && !auth.hasError() && auth.value().kind() == AuthKind::guest;
});

// Unread support messages; 0 while the count has no value.
inline const auto supportUnreadCountInputProvider = state::stateProvider([](state::Ref&) { return 0; });

// True exactly while the connection's phase is connected.
inline const auto connectionConnectedProvider = state::stateProvider([](state::Ref&) { return false; });

// Whether the protected data folder could not be prepared. No check reports it yet, so it is
// false, also after it is invalidated.
class DataRootFailedNotifier : public state::AsyncNotifier<bool> {
 public:
  async::Future<bool> build() override { return async::makeReady(false); }
};
inline const auto dataRootFailedProvider = state::asyncNotifierProvider<DataRootFailedNotifier>();

// No privileged helper answers on this platform.
inline const auto helperServiceSupportedProvider = state::provider([](state::Ref&) { return false; });

}  // namespace qv
