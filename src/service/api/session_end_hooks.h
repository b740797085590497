#pragma once
// The two hooks through which the service client tells the sign-in state that the session
// ended elsewhere. Their own values do nothing; the root container binds both to the session
// controller. The client reads the current callback at the moment it calls one, never at its
// own construction, so a rebinding reaches it.

#include <functional>

#include "platform/state/state.h"

namespace qv {

using SessionHook = std::function<void()>;

// The service refused the refresh token; the client has already cleared the token pair.
extern const state::Provider<std::function<void()>> onSessionRevokedProvider;
// A 401 arrived while no token pair is stored.
extern const state::Provider<std::function<void()>> onSessionVanishedProvider;

}  // namespace qv
