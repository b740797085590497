#pragma once
// The TV interface's per-application VPN choice, kept in the routing profile as the category
// "tv-apps". The TV screens own the choice; the routing store applies it.

#include "features/routing/profile/ordered_set.h"
#include "features/routing/profile/routing_profile.h"

#include <string>
#include <string_view>

namespace qv {

enum class TvAppMode { all, bypassSelected, onlySelected };

constexpr std::string_view toString(TvAppMode mode) {
  switch (mode) {
    case TvAppMode::all: return "all";
    case TvAppMode::bypassSelected: return "bypassSelected";
    case TvAppMode::onlySelected: return "onlySelected";
  }
  return "all";
}

inline constexpr std::string_view kTvAppsCategoryName = "Android TV";

// The profile with the "tv-apps" category set to the mode's action (direct to bypass the
// chosen apps, vpn otherwise) and the ids, in its place or appended; global off, and
// defaultDirect on exactly for onlySelected.
RoutingProfile applyTvAppMode(const RoutingProfile& profile, TvAppMode mode, const OrderedSet<std::string>& appIds);

}  // namespace qv
