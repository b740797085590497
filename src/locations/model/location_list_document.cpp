/*
 * Turns location entries into the compact JSON text of the cache and a parsed document back into a
 * pulled list. Parsing the text is the caller's job, since decoding starts from a JSON value. A
 * decoded list is marked as cached and leaves the user info and title unset.
 */
#include "locations/model/location_list_document.h"

#include "platform/json/json.h"

namespace qv {

namespace {
// The largest distance from the epoch a wall-clock time can have (±100 000 000 days).
constexpr std::int64_t kMaxEpochDistanceMs = 8'640'000'000'000'000;
}  // namespace

std::string encodeLocationListDocument(const std::vector<LocationEntry>& entries, std::int64_t fetchedAtMs) {
  OrderedJson doc = OrderedJson::object();
  doc["schemaVersion"] = kLocationListSchemaVersion;
  doc["fetchedAt"] = fetchedAtMs;
  OrderedJson servers = OrderedJson::array();
  for (const auto& entry : entries) servers.push_back(entry.toJson());
  doc["servers"] = std::move(servers);
  return json::compact(doc);
}

std::optional<PulledLocations> decodeLocationListDocument(const OrderedJson& document) {
  if (!document.is_object()) return std::nullopt;
  const OrderedJson* servers = json::optArray(document, "servers");
  const std::int64_t fetchedAtMs = json::intOr(document, "fetchedAt", 0, json::IntMode::exact);
  // Both bounds still pass: 8640000000000000 is accepted, 8640000000000001 throws. The check comes
  // before the entries are read, so a time out of range fails even a document with an empty list.
  if (fetchedAtMs > kMaxEpochDistanceMs || fetchedAtMs < -kMaxEpochDistanceMs) {
    throw json::JsonRangeError("fetchedAt", "more than 8640000000000000 ms from the epoch");
  }
  std::vector<LocationEntry> entries;
  if (servers != nullptr) {
    for (const auto& item : *servers) {
      // Items that are not objects are skipped: [1, {...}] yields one entry.
      if (item.is_object()) entries.push_back(LocationEntry::fromJson(item));
    }
  }
  if (entries.empty()) return std::nullopt;
  PulledLocations pulled;
  pulled.entries = uniqueLocationNames(std::move(entries));
  pulled.fetchedAt = WallTimeMs(std::chrono::milliseconds(fetchedAtMs));
  pulled.fromCache = true;
  return pulled;
}

}  // namespace qv
