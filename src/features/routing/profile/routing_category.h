#pragma once
// One category of the user's routing rules: applications, domain and address rules, what
// happens to their traffic and, for tunnelled categories, the location they leave through.

#include "features/routing/profile/optional_patch.h"
#include "features/routing/profile/ordered_set.h"
#include "features/routing/profile/rule_action.h"
#include "platform/json/data_class.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct RoutingCategoryChanges;

struct RoutingCategory {
  std::string id;    // unique within the profile
  std::string name;  // may be empty; screens show a placeholder
  RuleAction action = RuleAction::vpn;
  OrderedSet<std::string> apps;      // process names
  std::vector<std::string> domains;  // rule entries as typed; order kept, repeats allowed
  std::optional<std::string> presetId;
  std::optional<std::int64_t> presetVersion;
  std::optional<std::string> exit;  // location name (vpn only); none = the selected location

  // A new category with the given fields replaced. A given exit is trimmed, and a blank one
  // clears it.
  RoutingCategory copyWith(const RoutingCategoryChanges& changes) const;

  bool operator==(const RoutingCategory&) const = default;
  std::size_t hash() const {
    return hashFields<RoutingCategory>(id, name, action, apps, domains, presetId, presetVersion, exit);
  }
  std::string toString() const;
};

// The fields copyWith replaces; a field left out keeps its value.
struct RoutingCategoryChanges {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<RuleAction> action;
  std::optional<OrderedSet<std::string>> apps;
  std::optional<std::vector<std::string>> domains;
  OptionalPatch<std::string> presetId;
  OptionalPatch<std::int64_t> presetVersion;
  OptionalPatch<std::string> exit;
};

// Special category ids.
inline constexpr std::string_view kTvAppsCategoryId = "tv-apps";
inline constexpr std::string_view kMobileBypassCategoryId = "mobile-bypass";
inline constexpr std::string_view kMigratedDirectCategoryId = "migrated-direct";
inline constexpr std::string_view kMigratedBlockCategoryId = "migrated-block";
// A preset that is never kept: categories installed from it are dropped when read.
inline constexpr std::string_view kRetiredTorrentPresetId = "torrent-direct";

// "cat-" + the epoch milliseconds in base 36 + "-" + a process-wide counter in base 36: the
// time separates runs, the counter ids made within one millisecond.
std::string newCategoryId();

}  // namespace qv

QV_DATA_CLASS_HASH(qv::RoutingCategory);
