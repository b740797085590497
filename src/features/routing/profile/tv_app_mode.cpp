/*
 * Edits a copy of the profile's category list and hands it to copyWith, so the profile passed in
 * stays as it was.
 */
#include "features/routing/profile/tv_app_mode.h"

namespace qv {

RoutingProfile applyTvAppMode(const RoutingProfile& profile, TvAppMode mode, const OrderedSet<std::string>& appIds) {
  // Mode all shares vpn with onlySelected; the two differ through defaultDirect below.
  const RuleAction action = mode == TvAppMode::bypassSelected ? RuleAction::direct : RuleAction::vpn;
  std::vector<RoutingCategory> categories = profile.categories;
  bool replaced = false;
  for (auto& category : categories) {
    if (category.id != kTvAppsCategoryId) continue;
    // No break follows, so a duplicate of the category is updated as well.
    category = category.copyWith({.action = action, .apps = appIds});
    replaced = true;
  }
  if (!replaced) {
    categories.push_back(
        RoutingCategory{std::string(kTvAppsCategoryId), std::string(kTvAppsCategoryName), action, appIds, {}});
  }
  return profile.copyWith({.categories = std::move(categories), .global = false,
                           .defaultDirect = mode == TvAppMode::onlySelected});
}

}  // namespace qv
