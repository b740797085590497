#pragma once
// Each subscription's last good location list on disk, sealed under the cache key: the file
// "<id>.servers.sealed" of the configs folder (a guest subscription's id keeps its minus sign).
// Plain-text caches of earlier versions ("<id>.servers.json") are sealed and then removed;
// "<id>.sub" link files are only removed.
//
//   auto store = ref.read(sealedLocationStoreProvider);
//   auto reading = store->readSealedCache(42);
//   std::optional<std::string> document = co_await reading;     // none: nothing usable cached
//
// Everything runs on the UI loop; only sealing a text over 65536 characters and opening a blob
// over 65536 bytes run on a short worker. There is no lock: writes for one subscription may
// overlap, the rename makes each file whole, and a write of an older pull than the one last
// written for that id is dropped before its rename.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "locations/sealed_cache/sealed_blob.h"
#include "locations/sealed_cache/server_cache_key_store.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

std::string sealedCacheFileName(std::int64_t subscriptionId);
std::string plainCacheFileName(std::int64_t subscriptionId);
std::string legacyLinkFileName(std::int64_t subscriptionId);
// The subscription id of a plain cache file name ("^(-?\d+)\.servers\.json$"), none otherwise.
std::optional<std::int64_t> legacyLocationCacheId(const std::string& fileName);

// A cache write that was turned down: "signed out since the fetch — not cached" or
// "no server cache key — not cached".
class SealedCacheWriteRefused : public std::runtime_error {
 public:
  explicit SealedCacheWriteRefused(const std::string& reason) : std::runtime_error("SealedCacheWriteRefused: " + reason) {}
};

// The blob of the text, sealed inline up to 65536 UTF-16 code units and on a worker above.
async::Future<std::string> sealLocationCache(std::string text, CacheKey key, std::int64_t subscriptionId);

// Seals the text and moves it over "<id>.servers.sealed" through a temporary file named after
// the process id, a per-process counter and the time in microseconds. `beforeRename` may throw
// to give the write up; on any failure the temporary file is deleted and the old file stays.
async::Future<void> writeSealedFileAtomically(std::filesystem::path folder, std::int64_t subscriptionId, std::string text,
                                              CacheKey key, std::function<void()> beforeRename = {});

// Deletes the file; a missing file is no failure, any other failure throws files::FileError.
void deleteQuietly(const std::filesystem::path& file);

class SealedLocationStore {
 public:
  using ConfigsFolder = std::function<std::filesystem::path()>;

  // `configsFolder` is asked at each use (it may create the folder, and may throw).
  SealedLocationStore(std::shared_ptr<ServerCacheKeyStore> keys, ConfigsFolder configsFolder);

  ServerCacheKeyStore& keys() const;
  // The configs folder the caches live in (it may be created, and may throw).
  std::filesystem::path folder() const;

  // The document of the subscription's sealed file, or of its plain cache (which is then
  // sealed); none without a file or a key. A file that does not open is logged and deleted.
  async::Future<std::optional<std::string>> readSealedCache(std::int64_t subscriptionId);

  // `generation` is the cache generation noted when the pull started, `pullOrder` the pull's
  // place in the order pulls were started (0: no order). Fails with SealedCacheWriteRefused
  // after a sign-out or without a key.
  async::Future<void> writeSealedCache(std::int64_t subscriptionId, std::string text, std::uint64_t generation,
                                       std::uint64_t pullOrder = 0);

  // Seals every plain cache of the configs folder; the number whose sealed file now exists.
  async::Future<int> migrateLegacyCaches();
  // Seals one plain cache (when its sealed file is missing and a key is there) and returns its
  // text. The plain file goes only once the sealed file exists, so no key never loses a list.
  async::Future<std::string> migrateLegacyCacheFile(std::filesystem::path folder, std::filesystem::path file,
                                                    std::int64_t subscriptionId);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Deletes the subscription's "<id>.servers.sealed", "<id>.servers.json" and "<id>.sub", one
// after another; a missing file is no failure, any other failure ends it and is thrown.
async::Future<void> deleteSubscriptionCacheFiles(const SealedLocationStore& store, std::int64_t subscriptionId);

// The store over the application's configs folder.
std::shared_ptr<SealedLocationStore> makeSealedLocationStore(std::shared_ptr<ServerCacheKeyStore> keys);

extern const state::Provider<std::shared_ptr<SealedLocationStore>> sealedLocationStoreProvider;

}  // namespace qv
