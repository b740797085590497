#pragma once
// The wipe's steps as this application binds them: the connection, the kill switch, the
// core's files, the location feed and its cache key, the settings of the account's areas.
// Which stored keys a step clears is the settings list's to say (its sign-out column); a step
// that only removes keys takes them from there. Start-up binds them
// (signOutCoordinatorOverride); tests make one from their container.

#include "auth/session/sign_out_coordinator.h"
#include "platform/state/state.h"

namespace qv {

SignOutCoordinator fullSignOutCoordinator(state::ProviderContainer& container);

state::Override signOutCoordinatorOverride();

}  // namespace qv
