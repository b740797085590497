/*
 * Turns two ordered maps keyed by subscription id into JSON objects in the settings store and
 * back, and works out how a list of reachable locations moves the categories' exits. One reading
 * and one writing template serve both maps, given a store description and small functions to
 * decode, filter and encode. The order of a map is its age: remembering puts an entry last, and a
 * write over the cap drops entries from the front. Remembering changes memory alone and leaves the
 * save to the caller, while forgetting a subscription saves by itself.
 */
#include "features/routing/profile/subscription_routing_memory.h"

#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

#include <charconv>
#include <optional>
#include <vector>

namespace qv {

using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kMemoryLogTag = "vpn-routing";

// A subscription id as the stored object writes it: decimal, optionally negative.
std::optional<std::int64_t> parseSubscriptionId(std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::int64_t id = 0;
  const auto* end = key.data() + key.size();
  const auto [ptr, error] = std::from_chars(key.data(), end, id);
  // The whole key must be used up: "12x" stops at x and is refused, and a number too large for 64
  // bits gives an error.
  if (error != std::errc() || ptr != end) return std::nullopt;
  return id;
}

// A decoder that returns nothing skips that one entry, while an exception anywhere gives up the
// whole map.
template <class V, class Decode>
OrderedMap<std::int64_t, V> readPerSubscriptionMap(const PerSubscriptionStore& store, const SettingsStoreAccess& settings,
                                                   Decode decode) {
  OrderedMap<std::int64_t, V> out;
  try {
    const auto text = settings()->getString(store.key);
    if (!text || text->empty()) return out;
    const OrderedJson decoded = json::parseOrdered(*text);
    if (!decoded.is_object()) return out;
    for (const auto& [key, value] : decoded.items()) {
      const auto id = parseSubscriptionId(key);
      if (!id) continue;
      auto item = decode(value);
      if (item) out.assign(*id, std::move(*item));
    }
  } catch (const std::exception& error) {
    appLogWrite(kMemoryLogTag, std::string(store.label) + " unreadable: " + error.what(), AppLogLevel::warning);
    // Returns a fresh empty map, so entries read before the failure are not handed out as if they
    // were complete.
    return {};
  }
  return out;
}

// A coroutine that takes everything by value, since the save methods return its future at once and
// their temporaries are gone before it finishes.
template <class V, class Keep, class Encode>
async::Future<void> writePerSubscriptionMap(PerSubscriptionStore store, SettingsStoreAccess settings,
                                            std::vector<std::pair<std::int64_t, V>> entries, Keep keep, Encode encode) {
  std::string failure;
  try {
    // These pointers lead into entries, which the coroutine owns and does not change, so they stay
    // valid across the waits.
    std::vector<const std::pair<std::int64_t, V>*> kept;
    for (const auto& entry : entries) {
      if (keep(entry.second)) kept.push_back(&entry);
    }
    // Fetched inside the try because the access throws when there is no store; that too ends as a
    // log line.
    auto prefs = settings();
    bool stored = false;
    if (kept.empty()) {
      auto removal = prefs->remove(store.key);
      stored = co_await removal;
    } else {
      // The filter has already run, so empty entries do not use up the cap. With 40 kept and a cap
      // of 32, skip is 8; with 5 kept it is 0, and the test avoids an unsigned underflow.
      const std::size_t skip = kept.size() > store.cap ? kept.size() - store.cap : 0;
      OrderedJson object = OrderedJson::object();
      for (std::size_t i = skip; i < kept.size(); ++i) object[std::to_string(kept[i]->first)] = encode(kept[i]->second);
      auto write = prefs->setString(store.key, json::compact(object));
      stored = co_await write;
    }
    // A refused write is turned into an exception so that it takes the same path to the log as a
    // thrown one.
    if (!stored) throw RoutingSettingsWriteError(store.key);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    appLogWrite(kMemoryLogTag, std::string(store.label) + " write failed: " + failure, AppLogLevel::warning);
  }
}

// Copies the map, so changes made while a write is waiting do not reach that write.
template <class K, class V>
std::vector<std::pair<K, V>> entriesOf(const OrderedMap<K, V>& map) {
  return {map.begin(), map.end()};
}

}  // namespace

SubscriptionLocationMap SubscriptionRoutingMemory::readSelectedLocations(const SettingsStoreAccess& settings) {
  return readPerSubscriptionMap<std::string>(kSelectedLocationStore, settings,
                                             [](const OrderedJson& value) -> std::optional<std::string> {
                                               if (value.is_null()) return std::nullopt;
                                               std::string name(text::trim(jsonValueText(value)));
                                               // A blank name counts as no memory, matching the
                                               // filter used when writing.
                                               if (name.empty()) return std::nullopt;
                                               return name;
                                             });
}

SubscriptionCategoryExitMap SubscriptionRoutingMemory::readCategoryExits(const SettingsStoreAccess& settings) {
  return readPerSubscriptionMap<CategoryExitMap>(
      kCategoryExitsStore, settings, [](const OrderedJson& value) -> std::optional<CategoryExitMap> {
        if (!value.is_object()) return std::nullopt;
        CategoryExitMap exits;
        for (const auto& [categoryId, exit] : value.items()) {
          // An empty text is kept here, unlike for locations, because it stands for the main
          // location. A value that is not a string is skipped without losing the others.
          if (exit.is_string()) exits.assign(categoryId, std::string(text::trim(exit.get_ref<const std::string&>())));
        }
        return exits;
      });
}

// Not a coroutine itself: the entries are copied during the call, and the returned future does not
// use this object.
async::Future<void> SubscriptionRoutingMemory::saveSelectedLocationBySubscription(const SettingsStoreAccess& settings) const {
  return writePerSubscriptionMap<std::string>(
      kSelectedLocationStore, settings, entriesOf(locations),
      [](const std::string& name) { return !text::trim(name).empty(); },
      [](const std::string& name) { return OrderedJson(name); });
}

async::Future<void> SubscriptionRoutingMemory::saveCategoryExitsBySubscription(const SettingsStoreAccess& settings) const {
  // The filter looks at the number of categories, not at their exits, so {"stream":""} is still
  // written.
  return writePerSubscriptionMap<CategoryExitMap>(
      kCategoryExitsStore, settings, entriesOf(categoryExits), [](const CategoryExitMap& exits) { return !exits.empty(); },
      [](const CategoryExitMap& exits) {
        OrderedJson object = OrderedJson::object();
        for (const auto& [categoryId, exit] : exits) object[categoryId] = exit;
        return object;
      });
}

// Rebuilds the map in its own order, so no subscription changes its age. One that loses its last
// exit stays in memory with an empty map, which the next write leaves out.
bool SubscriptionRoutingMemory::forgetCategoryExits(std::string_view categoryId) {
  SubscriptionCategoryExitMap updated;
  bool removed = false;
  for (const auto& [subscription, exits] : categoryExits) {
    CategoryExitMap copy = exits;
    // The erase stands on the left of the || so that it runs for every subscription; the other way
    // round, it would stop after the first hit.
    removed = copy.erase(std::string(categoryId)) || removed;
    updated.assign(subscription, std::move(copy));
  }
  categoryExits = std::move(updated);
  return removed;
}

// Looks inside each entry, since a subscription can be present with an empty map.
bool SubscriptionRoutingMemory::hasCategoryExits() const {
  for (const auto& [subscription, exits] : categoryExits) {
    if (!exits.empty()) return true;
  }
  return false;
}

// Works on the members again after the first wait, so this object must outlive the returned
// future.
async::Future<void> SubscriptionRoutingMemory::forgetSubscriptionRoutingMemory(std::int64_t subscriptionId,
                                                                              SettingsStoreAccess settings) {
  if (categoryExits.erase(subscriptionId)) {
    auto saving = saveCategoryExitsBySubscription(settings);
    co_await saving;
  }
  if (locations.erase(subscriptionId)) {
    auto saving = saveSelectedLocationBySubscription(settings);
    co_await saving;
  }
}

bool SubscriptionRoutingMemory::rememberLocation(std::optional<std::int64_t> subscriptionId, const std::string& name) {
  if (!subscriptionId) return false;
  const auto* old = locations.find(*subscriptionId);
  if (name.empty()) return locations.erase(*subscriptionId);
  // Compared before the erase below, which removes the value that old points to.
  const bool changed = old == nullptr || *old != name;
  // Erasing first makes the name go in again at the end: 7, 8 becomes 8, 7 when 7 is remembered
  // again.
  locations.erase(*subscriptionId);
  locations.assign(*subscriptionId, name);
  return changed;
}

const CategoryExitMap* SubscriptionRoutingMemory::categoryExitsFor(std::int64_t subscriptionId) const {
  return categoryExits.find(subscriptionId);
}

void SubscriptionRoutingMemory::rememberCategoryExits(std::int64_t subscriptionId, const CategoryExitMap& updates) {
  CategoryExitMap merged;
  // The old exits are copied before their entry is erased. With {stream: Tokyo} and an update
  // {work: Oslo}, the new entry holds both.
  if (const auto* old = categoryExits.find(subscriptionId)) merged = *old;
  for (const auto& [category, exit] : updates) merged.assign(category, exit);
  categoryExits.erase(subscriptionId);
  categoryExits.assign(subscriptionId, std::move(merged));
}

std::string categoryExitChangeText(std::string_view categoryId, const std::optional<std::string>& location) {
  if (!location) return std::string(categoryId) + "→main";
  return std::string(categoryId) + "→\"" + *location + "\"";
}

// Changes nothing itself; the caller stores the additions and applies the changes. The remembered
// choice comes first, then the current exit, and an exit outside the list gives way to the main
// location.
std::optional<CategoryExitChanges> categoryExitChanges(const std::vector<RoutingCategory>& categories,
                                                       const std::set<std::string>& connectableNames,
                                                       const CategoryExitMap& remembered) {
  if (connectableNames.empty()) return std::nullopt;
  CategoryExitChanges out;
  for (const auto& category : categories) {
    const auto& current = category.exit;
    std::optional<std::string> target;
    if (const auto* r = remembered.find(category.id)) {
      // "" is the user's choice of the main location for this subscription.
      if (!r->empty() && connectableNames.contains(*r)) target = *r;
    } else if (current && connectableNames.contains(*current)) {
      target = current;
      // The subscription had no choice of its own, so the reachable exit in use becomes its choice
      // and can be restored after a switch away.
      out.additions.assign(category.id, *current);
    }
    // Compares optionals, so empty against empty is no change. A current Tokyo missing from the
    // list gives an empty target and is recorded as a change to the main location.
    if (target != current) out.changes.assign(category.id, target);
  }
  return out;
}

}  // namespace qv
