#pragma once
// The key of the sealed location caches and the move of old plain caches into sealed files, as
// the start-up uses them. The location feed owns the keyring entry and the sealed format; it
// binds serverCacheKeyStoreProvider and sealedCacheMigratorProvider when it lands. Until then
// the key store holds no key and the migrator finds the old caches but leaves them in place,
// since a cache that cannot be sealed must not be lost.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

using CacheKey = std::vector<std::uint8_t>;

class ServerCacheKeyStore {
 public:
  virtual ~ServerCacheKeyStore() = default;
  // Reads the key from its store; none when there is none.
  virtual async::Future<std::optional<CacheKey>> loadKey() = 0;

  // The key when already loaded; otherwise one shared load in flight, forgotten when it
  // completes.
  async::Future<std::optional<CacheKey>> fetchCacheKey();
  std::optional<CacheKey> loadedKey() const { return key_; }

 private:
  std::optional<CacheKey> key_;
  std::optional<async::Future<std::optional<CacheKey>>> inFlight_;
};

async::Future<std::optional<CacheKey>> fetchCacheKey(ServerCacheKeyStore& store);

// The key store while the location feed's keyring store is not in this build.
class UnboundServerCacheKeyStore final : public ServerCacheKeyStore {
 public:
  async::Future<std::optional<CacheKey>> loadKey() override { return async::makeReady(std::optional<CacheKey>()); }
};

inline const auto serverCacheKeyStoreProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<ServerCacheKeyStore> { return std::make_shared<UnboundServerCacheKeyStore>(); });

// The subscription id of an old plain cache file name ("<id>.servers.json"), none otherwise.
std::optional<std::int64_t> legacyLocationCacheId(const std::string& fileName);

// The old plain caches in `configsDir`, by subscription id.
std::vector<std::pair<std::int64_t, std::filesystem::path>> findLegacyLocationCaches(const std::filesystem::path& configsDir);

// Moves the old plain caches into sealed files over the key store; the count moved.
using SealedCacheMigrator = std::function<async::Future<int>(ServerCacheKeyStore& keys)>;

// The stand-in migrator: lists the old caches and moves none.
async::Future<int> migrateLegacyLocationCaches(ServerCacheKeyStore& keys, const std::filesystem::path& configsDir);

}  // namespace qv
