// The cache key against a real gnome-keyring-daemon: made once and kept, shared by concurrent
// callers, replaced when damaged, held off for the back-off after a locked, stopped or hung
// keyring, and wiped with its generation.
#include "locations/sealed_cache/server_cache_key_store.h"

#include <gtest/gtest.h>

#include "locations/sealed_cache/sealed_cache_testing.h"
#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/crypto/crypto.h"
#include "shell/settings/settings_list.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Each test creates its own keyring, because some need it locked, stopped or hung.
class CacheKeyTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
  }
  std::shared_ptr<test::CountingStorage> counting() {
    return std::make_shared<test::CountingStorage>(std::make_shared<KeyringSecureStorage>());
  }
  // Reads the entry through a separate storage, so that neither the counters nor the gate of the
  // storage under test is touched.
  std::optional<std::string> stored() {
    KeyringSecureStorage direct;
    return async::runUntil(direct.read(std::string(settings::serversCacheKey.key)), 20s);
  }
  static std::optional<CacheKey> fetch(ServerCacheKeyStore& keys) { return async::runUntil(keys.fetchCacheKey(), 20s); }
  // Counts failed loads only; the warning about a key that could not be deleted has a different
  // text.
  static int keyWarnings() { return test::appLogCount("server cache key unavailable"); }
};

TEST_F(CacheKeyTest, MadeOnceStoredAsBase64AndSharedByConcurrentCallers) {
  test::SessionKeyring keyring;
  auto storage = counting();
  ServerCacheKeyStore keys(storage);
  auto a = keys.fetchCacheKey();
  // The first fetch has not been awaited yet, so this one finds the load in flight and gets the
  // same future.
  auto b = keys.fetchCacheKey();
  const auto key = async::runUntil(a, 20s);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(async::runUntil(b, 20s), key);
  EXPECT_EQ(storage->reads, 1) << "one keyring read for both callers";
  EXPECT_EQ(storage->writes, 1);
  // Every recorded keyring call must carry the default 4 s limit of the options.
  for (const auto& limit : storage->limits) EXPECT_EQ(limit, std::optional<async::Duration>(4s));
  EXPECT_EQ(stored(), crypto::base64Encode(*key));

  EXPECT_EQ(fetch(keys), key);
  EXPECT_EQ(storage->reads, 1) << "a held key is not read again";

  // The next run of the client reads the same key.
  auto later = counting();
  // A new store starts with nothing in memory, so an equal key and no write prove that it came
  // from the entry.
  ServerCacheKeyStore next(later);
  EXPECT_EQ(fetch(next), key);
  EXPECT_EQ(later->writes, 0);
  EXPECT_EQ(keyWarnings(), 0);
}

TEST_F(CacheKeyTest, ADamagedStoredKeyIsReplaced) {
  test::SessionKeyring keyring;
  // The damage includes text that does not decode and valid base64 of 16 bytes where 32 are
  // needed.
  for (const std::string& damaged :
       std::vector<std::string>{"not base64!", crypto::base64Encode(crypto::randomBytes(16)), ""}) {
    KeyringSecureStorage direct;
    async::runUntil(direct.write(std::string(settings::serversCacheKey.key), damaged), 20s);
    // A new store for each round, since one that already holds a key would not look at the damaged
    // entry.
    ServerCacheKeyStore keys(counting());
    const auto key = fetch(keys);
    ASSERT_TRUE(key) << damaged;
    EXPECT_EQ(stored(), crypto::base64Encode(*key)) << damaged;
  }
  EXPECT_EQ(decodeCacheKey(crypto::base64Encode(crypto::randomBytes(33))), std::nullopt);
}

TEST_F(CacheKeyTest, ALockedKeyringGivesNoKeyAndIsAskedAgainOnlyAfterTheBackOff) {
  test::SessionKeyring keyring;
  keyring.lock();
  // The store's options leave the clock null, so it looks up the current clock at each use and the
  // back-off follows this test clock instead of real time.
  async::TestClock clock;
  auto storage = counting();
  ServerCacheKeyStore keys(storage);
  EXPECT_EQ(fetch(keys), std::nullopt);
  EXPECT_EQ(storage->reads, 1);
  EXPECT_EQ(keyWarnings(), 1);
  EXPECT_EQ(test::appLogLines().back(),
            "warning [vpn] server cache key unavailable (KeyringLocked) — the offline server cache is not kept; asking "
            "the keyring again in 60s");

  // 59 s is one second short of the 60 s back-off, so the fetch returns no key without a keyring
  // read.
  clock.advance(59s);
  EXPECT_EQ(fetch(keys), std::nullopt);
  EXPECT_EQ(storage->reads, 1) << "within the back-off the keyring is left alone";
  EXPECT_EQ(keyWarnings(), 1) << "one warning per failed load";

  // 59 + 2 = 61 s is past the back-off, so a second load runs; it fails as well and logs its own
  // warning.
  clock.advance(2s);
  EXPECT_EQ(fetch(keys), std::nullopt);
  EXPECT_EQ(storage->reads, 2);
  EXPECT_EQ(keyWarnings(), 2);
}

TEST_F(CacheKeyTest, AStoppedOrHungKeyringGivesNoKey) {
  {
    test::SessionKeyring keyring;
    keyring.stop();
    ServerCacheKeyStore keys(counting());
    EXPECT_EQ(fetch(keys), std::nullopt);
    EXPECT_EQ(keyWarnings(), 1);
  }
  {
    test::SessionHungKeyring hung;
    ServerCacheKeyStoreOptions options;
    options.operationTimeout = 300ms;  // the 4 s limit, shortened
    ServerCacheKeyStore keys(counting(), options);
    EXPECT_EQ(fetch(keys), std::nullopt);
    // The log is not cleared between the two blocks: one warning is from the stopped keyring and
    // one from the hung one.
    EXPECT_EQ(keyWarnings(), 2);
    EXPECT_NE(test::appLogLines().back().find("unavailable (KeyringTimeout)"), std::string::npos) << test::appLogLines().back();
  }
}

TEST_F(CacheKeyTest, AWipeDeletesTheEntryAndALoadInFlightKeepsNothing) {
  test::SessionKeyring keyring;
  auto storage = counting();
  ServerCacheKeyStore keys(storage);
  const auto first = fetch(keys);
  ASSERT_TRUE(first);
  EXPECT_EQ(keys.cacheGeneration(), 0u);
  async::runUntil(keys.wipeServersCacheKey(), 20s);
  EXPECT_EQ(keys.cacheGeneration(), 1u);
  EXPECT_EQ(stored(), std::nullopt);

  // A load held at its keyring read while a wipe runs: it neither keeps nor stores a key.
  storage->gate.emplace();
  auto loading = keys.fetchCacheKey();
  async::runUntil(keys.wipeServersCacheKey(), 20s);
  storage->gate->complete();
  // The load began at generation 1 and finds 2 after its read. It stops there, before a new key is
  // made, so nothing is written either.
  EXPECT_EQ(async::runUntil(loading, 20s), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  storage->gate.reset();

  // The dropped load set no back-off, so this fetch goes to the keyring at once, finds no entry
  // and makes a key.
  const auto second = fetch(keys);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first) << "a new key after the wipe";
  EXPECT_EQ(stored(), crypto::base64Encode(*second));
}

TEST_F(CacheKeyTest, AWipeThatCannotDeleteIsLogged) {
  test::SessionKeyring keyring;
  ServerCacheKeyStore keys(counting());
  ASSERT_TRUE(fetch(keys));
  // Locked only after the key was made, so that there is an entry which the wipe then fails to
  // delete.
  keyring.lock();
  async::runUntil(keys.wipeServersCacheKey(), 20s);
  EXPECT_EQ(test::appLogLines().back(),
            "warning [session] server cache key not deleted (KeyringLocked) — a cache file the wipe left behind may "
            "still open");
  // The generation is raised before the deletion is tried, so loads and writes from before the
  // wipe are refused even though the entry stayed.
  EXPECT_EQ(keys.cacheGeneration(), 1u);
}

}  // namespace
}  // namespace qv
