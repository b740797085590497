// The sealed files of a private configs folder under a key in a real gnome-keyring-daemon:
// written whole and read back, dropped when they do not open, never written after a sign-out
// or by an older pull, and the plain caches of earlier versions sealed and removed.
#include "locations/sealed_cache/sealed_location_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "locations/sealed_cache/sealed_cache_testing.h"
#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test drives a store over an empty temporary folder and waits on every future with a 20 s
// bound, so a write or read that never ends fails instead of hanging. Members are destroyed in
// reverse order: the store and the folder go first, then the key store, and the keyring last.
class SealedStoreTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // Several tests compare the last log line and one expects no line at all, so lines from an
    // earlier test must not remain.
    resetAppLogForTests();
  }

  // Before the stores: the key store keeps the keyring's service, and with it the session
  // connection, which the keyring's end waits for (5 s, then gives up) when it outlives it.
  test::SessionKeyring keyring;
  std::shared_ptr<ServerCacheKeyStore> keys = std::make_shared<ServerCacheKeyStore>(std::make_shared<KeyringSecureStorage>());
  files::TempDir configs{"qv-configs-"};
  SealedLocationStore store{keys, [dir = configs.path()] { return dir; }};

  // A set, so that comparisons do not depend on listing order. Directories and symbolic links are
  // named too, and the folder must be listable because the result is taken unchecked.
  std::set<std::string> names() const {
    std::set<std::string> out;
    const auto entries = files::listEntries(configs.path());
    for (const auto& e : entries.value()) out.insert(e.name);
    return out;
  }
  void put(const std::string& name, const std::string& text) const { std::ofstream(configs.path() / name) << text; }
  std::optional<std::string> read(std::int64_t id) { return async::runUntil(store.readSealedCache(id), 20s); }
  // The generation is read at the moment of the call, so a sign-out before it does not refuse this
  // write. Tests about sign-outs call the store directly with a generation they took earlier.
  void write(std::int64_t id, const std::string& text, std::uint64_t order = 0) {
    async::runUntil(store.writeSealedCache(id, text, keys->cacheGeneration(), order), 20s);
  }
  // Takes a callable rather than a future, so that a refusal thrown by the call itself is caught
  // as well. Any other exception passes through and fails the test.
  template <class F>
  std::string refusal(F&& f) {
    try {
      async::runUntil(f(), 20s);
      return "written";
    } catch (const SealedCacheWriteRefused& e) {
      return e.what();
    }
  }
};

TEST_F(SealedStoreTest, AWrittenListReadsBackAndNoTemporaryFileStays) {
  put("-1.servers.json", "old plain list");
  put("-1.sub", "https://example.com/sub/secret");
  write(-1, R"({"fetchedAt":1})");
  EXPECT_EQ(names(), std::set<std::string>{"-1.servers.sealed"}) << "no plain copy and no temporary file is left";
  // The mask keeps only the permission bits of the mode; 0600 lets the owner read and write and
  // gives nobody else access.
  EXPECT_EQ(files::statEntry(configs.path() / "-1.servers.sealed")->mode & 0777, 0600u);
  EXPECT_EQ(read(-1), R"({"fetchedAt":1})");
  // Both writes carry order 0, so a write with an order equal to the last one still replaces the
  // file.
  write(-1, "second");
  EXPECT_EQ(read(-1), "second");
  EXPECT_EQ(read(5), std::nullopt);
}

TEST_F(SealedStoreTest, AFileThatDoesNotOpenIsDroppedWithItsReason) {
  write(7, "seven");
  // The bytes are an exact copy and only the id in the name differs. The authentication failure
  // expected below therefore means that the sealed data is bound to its id.
  fs::copy_file(configs.path() / "7.servers.sealed", configs.path() / "8.servers.sealed");
  EXPECT_EQ(read(8), std::nullopt);
  EXPECT_EQ(test::appLogLines().back(), "warning [vpn] sub 8: sealed server cache unreadable (authentication failed) — dropped");
  EXPECT_FALSE(names().contains("8.servers.sealed"));

  std::string blob = files::readFile(configs.path() / "7.servers.sealed");
  // The reader takes the format version from byte 4. The reason then names version 2 instead of a
  // failed authentication, so the version is judged before the data is opened.
  blob[4] = 2;
  files::writeFileAtomically(configs.path() / "7.servers.sealed", blob);
  EXPECT_EQ(read(7), std::nullopt);
  EXPECT_EQ(test::appLogLines().back(), "warning [vpn] sub 7: sealed server cache unreadable (version 2) — dropped");
  EXPECT_TRUE(names().empty());
}

TEST_F(SealedStoreTest, WithoutAKeyNothingIsReadOrWrittenAndNoListIsLost) {
  write(3, "sealed three");
  put("4.servers.json", "plain four");
  keyring.lock();
  // The fixture's key store still holds the key from the write above and would not need the
  // keyring. A fresh one has nothing in memory and must ask the locked keyring.
  auto lockedKeys = std::make_shared<ServerCacheKeyStore>(std::make_shared<KeyringSecureStorage>());
  SealedLocationStore locked{lockedKeys, [dir = configs.path()] { return dir; }};
  EXPECT_EQ(async::runUntil(locked.readSealedCache(3), 20s), std::nullopt);
  EXPECT_TRUE(names().contains("3.servers.sealed")) << "the file waits for the keyring";
  // Generation 0 is current for the fresh key store, so the refusal comes from the missing key and
  // not from a sign-out.
  EXPECT_EQ(refusal([&] { return locked.writeSealedCache(4, "new", 0); }),
            "SealedCacheWriteRefused: no server cache key — not cached");
  // The plain list is the only offline copy: it is still read, and kept.
  EXPECT_EQ(async::runUntil(locked.readSealedCache(4), 20s), "plain four");
  // Without a key nothing can be sealed, so the count is 0 and the plain file must stay.
  EXPECT_EQ(async::runUntil(locked.migrateLegacyCaches(), 20s), 0);
  EXPECT_EQ(names(), (std::set<std::string>{"3.servers.sealed", "4.servers.json"}));
}

TEST_F(SealedStoreTest, ASignOutSinceThePullStartedLeavesNothingWritten) {
  put("9.servers.json", "plain");
  put("9.sub", "link");
  // Taken before the wipe, as a pull takes it when it starts. The wipe moves the generation from 0
  // to 1, so the write below arrives with a stale number.
  const auto g = keys->cacheGeneration();
  async::runUntil(keys->wipeServersCacheKey(), 20s);
  EXPECT_EQ(refusal([&] { return store.writeSealedCache(9, "list", g); }),
            "SealedCacheWriteRefused: signed out since the fetch — not cached");
  EXPECT_TRUE(names().empty()) << "the legacy files of that id are deleted all the same";

  // A wipe while the key is being fetched for the write.
  auto storage = std::make_shared<test::CountingStorage>(std::make_shared<KeyringSecureStorage>());
  auto gatedKeys = std::make_shared<ServerCacheKeyStore>(storage);
  SealedLocationStore gated{gatedKeys, [dir = configs.path()] { return dir; }};
  // Holds the keyring read, so that the write stays waiting for its key while the wipe runs.
  storage->gate.emplace();
  // The generation still matches when this write starts, so it gets past that check and goes on to
  // fetch the key.
  auto writing = gated.writeSealedCache(9, "list", gatedKeys->cacheGeneration());
  async::runUntil(gatedKeys->wipeServersCacheKey(), 20s);
  storage->gate->complete();
  // The write is already running and is only awaited here. Its key load began at generation 0,
  // finds 1 after the read and gives no key, hence this reason and not the signed-out one.
  EXPECT_EQ(refusal([&] { return writing; }), "SealedCacheWriteRefused: no server cache key — not cached");
  EXPECT_TRUE(names().empty());
}

TEST_F(SealedStoreTest, AnOlderPullsSlowerWriteDoesNotReplaceANewerList) {
  // With the key already held, neither write below waits for the keyring, and the time each one
  // takes depends on its sealing.
  write(2, "warm the key");
  const std::string older(70000, 'o');  // sealed on a worker: it finishes last
  auto slow = store.writeSealedCache(2, older, keys->cacheGeneration(), 10);
  auto fast = store.writeSealedCache(2, "newer", keys->cacheGeneration(), 11);
  async::runUntil(fast, 20s);
  // Waiting for the older write as well makes sure that it has had its chance to overwrite before
  // the file is read.
  async::runUntil(slow, 20s);
  EXPECT_EQ(read(2), "newer");
  EXPECT_EQ(names(), std::set<std::string>{"2.servers.sealed"});
  // A later pull still writes.
  write(2, "newest", 12);
  EXPECT_EQ(read(2), "newest");
}

TEST_F(SealedStoreTest, PlainCachesAreSealedAndRemoved) {
  put("-2.servers.json", R"({"servers":"minus two"})");
  put("7.servers.json.bak", "backup");
  put("abc.servers.json", "not an id");
  put("5.servers.json", "five");
  write(5, "sealed five");  // a sealed file already there wins over its plain copy
  // The write above removed the first plain copy, so another is put back to have a plain and a
  // sealed file of one id side by side.
  put("5.servers.json", "stale five");
  fs::create_directory(configs.path() / "6.servers.json");
  // The link points at a plain cache that the migration removes. The link itself is not followed
  // or deleted, so its name is still listed afterwards.
  fs::create_symlink(configs.path() / "-2.servers.json", configs.path() / "12.servers.json");
  // The two are -2, which is sealed, and 5, whose stale plain copy is only removed. The backup,
  // the name without an id, the directory and the link do not count.
  EXPECT_EQ(async::runUntil(store.migrateLegacyCaches(), 20s), 2);
  EXPECT_EQ(names(), (std::set<std::string>{"-2.servers.sealed", "5.servers.sealed", "7.servers.json.bak",
                                            "abc.servers.json", "6.servers.json", "12.servers.json"}));
  EXPECT_EQ(read(-2), R"({"servers":"minus two"})");
  EXPECT_EQ(read(5), "sealed five");

  // A reader that finds only a plain cache gets its text, sealed on the way.
  put("20.servers.json", "twenty");
  EXPECT_EQ(read(20), "twenty");
  EXPECT_TRUE(names().contains("20.servers.sealed"));
  EXPECT_FALSE(names().contains("20.servers.json"));
  // The plain file is gone by now, so this text can only come from the sealed one.
  EXPECT_EQ(read(20), "twenty");

  // The whole name must be an integer followed by the exact ending. The last case has 20 digits
  // and exceeds the 64-bit maximum of 9223372036854775807, so it gives no id instead of a wrapped
  // one.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"42.servers.json", 42}, {"-7.servers.json", -7}, {"0.servers.json", 0},
      {"42.servers.sealed", std::nullopt}, {"a42.servers.json", std::nullopt}, {"42.servers.json.tmp", std::nullopt},
      {".servers.json", std::nullopt}, {"99999999999999999999.servers.json", std::nullopt},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(legacyLocationCacheId(name), id) << name;
}

TEST_F(SealedStoreTest, AnUnlistableFolderEndsTheMigrationSilently) {
  SealedLocationStore nowhere{keys, [this] { return configs.path() / "missing"; }};
  EXPECT_EQ(async::runUntil(nowhere.migrateLegacyCaches(), 20s), 0);
  // Here the folder callback itself throws, before there is any path to list; the migration must
  // absorb that too and return 0.
  SealedLocationStore failing{keys, []() -> fs::path { throw files::FileError("mkdir", "/x", EACCES); }};
  EXPECT_EQ(async::runUntil(failing.migrateLegacyCaches(), 20s), 0);
  EXPECT_TRUE(test::appLogLines().empty());
}

}  // namespace
}  // namespace qv
