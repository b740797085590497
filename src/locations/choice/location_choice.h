#pragma once
// Which location a connect dials, which one the core may switch to by itself, and the log
// texts that explain a change of location. Pure rules over a subscription's rows; nothing
// here keeps state, waits or fails.
//
//   auto [location, note] = resolveConnectLocation(profile.selectedServer, requested, remembered, rows, subId);
//   if (note) appLogWrite("vpn", *note, AppLogLevel::info);
//
// Locations are compared by name, exactly. A name counts as given only when it is present and
// not empty.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/values/core_tweaks.h"
// categoryExitChangeText lives with the memory that logs it, below this layer.
#include "features/routing/profile/subscription_routing_memory.h"
#include "locations/model/location_entry.h"
#include "probes/readings/location_reading.h"

namespace qv {

struct ConnectLocationChoice {
  std::optional<std::string> location;
  std::optional<std::string> logText;  // present when the location changed and says why
  bool operator==(const ConnectLocationChoice&) const = default;
};

// The rows that are not panel placeholders, in order.
std::vector<LocationEntry> dialableLocationNames(const std::vector<LocationEntry>& rows);
// The first row that is no placeholder and that the core accepts, else the first row; none for
// an empty list.
std::optional<std::string> firstConnectableLocation(const std::vector<LocationEntry>& rows);
// The names of the dialable rows the core accepts, in order.
std::vector<std::string> connectableLocationNames(const std::vector<LocationEntry>& rows);

// The location to switch the subscription to, or none when the selected one stays.
std::optional<std::string> pickLocationFor(const std::vector<LocationEntry>& rows,
                                           const std::optional<std::string>& selected,
                                           const std::optional<std::string>& remembered);

// A requested location that any row bears wins; else the subscription's own pick, explained.
ConnectLocationChoice resolveConnectLocation(const std::optional<std::string>& selected,
                                             const std::optional<std::string>& requested,
                                             const std::optional<std::string>& remembered,
                                             const std::vector<LocationEntry>& rows,
                                             std::optional<std::int64_t> subscriptionId);

std::string locationChoiceLogText(const std::optional<std::string>& selected,
                                  const std::optional<std::string>& remembered, const std::string& chosen,
                                  std::size_t rowCount, std::optional<std::int64_t> subscriptionId);

// The in-core backup of `mainLocation`: never a category exit nor the main location, and,
// unless tunnelled QUIC is blocked, carrying UDP the same way as the main location.
std::optional<std::string> pickBackupLocation(const std::vector<LocationEntry>& rows, const ReadingsMap& readings,
                                              const std::set<std::string>& categoryExits,
                                              const std::string& mainLocation, const std::set<std::string>& avoid,
                                              const CoreTweaks& tweaks);

// The value trimmed when it is a text with something left after trimming, else none.
std::optional<std::string> nonEmptyText(const nlohmann::ordered_json& value);
std::optional<std::string> nonEmptyText(const std::optional<std::string>& value);

}  // namespace qv
