/*
 * Turns the list of sign-out steps into work on this application's own objects. The base
 * coordinator comes first, and its map is then filled with actions that go through the owning
 * provider, remove the keys the settings list gives to the step, or delete files. Nothing is read
 * from the container until a step runs. Steps that finish on the spot return a ready future, so
 * the caller can wait for all of them alike.
 */
#include "auth/session/wipe/sign_out_wipe_steps.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/kill_switch/kill_switch_controller.h"
#include "core/config/plan/core_config_builder.h"
#include "features/account/avatar/avatar_bytes.h"
#include "features/account/avatar/avatar_cache.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "features/support/state/support_draft.h"
#include "features/support/survey/nps_offer.h"
#include "locations/feed/location_feed.h"
#include "locations/sealed_cache/server_cache_key_store.h"
#include "shell/log/best_effort.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/network_plan_settings.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "ui/kit/rich_text/network_image.h"

namespace qv {

namespace {

// The keys are taken by value because the coroutine is suspended between removals, when the
// caller's temporary list is already gone. They are removed one after another, and an empty list
// does nothing.
async::Future<void> removeSettings(state::ProviderContainer* c, std::vector<std::string> keys) {
  auto opening = preferencesFor(*c);
  PrefsStorePtr prefs = co_await opening;
  for (const auto& key : keys) {
    auto removing = prefs->remove(key);
    co_await removing;
  }
}

// The settings-file keys the list gives to the step.
async::Future<void> removeSettingsWipedBy(state::ProviderContainer* c, WipeStep step) {
  return removeSettings(c, settings::fileKeysWipedBy(step));
}

// The keys go first, so that the reload reads the defaults.
async::Future<void> clearNetworkPlan(state::ProviderContainer* c) {
  auto removing = removeSettingsWipedBy(c, WipeStep::networkPlan);
  co_await removing;
  c->invalidate(networkPlanSettingsProvider);
}

async::Future<void> deleteAccountFootprint() {
  const CoreConfigFiles files{[] { return appSupportDirectory(); }};
  // The predicate accepts every name, so no configuration file is spared for still being in use or
  // recent.
  purgeConfigFiles(files, "deauth wipe", [](const std::string&) { return true; });
  return async::makeReady();
}

}  // namespace

// The actions keep a bare pointer to the container, so the coordinator must not be used after the
// container is gone. Steps not assigned here, such as the user cache and the logs, stay as the
// base coordinator has them.
SignOutCoordinator fullSignOutCoordinator(state::ProviderContainer& container) {
  SignOutCoordinator coordinator = baseSignOutCoordinator(container);
  auto* c = &container;
  auto& steps = coordinator.steps;
  // Through the cache itself, which also forgets what it wrote this run.
  steps[WipeStep::subscriptionsCache] = [c] { return c->read(subscriptionsCacheProvider)->clearSubscriptionsCache(); };
  steps[WipeStep::tunnel] = [c] { return c->read(connectionControllerProvider.notifier())->disconnect(); };
  steps[WipeStep::killSwitch] = [c] { return c->read(killSwitchProvider.notifier())->liftKillSwitch(); };
  steps[WipeStep::pushRegistration] = [c] { return removeSettingsWipedBy(c, WipeStep::pushRegistration); };
  steps[WipeStep::accountFootprint] = [] { return deleteAccountFootprint(); };
  steps[WipeStep::pullMemory] = [c] {
    c->read(locationFeedProvider)->clearSubscriptionPullMemory();
    return async::makeReady();
  };
  steps[WipeStep::cacheKey] = [c] { return c->read(serverCacheKeyStoreProvider)->wipeServersCacheKey(); };
  steps[WipeStep::pingCache] = [c] { return removeSettingsWipedBy(c, WipeStep::pingCache); };
  // Drops only the pictures held in memory; the files on disk are a step of their own,
  // avatarFolder.
  steps[WipeStep::avatarImages] = [c] {
    c->invalidate(avatarBytesProvider);
    return async::makeReady();
  };
  steps[WipeStep::avatarFolder] = [] {
    clearAvatarCache();
    return async::makeReady();
  };
  steps[WipeStep::imageCache] = [] {
    clearNetworkImageCaches();
    return async::makeReady();
  };
  steps[WipeStep::surveyCounters] = [c] { return clearNpsPromptCounters(*c); };
  steps[WipeStep::supportDraft] = [c] { return clearSupportDraft(*c); };
  steps[WipeStep::routingMemory] = [c] {
    return c->read(routingProfileProvider.notifier())->clearSubscriptionRoutingMemory();
  };
  steps[WipeStep::localProxy] = [c] { return forgetLocalProxySettings(*c); };
  steps[WipeStep::networkPlan] = [c] { return clearNetworkPlan(c); };
  // Not a step in the map but a separate action, so it can be run without the wipe of the caches.
  coordinator.clearActiveSubscription = [c] {
    return c->read(activeSubscriptionChoiceProvider.notifier())->clearActiveSubscription();
  };
  return coordinator;
}

// Supplies the function and not a finished coordinator, so each container that asks gets actions
// bound to itself.
state::Override signOutCoordinatorOverride() {
  return signOutCoordinatorProvider.overrideWith(
      [](state::Ref&) { return SignOutCoordinatorFactory(fullSignOutCoordinator); });
}

}  // namespace qv
