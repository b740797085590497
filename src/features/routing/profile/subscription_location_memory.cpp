// The routing profile's side of the per-subscription memory: the selected location and the
// category exits that follow the user from one subscription to another.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "features/routing/profile/routing_profile_notifier.h"
#include "shell/log/app_log.h"

namespace qv {

// Answers from the map in memory, not from the store, so it can know more subscriptions than the
// stored cap. The name is copied out because the pointer belongs to the map.
std::optional<std::string> RoutingProfileNotifier::rememberedLocationFor(
    std::optional<std::int64_t> subscriptionId) const {
  if (!subscriptionId) return std::nullopt;
  const auto* name = memory_.locations.find(*subscriptionId);
  if (name == nullptr) return std::nullopt;
  return *name;
}

// The arguments are taken by value because the coroutine still reads them after it has been
// suspended.
async::Future<void> RoutingProfileNotifier::setSelectedLocation(std::string location,
                                                                std::optional<std::int64_t> subscriptionId) {
  // Taken before the first wait: the notifier can go away during any co_await, so the handle is
  // checked before members are touched again.
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return;
  // The memory and the selection are judged separately. Picking the already selected location
  // under a new subscription writes the memory alone.
  const bool changed = memory_.rememberLocation(subscriptionId, location);
  if (state().selectedServer != location) {
    commitRoutingProfile(state().copyWith({.selectedServer = location}));
    auto persisting = persistRoutingProfile();
    co_await persisting;
    if (!alive) co_return;
  }
  if (changed) {
    auto save = memory_.saveSelectedLocationBySubscription(settingsAccess());
    co_await save;
  }
}

async::Future<void> RoutingProfileNotifier::reconcileCategoryExits(std::vector<std::string> connectableNames,
                                                                   std::optional<std::int64_t> subscriptionId) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive || !subscriptionId) co_return;
  const std::set<std::string> connectable(connectableNames.begin(), connectableNames.end());
  // This pointer leads into the map and is used up before rememberCategoryExits below, which
  // erases and re-adds the entry it points to.
  const auto* remembered = memory_.categoryExitsFor(*subscriptionId);
  const auto result = categoryExitChanges(state().categories, connectable, remembered ? *remembered : CategoryExitMap{});
  if (!result) co_return;
  // A category is never in both additions and changes, since an addition records an exit that
  // stays as it is.
  if (!result->additions.empty()) {
    memory_.rememberCategoryExits(*subscriptionId, result->additions);
    auto save = memory_.saveCategoryExitsBySubscription(settingsAccess());
    co_await save;
    if (!alive) co_return;
  }
  if (result->changes.empty()) co_return;
  std::string joined;
  for (const auto& [category, exit] : result->changes) {
    if (!joined.empty()) joined += ", ";
    joined += categoryExitChangeText(category, exit);
  }
  appLogWrite("vpn-routing", fmt::format("subscription {}: category locations {}", *subscriptionId, joined),
              AppLogLevel::info);
  // The categories are read again after the save, so the changes land on the current list and an
  // id that has since left it is passed over.
  auto categories = state().categories;
  for (auto& category : categories) {
    // A found pointer may hold an empty optional, which sets the category to the main location; a
    // null pointer means no change.
    if (const auto* exit = result->changes.find(category.id)) category = category.copyWith({.exit = *exit});
  }
  commitRoutingProfile(state().copyWith({.categories = std::move(categories)}));
  auto persisting = persistRoutingProfile();
  co_await persisting;
}

std::optional<RoutingCategory> keepOrSetCategoryExit(const RoutingCategory& category,
                                                     const std::optional<std::string>& exit) {
  if (category.exit == exit) return category;
  return category.copyWith({.exit = exit});
}

async::Future<void> RoutingProfileNotifier::setCategoryExit(std::string categoryId, std::optional<std::string> exit,
                                                           std::optional<std::int64_t> subscriptionId) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return;
  // This reference into the state is not used after the next co_await, when the state may have
  // been replaced.
  const auto& categories = state().categories;
  // An unknown category id must not enter the memory, where no category would ever use it.
  const bool exists = std::any_of(categories.begin(), categories.end(),
                                  [&](const RoutingCategory& category) { return category.id == categoryId; });
  if (subscriptionId && exists) {
    // "" remembers that this subscription chose the main location for the category.
    const std::string wanted = exit.value_or("");
    const auto* remembered = memory_.categoryExitsFor(*subscriptionId);
    const std::string* old = remembered ? remembered->find(categoryId) : nullptr;
    // No entry differs from an entry of "", so a first pick of the main location is recorded too.
    if (old == nullptr || *old != wanted) {
      CategoryExitMap update;
      update.assign(categoryId, wanted);
      memory_.rememberCategoryExits(*subscriptionId, update);
      auto save = memory_.saveCategoryExitsBySubscription(settingsAccess());
      co_await save;
      if (!alive) co_return;
    }
  }
  // The same category back means no change, so the notifier writes nothing.
  auto edit = updateCategory(std::move(categoryId), [exit](const RoutingCategory& category) -> std::optional<RoutingCategory> {
    auto next = keepOrSetCategoryExit(category, exit);
    if (next && *next == category) return std::nullopt;
    return next;
  });
  co_await edit;
}

}  // namespace qv
