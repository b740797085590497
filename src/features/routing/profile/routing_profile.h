#pragma once
// The user's complete routing rules. Immutable: every edit builds a new profile.

#include "features/routing/profile/optional_patch.h"
#include "features/routing/profile/routing_category.h"
#include "platform/json/data_class.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct RoutingProfileChanges;

struct RoutingProfile {
  std::vector<RoutingCategory> categories;  // display and evaluation order
  std::optional<std::string> selectedServer;  // the main exit's location name
  bool global = false;         // everything through the tunnel; categories kept but ignored
  bool defaultDirect = false;  // what no category matches goes direct

  RoutingProfile copyWith(const RoutingProfileChanges& changes) const;

  bool operator==(const RoutingProfile&) const = default;
  std::size_t hash() const { return hashFields<RoutingProfile>(categories, selectedServer, global, defaultDirect); }
  std::string toString() const;
};

// The fields copyWith replaces; a field left out keeps its value.
struct RoutingProfileChanges {
  std::optional<std::vector<RoutingCategory>> categories;
  OptionalPatch<std::string> selectedServer;
  std::optional<bool> global;
  std::optional<bool> defaultDirect;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::RoutingProfile);
