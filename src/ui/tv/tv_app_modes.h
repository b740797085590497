#pragma once
// The television's per-app VPN choice as read from the routing profile, the line the settings
// list shows for it, and the rows of the per-app screen's application list.

#include <optional>
#include <string>
#include <vector>

#include "features/routing/installed_apps/installed_apps.h"
#include "features/routing/profile/ordered_set.h"
#include "features/routing/profile/routing_profile.h"
#include "features/routing/profile/tv_app_mode.h"
#include "platform/state/state.h"

namespace qv {

class AppL;

// The profile's first "tv-apps" category, or none.
const RoutingCategory* tvAppsCategoryOf(const RoutingProfile& profile);
// Its applications, or the empty set.
OrderedSet<std::string> tvAppIds(const RoutingProfile& profile);
// all for a global profile or one without the category; otherwise by defaultDirect and the
// category's action.
TvAppMode tvAppModeOf(const RoutingProfile& profile);
// What the per-app screen shows: onlySelected while the user chose it and the profile still
// reads as all (nothing checked yet).
TvAppMode displayedTvAppMode(const RoutingProfile& profile, bool onlySelectedChosen);

// "All apps through the VPN", "3 apps skip the VPN", "Only 1 app uses the VPN", with the
// Russian plural forms.
std::string tvAppsSummary(const AppL& texts, const RoutingProfile& profile);

struct TvAppRow {
  std::string id;
  std::string name;
  std::optional<std::vector<std::uint8_t>> icon;
  bool checked = false;
  bool operator==(const TvAppRow&) const = default;
};
// The checked applications first, sorted by name ignoring case (one no longer installed is
// named by its id), then the other installed ones in the platform's order.
std::vector<TvAppRow> tvAppRows(const OrderedSet<std::string>& checked, const std::vector<InstalledApp>& installed);
// The set with the id removed when it is there, else added at the end.
OrderedSet<std::string> toggledTvApp(const OrderedSet<std::string>& ids, const std::string& id);

}  // namespace qv
