/*
 * Hands out one AES key for the location caches, reading it from the keyring or making and storing
 * it there. A fetch is answered from memory, from the back-off, from the load already running, or
 * by a new load, in that order. The coroutines share the state by pointer, so they can finish
 * after the store is gone. A wipe raises the generation, and a load compares its own generation
 * after each keyring call, so a key from before a sign-out is not kept.
 */
#include "locations/sealed_cache/server_cache_key_store.h"

#include <exception>

#include <fmt/format.h>

#include "platform/async/timer.h"
#include "platform/crypto/crypto.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"
#include "shell/settings/settings_list.h"

namespace qv {

struct ServerCacheKeyStore::State {
  std::shared_ptr<SecureStorage> storage;
  ServerCacheKeyStoreOptions options;
  std::optional<CacheKey> key;
  std::optional<async::Future<std::optional<CacheKey>>> inFlight;
  std::uint64_t inFlightId = 0;  // which load inFlight is
  std::uint64_t loads = 0;
  std::optional<async::MonoTime> retryAfter;
  std::uint64_t generation = 0;

  async::Clock& clock() const { return options.clock ? *options.clock : async::currentClock(); }
};

namespace {

using KeyStatePtr = std::shared_ptr<ServerCacheKeyStore::State>;

// The given generation is the one in force when the load began. Keyring errors are not caught
// here, except for the clean-up removal, and reach loadKey.
async::Future<std::optional<CacheKey>> readOrCreateCacheKey(KeyStatePtr s, std::uint64_t g) {
  const auto limit = s->options.operationTimeout;
  auto reading = s->storage->read(std::string(settings::serversCacheKey.key), limit);
  const std::optional<std::string> stored = co_await reading;
  // A stored text that does not decode counts as no entry, so it is overwritten below by a new
  // key.
  std::optional<CacheKey> key = stored ? decodeCacheKey(*stored) : std::nullopt;
  if (s->generation != g) co_return std::nullopt;
  if (!key) {
    key = crypto::randomBytes(crypto::kAesKeySize);
    auto writing = s->storage->write(std::string(settings::serversCacheKey.key), crypto::base64Encode(*key), limit);
    co_await writing;
    if (s->generation != g) {
      // A wipe ran during the write: the entry it deleted must not come back.
      try {
        auto removing = s->storage->remove(std::string(settings::serversCacheKey.key), limit);
        co_await removing;
      } catch (...) {
        // The next wipe or load replaces it; the key itself was never kept.
      }
      co_return std::nullopt;
    }
  }
  // Kept only after the entry was read or written, so a key whose write failed is not used for
  // files that no later run could open.
  s->key = key;
  co_return key;
}

async::Future<std::optional<CacheKey>> loadKey(KeyStatePtr s) {
  const std::uint64_t g = s->generation;
  std::exception_ptr failure;
  try {
    // Each keyring call has its own limit, but a read and a write together could take 4 + 4 = 8 s;
    // the outer limit holds the whole load to 4 s.
    auto loading = async::timeout(readOrCreateCacheKey(s, g), s->options.operationTimeout, s->clock());
    auto key = co_await loading;
    co_return key;
  } catch (...) {
    failure = std::current_exception();
  }
  // A wipe clears the back-off, so a load that began before it must not set it again. Otherwise a
  // fetch after the sign-out would get no key for up to 60 s.
  if (s->generation == g) s->retryAfter = s->clock().monotonicNow() + s->options.backOff;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(s->options.backOff).count();
  appLogWrite("vpn",
              fmt::format("server cache key unavailable ({}) — the offline server cache is not kept; asking the keyring "
                          "again in {}s",
                          errorTypeName(failure), seconds),
              AppLogLevel::warning);
  co_return std::nullopt;
}

async::Future<void> wipeKey(KeyStatePtr s) {
  try {
    auto removing = async::timeout(s->storage->remove(std::string(settings::serversCacheKey.key), s->options.operationTimeout),
                                   s->options.operationTimeout, s->clock());
    co_await removing;
  } catch (...) {
    appLogWrite("session",
                fmt::format("server cache key not deleted ({}) — a cache file the wipe left behind may still open",
                            errorTypeName(std::current_exception())),
                AppLogLevel::warning);
  }
}

}  // namespace

std::optional<CacheKey> decodeCacheKey(const std::string& stored) {
  auto bytes = crypto::base64Decode(stored);
  // The length is checked after decoding: valid base64 of 16 or 33 bytes is refused just like text
  // that is not base64.
  if (!bytes || bytes->size() != crypto::kAesKeySize) return std::nullopt;
  return *bytes;
}

ServerCacheKeyStore::ServerCacheKeyStore(std::shared_ptr<SecureStorage> storage, ServerCacheKeyStoreOptions options)
    : state_(std::make_shared<State>()) {
  state_->storage = std::move(storage);
  state_->options = options;
}

ServerCacheKeyStore::~ServerCacheKeyStore() = default;

std::uint64_t ServerCacheKeyStore::cacheGeneration() const { return state_->generation; }

async::Future<std::optional<CacheKey>> ServerCacheKeyStore::loadCacheKey() { return loadKey(state_); }

async::Future<std::optional<CacheKey>> ServerCacheKeyStore::fetchCacheKey() {
  auto& s = *state_;
  if (s.key) return async::makeReady(s.key);
  // A failure at 100 s with a back-off of 60 s gives no key until 160 s; at exactly 160 s a new
  // load starts.
  if (s.retryAfter && s.clock().monotonicNow() < *s.retryAfter) return async::makeReady(std::optional<CacheKey>());
  if (s.inFlight) return *s.inFlight;
  auto loading = loadCacheKey();
  // A load that finished at once has already left its key or back-off in the state, so there is
  // nothing to share as in flight.
  if (loading.isReady()) return loading;
  s.inFlight = loading;
  s.inFlightId = ++s.loads;
  // The weak pointer avoids a cycle, since the state holds the future that holds this callback.
  loading.onComplete([weak = std::weak_ptr<State>(state_), id = s.inFlightId](const auto&) {
    // A wipe may have dropped this load, and a newer one may be running by now.
    if (auto st = weak.lock(); st && st->inFlight && st->inFlightId == id) st->inFlight.reset();
  });
  return loading;
}

async::Future<void> ServerCacheKeyStore::wipeServersCacheKey() {
  auto& s = *state_;
  // The memory is cleared before the keyring is asked, so a fetch made while the deletion runs
  // starts a new load and does not join the old one.
  ++s.generation;
  s.key.reset();
  s.inFlight.reset();
  s.retryAfter.reset();
  return wipeKey(state_);
}

const state::Provider<std::shared_ptr<ServerCacheKeyStore>> serverCacheKeyStoreProvider =
    state::provider([](state::Ref& ref) {
  return std::make_shared<ServerCacheKeyStore>(ref.read(secureStorageProvider));
});

}  // namespace qv
