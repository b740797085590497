#pragma once
// Choices made from the latest readings without the user: the best location of a list, the
// fastest of some names, and the short list a failover tries. Pure functions over an immutable
// snapshot of the readings; they run on the event loop.
//
//   auto best = chooseBestLocation(entries, readings, current, excluded);   // a name, or none
//   auto next = failoverCandidates(entries, readings, current, tried);      // at most 5, best first

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "locations/model/location_entry.h"
#include "probes/readings/location_reading.h"

namespace qv {

inline constexpr std::size_t kMaxFailoverCandidates = 5;

struct LocationPick {
  std::string name;
  std::int64_t latencyMs = 0;
  bool operator==(const LocationPick&) const = default;
};

// The two capital letters of the flag the name starts with, or none.
std::optional<std::string> flagCountryCode(std::string_view name);

// The fastest of the names by their readings; a reading through the core beats any reading of
// the transport alone, and the earliest name wins a tie. Names under the RU flag are skipped.
std::optional<LocationPick> fastestLocation(const std::vector<std::string>& names, const ReadingsMap& readings);

// The fastest eligible location of the list, or none when none has a usable reading.
std::optional<std::string> chooseBestLocation(const std::vector<LocationEntry>& entries, const ReadingsMap& readings,
                                              const std::optional<std::string>& currentName,
                                              const std::set<std::string>& excluded);

// At most kMaxFailoverCandidates names: the core-measured by ms, then the transport-measured
// by ms, then the unmeasured in list order.
std::vector<std::string> failoverCandidates(const std::vector<LocationEntry>& entries, const ReadingsMap& readings,
                                            const std::optional<std::string>& currentName,
                                            const std::set<std::string>& excluded);

}  // namespace qv
