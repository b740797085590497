#pragma once
// The successful readings of the last completed sweep, kept in the settings store under
// settings::pingCache for the next launch, which shows those at most 60 minutes old until a
// sweep can run.
//
// Each entry carries "cfg", a fingerprint of the location's whole entry at the time of
// saving, so that a location changed since then loses only its own reading. The entry holds
// its credentials, so the fingerprint is an HMAC-SHA-256 under the location-cache key (kept
// in the keyring), never a plain hash a short password could be guessed from: without that
// key the cache is neither written nor read.
//
// {"v": 2, "sig": "<sha-256 of the location-set signature text>",
//  "e": {"<name>": {"ms": 41, "at": 1767225600000, "lvl": "core", "cfg": "<64 hex digits>"}}}

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "locations/model/location_entry.h"
#include "locations/sealed_cache/server_cache_key_store.h"
#include "platform/async/future.h"
#include "platform/prefs/prefs.h"
#include "platform/state/state.h"
#include "probes/readings/location_reading.h"

namespace qv {

inline constexpr int kPingCacheVersion = 2;
// How old a stored reading may be and still be shown.
inline constexpr std::chrono::minutes kPingCacheMaxAge{60};

// The "cfg" of an entry under the location-cache key.
std::string pingCacheEntryFingerprint(const CacheKey& key, const LocationEntry& entry);

class PingCacheStore {
 public:
  using PrefsSource = std::function<async::Future<std::shared_ptr<prefs::PrefsStore>>()>;
  // The location-cache key, or none; never fails.
  using KeySource = std::function<async::Future<std::optional<CacheKey>>()>;

  PingCacheStore(PrefsSource prefs, KeySource key);

  // After a completed sweep: the available, measured readings of the list's entries, written
  // over what was stored; none of them removes the key. A store that fails is logged and
  // nothing more.
  async::Future<void> savePingCache(std::string signatureText, ReadingsMapPtr readings, std::vector<LocationEntry> entries);
  // The stored readings that still fit the list: same signature, same entry fingerprint, at
  // most 60 minutes old, as restored readings with the entries' current host and port.
  // Empty when nothing usable is stored; never fails.
  async::Future<ReadingsMap> loadPingCache(std::string signatureText, std::vector<LocationEntry> entries);

 private:
  PrefsSource prefs_;
  KeySource key_;
};

// Over the application's settings store and its location-cache key.
std::shared_ptr<PingCacheStore> makeAppPingCacheStore(state::Ref& ref);
extern const state::Provider<std::shared_ptr<PingCacheStore>> pingCacheStoreProvider;

}  // namespace qv
