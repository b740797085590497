/*
 * Holds the guest links as values that are read from JSON, written back and extended by copying.
 * Reading drops what is damaged in small pieces: a bad optional field is left empty, and a bad
 * link is skipped. The lowest id is worked out from the stored record and the links together, and
 * equality, hash, JSON and adding all use that result, so they agree even when the record is
 * absent.
 */
#include "locations/guest/guest_link.h"

#include <algorithm>

#include "locations/fetch/subscription_fetch.h"
#include "platform/json/data_class.h"

namespace qv {

namespace {

std::optional<std::int64_t> negativeInteger(const nlohmann::ordered_json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  const auto n = v.get<std::int64_t>();
  return n < 0 ? std::optional<std::int64_t>(n) : std::nullopt;
}

// A number written with a fraction, such as `5.0`, is parsed as floating point and gives none,
// just like a missing key.
std::optional<std::int64_t> integer(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::string> nonEmptyText(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// An unreadable link gives `?`, so the text form never has to fall back on the link itself.
std::string hostOf(const std::string& link) {
  const auto url = parseSubscriptionUrl(link);
  return url ? url->host : std::string("?");
}

}  // namespace

// An empty argument means keep, so an expiry or title that is set cannot be cleared this way.
GuestLink GuestLink::copyWith(std::optional<std::int64_t> expiry, std::optional<std::string> newTitle) const {
  GuestLink out = *this;
  if (expiry) out.expiryTimeMs = expiry;
  if (newTitle) out.title = std::move(newTitle);
  return out;
}

std::size_t GuestLink::hash() const {
  std::size_t seed = hashValue(id);
  for (std::size_t h : {hashValue(link), hashValue(createdAtMs), hashValue(expiryTimeMs), hashValue(title)}) {
    seed = hashCombine(seed, h);
  }
  return seed;
}

std::string GuestLink::toString() const {
  return DataString("GuestLink")
      .field("id", id)
      .field("link", "https://" + hostOf(link) + "/…")
      .field("createdAtMs", createdAtMs)
      .field("expiryTimeMs", expiryTimeMs)
      .field("title", title)
      .str();
}

// Absent fields are left out, not written as null. Unlike the text form, this one carries the full
// link.
nlohmann::ordered_json GuestLink::toJson() const {
  nlohmann::ordered_json out = {{"id", id}, {"link", link}, {"createdAtMs", createdAtMs}};
  if (expiryTimeMs) out["expiryTimeMs"] = *expiryTimeMs;
  if (title) out["title"] = *title;
  return out;
}

std::optional<GuestLink> GuestLink::fromJson(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  auto idIt = value.find("id");
  const auto id = idIt == value.end() ? std::nullopt : negativeInteger(*idIt);
  auto link = nonEmptyText(value, "link");
  const auto created = integer(value, "createdAtMs");
  if (!id || !link || !created) return std::nullopt;
  return GuestLink{*id, std::move(*link), *created, integer(value, "expiryTimeMs"), nonEmptyText(value, "title")};
}

// Compares the computed lowest id, not the raw record. A store with link -2 and no record equals
// one with the same link and record -2, but not one with record -3.
bool GuestLinkStore::operator==(const GuestLinkStore& other) const {
  return lowestGuestId(*this) == lowestGuestId(other) && sessions == other.sessions;
}

// Uses the same two values as the comparison, so equal stores share a hash.
std::size_t GuestLinkStore::hash() const { return hashCombine(hashValue(lowestGuestId(*this)), hashValue(sessions)); }

// Prints the record as stored, so two equal stores can have different texts.
std::string GuestLinkStore::toString() const {
  return DataString("GuestLinkStore").field("sessions", sessions).field("minIdUsed", minIdUsed).str();
}

nlohmann::ordered_json GuestLinkStore::toJson() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : sessions) list.push_back(s.toJson());
  return {{"sessions", std::move(list)}, {"minIdUsed", lowestGuestId(*this)}};
}

std::optional<GuestLinkStore> GuestLinkStore::fromJson(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  auto sessionsIt = value.find("sessions");
  // Once `sessions` is an array, the older form is not tried, even if none of the items is valid.
  if (sessionsIt != value.end() && sessionsIt->is_array()) {
    GuestLinkStore store;
    for (const auto& item : *sessionsIt) {
      if (auto link = GuestLink::fromJson(item)) store.sessions.push_back(std::move(*link));
    }
    if (store.sessions.empty()) return std::nullopt;
    auto minIt = value.find("minIdUsed");
    // A record of zero or above counts as absent, and the lowest id then comes from the links
    // alone.
    if (minIt != value.end()) store.minIdUsed = negativeInteger(*minIt);
    return store;
  }
  // The older single-link form.
  auto link = nonEmptyText(value, "link");
  const auto created = integer(value, "createdAtMs");
  if (!link || !created) return std::nullopt;
  GuestLinkStore store;
  // The record stays unset here. `lowestGuestId` still gives -1 from the link, and that is what
  // the next write stores.
  store.sessions.push_back(GuestLink{-1, std::move(*link), *created, integer(value, "expiryTimeMs"), std::nullopt});
  return store;
}

// Starting at 0 keeps the result from being positive, and the number just below it is unused: -1
// for an empty store, -4 when the lowest is -3.
std::int64_t lowestGuestId(const GuestLinkStore& store) {
  std::int64_t lowest = store.minIdUsed.value_or(0);
  for (const auto& s : store.sessions) lowest = std::min(lowest, s.id);
  return lowest;
}

// The record can only go down. With record -3 and just link -1 left, adding -4 moves it to -4,
// while adding -2 would leave it at -3.
GuestLinkStore addGuestSession(const GuestLinkStore& store, GuestLink link) {
  GuestLinkStore out = store;
  out.minIdUsed = std::min(link.id, lowestGuestId(store));
  out.sessions.push_back(std::move(link));
  return out;
}

}  // namespace qv
