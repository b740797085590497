#pragma once
// What the root and the tab shell read from areas that publish it later: guest mode, the
// support unread count, whether the connection is up, whether the protected data folder
// failed, and whether a helper service answers. Each is a provider of its own that the
// owning area binds when it lands; the values here are what this platform has until then.

#include "platform/state/state.h"
#include "auth/session/session_controller.h"

namespace qv {

// On while the session is a guest session (it then holds the guest links).
extern const state::Provider<bool> guestModeProvider;

// Unread support messages; 0 while the count has no value.
extern const state::NotifierProvider<state::StateController<int>> supportUnreadCountInputProvider;

// True exactly while the connection's phase is connected.
extern const state::NotifierProvider<state::StateController<bool>> connectionConnectedProvider;

// Whether the protected data folder could not be prepared. No check reports it yet, so it is
// false, also after it is invalidated.
class DataRootFailedNotifier : public state::AsyncNotifier<bool> {
 public:
  async::Future<bool> build() override { return async::makeReady(false); }
};
extern const state::AsyncNotifierProvider<DataRootFailedNotifier> dataRootFailedProvider;

// No privileged helper answers on this platform.
// Kept inline here: the connection and settings modules below the shell read it, and defining
// it in the shell's module would make their dependency on it circular.
inline const auto helperServiceSupportedProvider = state::provider([](state::Ref&) { return false; });

}  // namespace qv
