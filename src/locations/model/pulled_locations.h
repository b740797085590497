#pragma once
// The result of one pull of a subscription's locations, fresh or from the cache.

#include "locations/model/location_entry.h"
#include "locations/model/subscription_user_info.h"
#include "platform/json/data_class.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Wall-clock time in whole milliseconds: holds every time a stored document can name.
using WallTimeMs = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

struct PulledLocations {
  std::vector<LocationEntry> entries;  // never empty, names unique, at most 500
  WallTimeMs fetchedAt{};
  bool fromCache = false;
  std::optional<SubscriptionUserInfo> userinfo;  // none for a cached list
  std::optional<std::string> title;              // none for a cached list
  bool hwidNotSupported = false;

  bool operator==(const PulledLocations&) const = default;
  std::size_t hash() const {
    return hashFields<PulledLocations>(entries, fetchedAt, fromCache, userinfo, title, hwidNotSupported);
  }
  std::string toString() const {
    return DataString("PulledLocations")
        .field("entries", entries)
        .field("fetchedAt", fetchedAt)
        .field("fromCache", fromCache)
        .field("userinfo", userinfo)
        .field("title", title)
        .field("hwidNotSupported", hwidNotSupported)
        .str();
  }
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PulledLocations);
