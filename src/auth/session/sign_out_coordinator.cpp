/*
 * Builds the wipe steps that need only the user cache and the log files. Each step is a closure
 * that does its work when it is called, not when the coordinator is made.
 */
#include "auth/session/sign_out_coordinator.h"

#include "auth/session/user_profile_cache.h"
#include "shell/log/log_files.h"
#include "shell/settings/app_dirs.h"

namespace qv {

namespace {

async::Future<void> clearUserCache(state::ProviderContainer* c) {
  auto resolving = c->read(userProfileCacheProvider.future());
  std::shared_ptr<UserProfileCache> cache = co_await resolving;
  auto clearing = cache->clear();
  co_await clearing;
}

}  // namespace

SignOutCoordinator baseSignOutCoordinator(state::ProviderContainer& container) {
  SignOutCoordinator coordinator;
  // The closure keeps this bare pointer, so the container must outlive the coordinator and a
  // running step. clearActiveSubscription stays empty here; calling it untested would throw.
  auto* c = &container;
  coordinator.steps[WipeStep::userCache] = [c] { return clearUserCache(c); };
  coordinator.steps[WipeStep::logsAndTemp] = [] { return purgeLogsAndTemp([] { return appSupportDirectory(); }); };
  return coordinator;
}

const state::Provider<std::function<SignOutCoordinator(state::ProviderContainer&)>> signOutCoordinatorProvider =
    state::provider([](state::Ref&) { return SignOutCoordinatorFactory(baseSignOutCoordinator); });

}  // namespace qv
