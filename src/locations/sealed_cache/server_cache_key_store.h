#pragma once
// The key of the sealed location caches. It lives only in memory and in the keyring entry
// settings::serversCacheKey (standard base64 of 32 bytes), is made on first use, and is
// wiped at sign-out. A keyring that is locked, missing or slow means no key: the caches are
// then neither read nor written, and the keyring is not asked again for a minute.
//
//   auto keys = ref.read(serverCacheKeyStoreProvider);
//   auto fetching = keys->fetchCacheKey();
//   std::optional<CacheKey> key = co_await fetching;        // never fails
//
// Every wipe advances cacheGeneration(); a key load or cache write that began before it keeps
// nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "locations/sealed_cache/sealed_blob.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/secure_storage/secure_storage.h"

namespace qv {

struct ServerCacheKeyStoreOptions {
  // Each keyring call, and a whole key load, is given this long.
  async::Duration operationTimeout = std::chrono::seconds(4);
  // After a failed load, no new load starts for this long.
  async::Duration backOff = std::chrono::seconds(60);
  // Null: the current clock at each use.
  async::Clock* clock = nullptr;
};

class ServerCacheKeyStore {
 public:
  explicit ServerCacheKeyStore(std::shared_ptr<SecureStorage> storage, ServerCacheKeyStoreOptions options = {});
  ~ServerCacheKeyStore();
  ServerCacheKeyStore(const ServerCacheKeyStore&) = delete;
  ServerCacheKeyStore& operator=(const ServerCacheKeyStore&) = delete;

  // The key once held; else the one load in flight (started when none runs and the back-off
  // has passed); else none. Never fails.
  async::Future<std::optional<CacheKey>> fetchCacheKey();
  // One load: read the entry, or make and store a new key. None on any failure or time-out.
  async::Future<std::optional<CacheKey>> loadCacheKey();
  // Forgets the key, advances the generation and deletes the entry. Never fails.
  async::Future<void> wipeServersCacheKey();
  std::uint64_t cacheGeneration() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The key of a stored text: none unless it is standard base64 of exactly 32 bytes.
std::optional<CacheKey> decodeCacheKey(const std::string& stored);

extern const state::Provider<std::shared_ptr<ServerCacheKeyStore>> serverCacheKeyStoreProvider;

}  // namespace qv
