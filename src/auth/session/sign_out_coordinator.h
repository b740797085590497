#pragma once
// What a wipe of the previous account's traces reaches in the rest of the application, one
// function per step. A fresh coordinator is made for every wipe from the container, so each
// step finds the services as they are at that moment. The session controller runs the steps
// in the order of WipeStep and decides which ones a wipe takes.

#include <functional>
#include <map>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/settings/wipe_step.h"

namespace qv {

using WipeAction = std::function<async::Future<void>()>;

struct SignOutCoordinator {
  std::map<WipeStep, WipeAction> steps;
  // Clears the active subscription choice (a sign-in that ends guest mode).
  WipeAction clearActiveSubscription;
};

using SignOutCoordinatorFactory = std::function<SignOutCoordinator(state::ProviderContainer&)>;

// The steps the sign-in area reaches on its own: the user cache and the logs. Start-up binds
// the full set (signOutCoordinatorOverride of auth/session/wipe).
SignOutCoordinator baseSignOutCoordinator(state::ProviderContainer& container);

extern const state::Provider<std::function<SignOutCoordinator(state::ProviderContainer&)>> signOutCoordinatorProvider;

}  // namespace qv
