#pragma once
// What a wipe of the previous account's traces reaches in the rest of the application, one
// function per step. A fresh coordinator is made for every wipe from the container, so each
// step finds the services as they are at that moment. The session controller runs the steps
// in the order of WipeStep and decides which ones a wipe takes.

#include <functional>
#include <map>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

enum class WipeStep {
  avatarImages,        // the in-memory avatar pictures
  userCache,           // the cached user
  subscriptionsCache,  // the offline subscription list and its confirmation time
  tunnel,              // the connection controller's disconnect
  logsAndTemp,         // the logs and the application's temporary files
  killSwitch,          // lifting the kill switch (beside the rest, at most 2 s)
  pushRegistration,    // forgetting the push token (beside the rest)
  accountFootprint,    // every file of the core's "configs" folder
  pullMemory,          // the location feed's memory of its pulls
  cacheKey,            // the sealed location caches' key
  pingCache,           // the saved latency readings
  avatarFolder,        // the profile photos on disk
  surveyCounters,      // the satisfaction survey's counters
  supportDraft,        // the unsent support message
  routingMemory,       // remembered locations and category exits by subscription
  localProxy,          // the local proxy settings, credentials included
  networkPlan,         // the network plan settings
};

const char* toString(WipeStep step);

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
