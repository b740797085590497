#pragma once
// The one holder of the user's routing profile: it loads the stored profile once, publishes
// every change, writes the profile to the settings after every edit and offers the edit
// operations. No screen writes the profile itself.
//
// Every edit waits until the stored profile has been read (`ready`), so that an edit made
// during start-up is built on the stored rules, not on the empty profile, and its write
// cannot race with the stored text.

#include "features/routing/profile/routing_profile.h"
#include "features/routing/profile/subscription_routing_memory.h"
#include "features/routing/profile/tv_app_mode.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class AddDomainResult { added, empty, xrayPrefix };
std::string_view toString(AddDomainResult result);

// Trimmed, with a trailing ".exe" (any letter case) removed: the name a process has here.
std::string normalizeProcessName(std::string_view name);

// A ready-made preset as the notifier installs it: the category it adds, and the id and
// version that link the installed category back to the preset.
struct PresetInstall {
  std::string presetId;
  std::int64_t presetVersion = 1;
  RoutingCategory category;
};

class RoutingProfileNotifier : public state::Notifier<RoutingProfile> {
 public:
  // The new category, or none when the change has nothing to do.
  using CategoryChange = std::function<std::optional<RoutingCategory>(const RoutingCategory&)>;

  RoutingProfile build() override;

  // Completes once, when hydration has finished, whether it read a profile or not.
  async::Future<void> ready() const { return ready_.future(); }
  const SubscriptionRoutingMemory& memory() const { return memory_; }

  // Publishes the profile, with defaultDirect turned off when nothing would be tunnelled.
  void commitRoutingProfile(RoutingProfile profile);
  // Writes the current profile under settings::routingProfile; fails when the settings store does.
  async::Future<void> persistRoutingProfile();

  async::Future<void> updateCategory(std::string categoryId, CategoryChange change);
  async::Future<void> addAppToCategory(std::string categoryId, std::string processName);
  // The apps without that exact name; always a new category, so it writes even when the name
  // was not there.
  async::Future<void> removeAppFromCategory(std::string categoryId, std::string processName);
  // No apps; a category without apps is left as it is.
  async::Future<void> clearCategoryApps(std::string categoryId);
  // The saved names first, then those the category holds now; nothing when it already holds
  // exactly those names.
  async::Future<void> restoreCategoryApps(std::string categoryId, OrderedSet<std::string> savedNames);
  async::Future<void> renameCategory(std::string categoryId, std::string name);
  async::Future<AddDomainResult> addDomainToCategory(std::string categoryId, std::string ruleText);
  // The new category's id.
  async::Future<std::string> createCategory(RuleAction action);
  async::Future<void> deleteCategory(std::string categoryId);
  async::Future<void> setGlobalRouting(bool value);
  async::Future<void> setDefaultDirect(bool value);
  async::Future<void> setTvAppMode(TvAppMode mode, OrderedSet<std::string> appIds);
  // The number of categories removed.
  async::Future<std::size_t> clearAllCategories();
  async::Future<void> replaceRoutingProfile(RoutingProfile profile);

  // ---- ready-made presets; a category is linked to its preset only by presetId ----
  bool isPresetInstalled(std::string_view presetId) const;
  // The presetVersion of the first category, in list order, installed from the preset; none
  // when it has none or no category is.
  std::optional<std::int64_t> installedPresetVersion(std::string_view presetId) const;
  std::optional<std::string> presetCategoryId(std::string_view presetId) const;
  // Appends the preset's category under a new id unless some category already has its id.
  async::Future<void> installPreset(PresetInstall preset);
  // Replaces the installed category's version, domains, apps and action with the preset's;
  // its id, name, presetId and exit stay. Nothing when the preset is not installed.
  async::Future<void> updatePreset(PresetInstall preset);
  // Appends the presets not yet installed, in order, and takes the set's defaultDirect (none:
  // keep the profile's); writes only when something changes.
  async::Future<void> applyPresetBundle(std::optional<bool> defaultDirect, std::vector<PresetInstall> presets);

  // ---- what is remembered per subscription ----
  // The location last used with the subscription, or none (also for no id).
  std::optional<std::string> rememberedLocationFor(std::optional<std::int64_t> subscriptionId) const;
  // Remembers the location for the subscription as its newest entry and makes it the selected
  // location; stores the profile and the memory when they changed.
  async::Future<void> setSelectedLocation(std::string location, std::optional<std::int64_t> subscriptionId);
  // Checks the subscription's remembered category exits against the names its list can connect
  // to: remembers exits that are new, restores remembered ones and drops the ones the list
  // cannot serve. The routing layer sits below the location rules, so the caller passes the
  // list's connectable names (connectableLocationNames).
  async::Future<void> reconcileCategoryExits(std::vector<std::string> connectableNames,
                                             std::optional<std::int64_t> subscriptionId);
  // The location a category leaves through (none: the main location), remembered for the
  // subscription when one is given; the profile is written only when the exit changes.
  async::Future<void> setCategoryExit(std::string categoryId, std::optional<std::string> exit,
                                      std::optional<std::int64_t> subscriptionId);
  // Forgets the locations and category exits remembered by subscription (a sign-out), and
  // stores each map that was not already empty.
  async::Future<void> clearSubscriptionRoutingMemory();
  // Forgets what is remembered for one subscription (forgetSubscriptionRoutingMemory), once
  // the stored memory has been read.
  async::Future<void> forgetSubscription(std::int64_t subscriptionId);

 private:
  async::Future<void> hydrateRoutingProfile();
  async::Future<void> clearRememberedCategoryExits();
  SettingsStoreAccess settingsAccess() const;

  async::Completer<void> ready_;
  bool hydrationStarted_ = false;
  async::Subscription storeWatch_;
  RoutingProfile committed_;
  SubscriptionRoutingMemory memory_;
};

// The category itself when its exit already is `exit` (so that nothing is written), else its
// copy with that exit.
std::optional<RoutingCategory> keepOrSetCategoryExit(const RoutingCategory& category,
                                                     const std::optional<std::string>& exit);

extern const state::NotifierProvider<RoutingProfileNotifier> routingProfileProvider;

}  // namespace qv
