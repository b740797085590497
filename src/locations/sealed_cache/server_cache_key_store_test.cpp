/*
 * Checks, without a keyring, that callers share one key load and that only certain file names
 * count as plain location caches. The load is held open by hand, so the state between its start
 * and its end can be seen. The file search runs on a real temporary folder.
 */
#include "locations/sealed_cache/server_cache_key_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"

namespace qv {
namespace {

// The load stays pending until the test completes it, and the counter shows how many were started.
class SlowKeyStore final : public ServerCacheKeyStore {
 public:
  async::Future<std::optional<CacheKey>> loadKey() override {
    ++loads;
    return pending.future();
  }
  int loads = 0;
  async::Completer<std::optional<CacheKey>> pending;
};

class CacheKeyTest : public async::AsyncTest {};

TEST_F(CacheKeyTest, OneSharedLoadThenTheLoadedKey) {
  SlowKeyStore store;
  auto a = fetchCacheKey(store);
  auto b = fetchCacheKey(store);
  EXPECT_EQ(store.loads, 1);
  store.pending.complete(CacheKey{1, 2, 3});
  // Runs the queued work, so that both waiting futures have their value before they are checked.
  async::runPending();
  ASSERT_TRUE(a.isReady() && b.isReady());
  EXPECT_EQ(b.value(), (CacheKey{1, 2, 3}));
  auto c = fetchCacheKey(store);
  EXPECT_TRUE(c.isReady());
  EXPECT_EQ(store.loads, 1) << "a loaded key is not read again";
}

TEST(LegacyLocationCaches, FileNames) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"42.servers.json", 42},     {"-7.servers.json", -7},   {"0.servers.json", 0},
      {"42.servers.sealed", std::nullopt}, {"a42.servers.json", std::nullopt}, {"42.servers.json.tmp", std::nullopt},
      {".servers.json", std::nullopt},     {"99999999999999999999.servers.json", std::nullopt},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(legacyLocationCacheId(name), id) << name;

  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart, and the removal below clears what an aborted
  // run left.
  const fs::path dir = fs::temp_directory_path() / ("qv-legacy-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "12.servers.json");  // a directory of that name is no cache
  for (const char* f : {"5.servers.json", "5.servers.sealed", "notes.txt"}) std::ofstream(dir / f) << "[]";
  const auto found = findLegacyLocationCaches(dir);
  // Of the four entries only 5.servers.json counts; the directory, the sealed file and the text
  // file are passed over.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, 5);
  EXPECT_TRUE(findLegacyLocationCaches(dir / "missing").empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
