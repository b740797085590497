#pragma once
// What the routing profile remembers per subscription: the location chosen last and the exit
// chosen for each category, kept in the settings so that they follow a subscription switch.

#include "features/routing/profile/ordered_map.h"
#include "platform/async/future.h"
#include "platform/prefs/prefs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "features/routing/profile/routing_category.h"
#include "shell/settings/settings_list.h"

namespace qv {

// How one of the two maps is kept in the settings.
struct PerSubscriptionStore {
  std::string_view key;
  std::size_t cap;  // subscriptions written at most (the newest)
  std::string_view label;
};

inline constexpr PerSubscriptionStore kSelectedLocationStore{settings::selectedLocationBySub.key, 32,
                                                             "per-subscription location memory"};
inline constexpr PerSubscriptionStore kCategoryExitsStore{settings::categoryExitsBySub.key, 32,
                                                          "per-subscription category locations"};

// Category id → exit location name; "" means the category was set to the main location.
using CategoryExitMap = OrderedMap<std::string, std::string>;
using SubscriptionLocationMap = OrderedMap<std::int64_t, std::string>;
using SubscriptionCategoryExitMap = OrderedMap<std::int64_t, CategoryExitMap>;

// Hands out the settings store; throws when there is none.
using SettingsStoreAccess = std::function<std::shared_ptr<prefs::PrefsStore>()>;

class SubscriptionRoutingMemory {
 public:
  SubscriptionLocationMap locations;
  SubscriptionCategoryExitMap categoryExits;

  // The stored maps; an absent, unreadable or malformed value is logged (when unreadable) and
  // read as empty. Never throws.
  static SubscriptionLocationMap readSelectedLocations(const SettingsStoreAccess& settings);
  static SubscriptionCategoryExitMap readCategoryExits(const SettingsStoreAccess& settings);

  // Write the newest entries that are worth keeping (at most the store's cap), or remove the
  // key when none is. Failures are logged, never passed on.
  async::Future<void> saveSelectedLocationBySubscription(const SettingsStoreAccess& settings) const;
  async::Future<void> saveCategoryExitsBySubscription(const SettingsStoreAccess& settings) const;

  // Remembers the name for the subscription, which becomes the newest entry even when the
  // name stays; an empty name forgets it. True when the remembered value changed.
  bool rememberLocation(std::optional<std::int64_t> subscriptionId, const std::string& name);
  const CategoryExitMap* categoryExitsFor(std::int64_t subscriptionId) const;
  // The subscription's exits with the updates laid over them, as its newest entry.
  void rememberCategoryExits(std::int64_t subscriptionId, const CategoryExitMap& updates);
  // Removes the category from every subscription's exits; true when any entry went.
  bool forgetCategoryExits(std::string_view categoryId);
  // Whether any subscription remembers an exit.
  bool hasCategoryExits() const;
  // Forgets the subscription's category exits and its location (a removed guest link); each
  // map is stored again only when it held the id.
  async::Future<void> forgetSubscriptionRoutingMemory(std::int64_t subscriptionId, SettingsStoreAccess settings);
};

// What a subscription's location list does to the categories' exits: the exits to remember for
// it and the exits to set in the profile (none: follow the main location). None when the list
// has no connectable location, so nothing can be judged.
struct CategoryExitChanges {
  CategoryExitMap additions;
  OrderedMap<std::string, std::optional<std::string>> changes;
};
// "<category id>→\"<location>\"", or "<category id>→main" when the category follows the main
// location.
std::string categoryExitChangeText(std::string_view categoryId, const std::optional<std::string>& location);

std::optional<CategoryExitChanges> categoryExitChanges(const std::vector<RoutingCategory>& categories,
                                                       const std::set<std::string>& connectableNames,
                                                       const CategoryExitMap& remembered);

}  // namespace qv
