#pragma once
// The owed sign-out mark: set before the service is asked to end the session, removed once
// the device holds no token pair. A mark left at launch means the logout is finished then.

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// None of them fails: a store that cannot be used leaves the mark as it was (read: false).
async::Future<void> markSignOutOwed(state::ProviderContainer& container);
async::Future<void> clearSignOutOwed(state::ProviderContainer& container);
async::Future<bool> isSignOutOwed(state::ProviderContainer& container);

}  // namespace qv
