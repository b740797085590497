/*
 * Turns a finished sweep into one JSON text in the settings store, and that text back into
 * readings at the next launch. Saving filters the readings, opens the store, asks for the key and
 * fingerprints each entry it writes. Loading tests the document as a whole first and then each
 * entry alone, so damage to one entry costs one reading. Both sides must derive the fingerprint
 * alike, or stored entries stop matching. Exceptions on either path are caught and logged, so a
 * lost cache costs no more than a blank start.
 */
#include "probes/readings/ping_cache_store.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <map>

#include "platform/async/errors.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "probes/readings/location_signatures.h"
#include "shell/log/app_log.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// The fingerprint key is derived from the location-cache key under a context named after the
// setting, so the one key never serves two purposes directly.
std::string fingerprintContext() { return std::string(settings::pingCache.key) + " cfg"; }

void warnNotPersisted(const std::string& why) {
  appLogWrite("ping", fmt::format("could not persist the sweep ({}) — next launch starts blank", why), AppLogLevel::warning);
}

// Rounds down to the whole millisecond, before the epoch too: 1234 microseconds past it gives 1.
std::int64_t millisSinceEpoch(async::WallTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The pointers lead into the given vector, which must outlive the map and stay unchanged. Of
// entries with the same name the first wins, since emplace does not replace.
std::map<std::string, const LocationEntry*> byName(const std::vector<LocationEntry>& entries, bool dialableOnly) {
  std::map<std::string, const LocationEntry*> out;
  for (const auto& entry : entries) {
    if (dialableOnly && isPanelPlaceholder(entry)) continue;
    out.emplace(entry.name, &entry);
  }
  return out;
}

// A whole number of 64 bits; none for any other value (a damaged entry is skipped alone).
std::optional<std::int64_t> integerOf(const Json& value) {
  // The parser keeps 2.0 as a floating-point number, so it is refused here although it equals 2.
  if (!value.is_number_integer()) return std::nullopt;
  try {
    return json::asInt(value, "ping cache");
  } catch (const std::exception&) {
    // Turned into no value here, because an exception that reached the load would discard the
    // other entries too.
    return std::nullopt;
  }
}

}  // namespace

// Two HMAC steps: the first makes a separate key from the cache key and the context, the second
// runs over the entry's JSON text under that key. The result depends on nothing else, so an
// unchanged entry gives the same 64 digits at the next launch.
std::string pingCacheEntryFingerprint(const CacheKey& key, const LocationEntry& entry) {
  const auto derived = crypto::hmacSha256(key, crypto::asBytes(fingerprintContext()));
  return crypto::hexEncode(crypto::hmacSha256(derived, crypto::asBytes(entryJsonText(entry))));
}

PingCacheStore::PingCacheStore(PrefsSource prefs, KeySource key) : prefs_(std::move(prefs)), key_(std::move(key)) {}

// The arguments are taken by value because the coroutine outlives the call: its frame keeps them,
// and the pointers made from the entries, valid across each suspension.
async::Future<void> PingCacheStore::savePingCache(std::string signatureText, ReadingsMapPtr readings,
                                                  std::vector<LocationEntry> entries) {
  try {
    const auto listed = byName(entries, /*dialableOnly=*/true);
    std::vector<std::pair<std::string, LocationReadingPtr>> kept;
    if (readings) {
      for (const auto& [name, reading] : *readings) {
        // Latency and time are dereferenced further down, so a reading that lacks either must be
        // dropped here. A name that is not a dialable entry has nothing to be fingerprinted from.
        if (reading && reading->available && reading->latencyMs && reading->measuredAt && listed.count(name) > 0) {
          kept.emplace_back(name, reading);
        }
      }
    }
    auto opening = prefs_();
    const std::shared_ptr<prefs::PrefsStore> store = co_await opening;
    // Comes before the key is fetched, so an outdated sweep can be removed even when there is no
    // key.
    if (kept.empty()) {
      auto removing = store->remove(settings::pingCache.key);
      if (!co_await removing) warnNotPersisted("the settings file could not be written");
      co_return;
    }
    // An empty key source counts as having no key.
    auto fetching = key_ ? key_() : async::makeReady(std::optional<CacheKey>());
    const std::optional<CacheKey> key = co_await fetching;
    if (!key) co_return;  // nothing is written that could not be checked at the next launch

    Json stored = Json::object();
    // The lookup by name cannot fail, since only listed names were kept.
    for (const auto& [name, reading] : kept) {
      stored[name] = Json{{"ms", *reading->latencyMs},
                          {"at", millisSinceEpoch(*reading->measuredAt)},
                          {"lvl", std::string(toString(reading->level))},
                          {"cfg", pingCacheEntryFingerprint(*key, *listed.at(name))}};
    }
    const Json document{{"v", kPingCacheVersion}, {"sig", sha256Hex(signatureText)}, {"e", std::move(stored)}};
    // Invalid UTF-8 in a name is written as a replacement character; the default handler would
    // throw and the whole sweep would go unsaved.
    auto writing = writeSetting(*store, settings::pingCache, document.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!co_await writing) warnNotPersisted("the settings file could not be written");
  } catch (...) {
    warnNotPersisted(async::errorMessage(std::current_exception()));
  }
}

// Refusals return the still empty map without a log line; only an exception is logged. The order
// matters: the document's version and signature are settled before any entry is looked at.
async::Future<ReadingsMap> PingCacheStore::loadPingCache(std::string signatureText, std::vector<LocationEntry> entries) {
  ReadingsMap restored;
  try {
    auto opening = prefs_();
    const std::shared_ptr<prefs::PrefsStore> store = co_await opening;
    const std::optional<std::string> text = readSetting(*store, settings::pingCache);
    // With nothing stored, the key source is not asked at all.
    if (!text) co_return restored;
    auto fetching = key_ ? key_() : async::makeReady(std::optional<CacheKey>());
    const std::optional<CacheKey> key = co_await fetching;
    if (!key) co_return restored;

    // Throws on malformed text, which ends in the warning below.
    const Json document = Json::parse(*text);
    if (!document.is_object()) co_return restored;
    const auto version = document.find("v");
    const auto sig = document.find("sig");
    const auto stored = document.find("e");
    if (version == document.end() || !version->is_number_integer() || integerOf(*version) != kPingCacheVersion) {
      co_return restored;
    }
    // Covers names, hosts and ports of the whole list, so one changed port drops every reading.
    // Other fields are left to the fingerprint of each entry.
    if (sig == document.end() || !sig->is_string() || sig->get<std::string>() != sha256Hex(signatureText)) {
      co_return restored;
    }
    if (stored == document.end() || !stored->is_object()) co_return restored;

    const auto listed = byName(entries, /*dialableOnly=*/false);
    // Rounded down like the stored times, so a reading exactly 60 minutes old is still kept.
    const std::int64_t oldest = millisSinceEpoch(async::currentClock().now() - kPingCacheMaxAge);
    // The largest millisecond count the clock type can hold. A larger stored number would overflow
    // in the conversion to a time below.
    const std::int64_t latest = std::chrono::duration_cast<std::chrono::milliseconds>(async::WallTime::max().time_since_epoch()).count();
    for (const auto& [name, value] : stored->items()) {
      const auto entry = listed.find(name);
      if (entry == listed.end() || !value.is_object()) continue;
      const auto ms = value.contains("ms") ? integerOf(value["ms"]) : std::nullopt;
      const auto at = value.contains("at") ? integerOf(value["at"]) : std::nullopt;
      if (!ms || !at || *at < oldest || *at > latest) continue;
      const auto cfg = value.find("cfg");
      // Computed from the entry as it is now, so a changed password or SNI drops this reading and
      // leaves the others.
      if (cfg == value.end() || !cfg->is_string() ||
          cfg->get<std::string>() != pingCacheEntryFingerprint(*key, *entry->second)) {
        continue;
      }
      const auto lvl = value.find("lvl");
      // Any other level, or none, is restored as transport.
      const bool core = lvl != value.end() && lvl->is_string() && lvl->get<std::string>() == "core";
      restored[name] = restoredReading(entry->second->host, entry->second->port, *ms,
                                       async::WallTime(std::chrono::milliseconds(*at)),
                                       core ? PingProbeLevel::core : PingProbeLevel::transport);
    }
  } catch (...) {
    appLogWrite("ping",
                fmt::format("could not read the stored sweep ({}) — starting blank", async::errorMessage(std::current_exception())),
                AppLogLevel::warning);
    // Entries restored before the exception are dropped too, so the result is not a partial sweep.
    restored.clear();
  }
  co_return restored;
}

std::shared_ptr<PingCacheStore> makeAppPingCacheStore(state::Ref& ref) {
  // The key store is read once, here, and captured, so the lambda does not need the ref later.
  return std::make_shared<PingCacheStore>(preferencesAccessFor(ref),
                                          [keys = ref.read(serverCacheKeyStoreProvider)] { return keys->fetchCacheKey(); });
}

const state::Provider<std::shared_ptr<PingCacheStore>> pingCacheStoreProvider = state::provider(makeAppPingCacheStore);

}  // namespace qv
