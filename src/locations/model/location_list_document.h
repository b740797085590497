#pragma once
// The cached form of a location list: {"schemaVersion": 2, "fetchedAt": ms, "servers": [...]},
// written as compact JSON text.

#include "locations/model/location_entry.h"
#include "locations/model/pulled_locations.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr int kLocationListSchemaVersion = 2;

std::string encodeLocationListDocument(const std::vector<LocationEntry>& entries, std::int64_t fetchedAtMs);

// Nothing for a value that is not an object or holds no entry. Throws json::JsonTypeError for
// a "servers" or "fetchedAt" of the wrong type (or a wrongly typed entry inside), and
// json::JsonRangeError for a "fetchedAt" more than 8.64e15 ms from the epoch.
std::optional<PulledLocations> decodeLocationListDocument(const OrderedJson& document);

}  // namespace qv
