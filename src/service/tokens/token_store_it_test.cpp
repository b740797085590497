// The token store on a real gnome-keyring-daemon: the stored form, legacy migration, damaged
// entries, a locked collection and a Secret Service that never answers (on the virtual clock).
#include "service/tokens/token_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "shell/settings/settings_list.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Puts a store on a private keyring next to a raw view of the same items, so a test can plant
// entries and inspect them without going through the store's kept pair. The order of the members
// counts: they are built from top to bottom, the keyring first, and destroyed in reverse, so the
// store is gone before the list its report writes to and before the keyring itself.
struct Fixture {
  test::SessionKeyring keyring;
  std::shared_ptr<KeyringSecureStorage> raw = std::make_shared<KeyringSecureStorage>();
  std::vector<bool> reports;
  TokenStore store{raw, [this](bool persisted) { reports.push_back(persisted); }};

  std::optional<std::string> stored(std::string_view key) { return async::runUntil(raw->read(std::string(key))); }
  void put(std::string_view key, std::string value) { async::runUntil(raw->write(std::string(key), std::move(value))); }
};

TEST(TokenStoreTest, SavesThePairAsOneObjectAndReadsItBack) {
  Fixture f;
  async::runUntil(f.store.saveTokens({"eyJ.access.1", "refresh-1"}));
  // Compares the whole text, which pins the member names, their order and the absence of spaces:
  // entries already stored must stay readable.
  EXPECT_EQ(f.stored(settings::authTokens.key), R"({"access":"eyJ.access.1","refresh":"refresh-1"})");
  EXPECT_EQ(f.reports, std::vector<bool>{true});

  // A second store over the same keyring (the next launch) finds the pair.
  TokenStore next(std::make_shared<KeyringSecureStorage>(), nullptr);
  EXPECT_EQ(async::runUntil(next.readTokens()), (TokenPair{"eyJ.access.1", "refresh-1"}));
}

TEST(TokenStoreTest, StoredValuesThatAreNotAPairReadAsNoSession) {
  Fixture f;
  f.put(settings::legacyAccessToken.key, "legacy-a");
  f.put(settings::legacyRefreshToken.key, "legacy-r");
  // Each value stops at a check in decodePair: no members at all, text that does not parse, a
  // missing refresh, a refresh that is a number, and two valid JSON values that are not objects.
  const char* damaged[] = {"{}", "not json", R"({"access":"a"})", R"({"access":"a","refresh":7})", "[1,2]", "\"x\""};
  for (const char* value : damaged) {
    SCOPED_TRACE(value);
    f.put(settings::authTokens.key, value);
    // One store can serve the whole loop because a result of none is not kept, so each round reads
    // the newly planted value.
    EXPECT_EQ(async::runUntil(f.store.readTokens()), std::nullopt);
  }
  // The legacy entries were not consulted, so they are still there.
  EXPECT_EQ(f.stored(settings::legacyAccessToken.key), "legacy-a");
}

TEST(TokenStoreTest, LegacyPairMigratesOnceAndASingleLegacyEntryIsNothing) {
  Fixture f;
  f.put(settings::legacyAccessToken.key, "legacy-a");
  // With only the access entry present there is no pair to migrate, and the checks below show that
  // the read changed nothing.
  EXPECT_EQ(async::runUntil(f.store.readTokens()), std::nullopt);
  EXPECT_EQ(f.stored(settings::authTokens.key), std::nullopt);  // nothing written
  EXPECT_EQ(f.stored(settings::legacyAccessToken.key), "legacy-a");

  f.put(settings::legacyRefreshToken.key, "legacy-r");
  // Now both halves exist: the read returns them, writes them as one entry and removes the two old
  // ones before it finishes.
  EXPECT_EQ(async::runUntil(f.store.readTokens()), (TokenPair{"legacy-a", "legacy-r"}));
  EXPECT_EQ(f.stored(settings::authTokens.key), R"({"access":"legacy-a","refresh":"legacy-r"})");
  EXPECT_EQ(f.stored(settings::legacyAccessToken.key), std::nullopt);
  EXPECT_EQ(f.stored(settings::legacyRefreshToken.key), std::nullopt);
  // The second read finds the new entry.
  EXPECT_EQ(async::runUntil(f.store.readTokens()), (TokenPair{"legacy-a", "legacy-r"}));
}

TEST(TokenStoreTest, DigestShapedTokensAreRefusedAndNothingChanges) {
  Fixture f;
  async::runUntil(f.store.saveTokens({"a", "r"}));
  const std::string digest(64, 'a');
  // Sixteen digits four times over make 64 characters, and the upper-case letters show that either
  // case is recognised.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  // The digest sits once in the refresh token and once in the access token, so each half of the
  // check in saveTokens is met alone.
  const TokenPair refused[] = {{"good", digest}, {upper, "good"}};
  for (const auto& pair : refused) {
    try {
      async::runUntil(f.store.saveTokens(pair));
      ADD_FAILURE() << "saved " << pair.accessToken;
    } catch (const TokenStorageRejected& e) {
      EXPECT_STREQ(e.what(), "TokenStorageRejected(write): value is the stored digest form of a token, not a token");
      EXPECT_EQ(e.operation(), "write");
    }
  }
  // The pair saved first is still the answer, because a refusal comes before the kept pair is
  // dropped.
  EXPECT_EQ(async::runUntil(f.store.readTokens()), (TokenPair{"a", "r"}));
  EXPECT_TRUE(looksLikeStoredTokenDigest(digest));
  // One character short, 63 digits; the next line has the right length but ends in a letter that
  // is no hexadecimal digit.
  EXPECT_FALSE(looksLikeStoredTokenDigest(digest.substr(1)));
  EXPECT_FALSE(looksLikeStoredTokenDigest(std::string(63, 'a') + "g"));
  // A rejection is also an unavailability for whoever handles only that.
  EXPECT_THROW(async::runUntil(f.store.saveTokens({digest, digest})), TokenStorageUnavailable);
}

TEST(TokenStoreTest, LockedKeyringKeepsThePairInMemoryUntilAGoodWrite) {
  Fixture f;
  f.keyring.lock();
  try {
    // The 20 s leave room for both attempts and the pause, at most 8.15 s if each ran to its
    // limit.
    async::runUntil(f.store.saveTokens({"mem-a", "mem-r"}), 20s);
    ADD_FAILURE() << "the save succeeded on a locked keyring";
  } catch (const TokenStorageUnavailable& e) {
    EXPECT_EQ(e.operation(), "write");
    // Looks for a part of the text only, since the keyring's own message may go on after the name
    // of the failure.
    EXPECT_NE(std::string(e.what()).find("TokenStorageUnavailable(write): KeyringLocked"), std::string::npos) << e.what();
    // Rethrowing the cause shows that the retry helper hands on the original failure with its own
    // type, not a copy reduced to text.
    EXPECT_THROW(std::rethrow_exception(e.cause()), keyring::KeyringLocked);
  }
  EXPECT_EQ(f.reports, std::vector<bool>{false});
  // Reads come from memory without touching the locked keyring.
  EXPECT_EQ(async::runUntil(f.store.readTokens()), (TokenPair{"mem-a", "mem-r"}));
  // A failed save leaves its pair here, where the read above found it.
  EXPECT_EQ(f.store.memoryPair(), (TokenPair{"mem-a", "mem-r"}));

  f.keyring.unlock();
  async::runUntil(f.store.saveTokens({"disk-a", "disk-r"}));
  EXPECT_EQ(f.reports, (std::vector<bool>{false, true}));
  // A write that succeeds empties the memory pair; otherwise it would go on hiding what the
  // keyring holds.
  EXPECT_EQ(f.store.memoryPair(), std::nullopt);
  EXPECT_EQ(f.stored(settings::authTokens.key), R"({"access":"disk-a","refresh":"disk-r"})");
}

TEST(TokenStoreTest, ReadOfALockedEntryFailsAsUnavailableNotAsSignedOut) {
  Fixture f;
  // Saved while the keyring is open, so that the entry exists and this store keeps the pair as
  // known.
  async::runUntil(f.store.saveTokens({"a", "r"}));
  f.keyring.lock();
  // The next launch finds the keyring locked.
  TokenStore next(std::make_shared<KeyringSecureStorage>(), nullptr);
  // The new store has nothing kept and must ask the keyring. A locked one has to raise a failure
  // here, since none would look like a signed-out user.
  EXPECT_THROW(async::runUntil(next.readTokens(), 20s), TokenStorageUnavailable);
  // This run goes on with the pair it wrote.
  EXPECT_EQ(async::runUntil(f.store.readTokens(), 20s), (TokenPair{"a", "r"}));
}

// The keyring's own store counted, with reads that can be held back.
class CountingStorage final : public SecureStorage {
 public:
  explicit CountingStorage(std::shared_ptr<SecureStorage> inner) : inner_(std::move(inner)) {}
  async::Future<std::optional<std::string>> read(std::string key, Limit limit) override {
    // Counted before the branch, so a read that is held back counts as well.
    ++reads;
    if (!held) return inner_->read(std::move(key), limit);
    // Held back: the test hands over the answer when it says.
    async::Completer<std::optional<std::string>> later;
    // The completer is copied into the function and still completes the future returned below.
    // Each held read replaces the function, so only the latest one can be answered through it.
    release = [later](std::optional<std::string> value) { later.complete(std::move(value)); };
    return later.future();
  }
  async::Future<void> write(std::string key, std::string value, Limit limit) override {
    return inner_->write(std::move(key), std::move(value), limit);
  }
  async::Future<void> remove(std::string key, Limit limit) override { return inner_->remove(std::move(key), limit); }

  int reads = 0;
  bool held = false;
  // Empty until a read has been held back, which lets a test check that its read got as far as the
  // storage.
  std::function<void(std::optional<std::string>)> release;

 private:
  std::shared_ptr<SecureStorage> inner_;
};

TEST(TokenStoreTest, TheKeyringIsReadOnceAndWhatASaveOrClearLeavesIsWhatFollows) {
  test::SessionKeyring keyring;
  auto raw = std::make_shared<KeyringSecureStorage>();
  async::runUntil(raw->write(std::string(settings::authTokens.key), R"({"access":"a1","refresh":"r1"})"));
  auto counted = std::make_shared<CountingStorage>(raw);
  TokenStore store(counted, nullptr);
  // The first round reads the keyring and keeps the pair; the other two are answered from the kept
  // copy.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(async::runUntil(store.readTokens()), (TokenPair{"a1", "r1"}));
  EXPECT_EQ(counted->reads, 1) << "every request reads the pair: the keyring is asked once";

  async::runUntil(store.saveTokens({"a2", "r2"}));
  EXPECT_EQ(async::runUntil(store.readTokens()), (TokenPair{"a2", "r2"}));
  // Still one: the save itself set the kept pair, so the read after it needed no keyring call.
  EXPECT_EQ(counted->reads, 1);
  EXPECT_EQ(async::runUntil(raw->read(std::string(settings::authTokens.key))), R"({"access":"a2","refresh":"r2"})");

  async::runUntil(store.clearTokens());
  EXPECT_EQ(async::runUntil(store.readTokens()), std::nullopt);
  // One read before the clear and three after it: the pair entry is gone, so both legacy entries
  // are tried too, 1 + 3 = 4.
  EXPECT_EQ(counted->reads, 4) << "after a clear the keyring is asked again (the pair and both legacy entries)";
  // No pair is not kept: a pair another sign-in stores is found at the next read.
  async::runUntil(raw->write(std::string(settings::authTokens.key), R"({"access":"a3","refresh":"r3"})"));
  // This only works because the read before it found none and kept nothing.
  EXPECT_EQ(async::runUntil(store.readTokens()), (TokenPair{"a3", "r3"}));
}

TEST(TokenStoreTest, AReadThatBeganBeforeASaveKeepsNothingOfThePairItFound) {
  test::SessionKeyring keyring;
  auto raw = std::make_shared<KeyringSecureStorage>();
  async::runUntil(raw->write(std::string(settings::authTokens.key), R"({"access":"old-a","refresh":"old-r"})"));
  auto counted = std::make_shared<CountingStorage>(raw);
  TokenStore store(counted, nullptr);
  // Set before the read starts, so the read stops inside the storage call, with the generation
  // already noted.
  counted->held = true;
  auto early = store.readTokens();
  // Checked without running the loop: the read has reached the storage as soon as readTokens
  // returns, and so before the save begins.
  ASSERT_TRUE(counted->release);
  counted->held = false;
  // Completes while the early read is still waiting, and moves the generation from 0 to 1.
  async::runUntil(store.saveTokens({"new-a", "new-r"}));
  // What the keyring held when the read reached it.
  counted->release(R"({"access":"old-a","refresh":"old-r"})");
  EXPECT_EQ(async::runUntil(early), (TokenPair{"old-a", "old-r"})) << "it answers what it read";
  // Had the early read kept its result, the old pair would have replaced the saved one here.
  EXPECT_EQ(async::runUntil(store.readTokens()), (TokenPair{"new-a", "new-r"})) << "but the saved pair is what follows";
}

TEST(TokenStoreTest, ClearTriesEveryEntryAndNeverFails) {
  Fixture f;
  async::runUntil(f.store.saveTokens({"a", "r"}));
  // Planted after the save, so that all three entries exist at once and the clear has each of them
  // to delete.
  f.put(settings::legacyAccessToken.key, "legacy-a");
  f.put(settings::legacyRefreshToken.key, "legacy-r");
  async::runUntil(f.store.clearTokens());
  for (auto key : {settings::authTokens.key, settings::legacyAccessToken.key, settings::legacyRefreshToken.key}) EXPECT_EQ(f.stored(key), std::nullopt);

  // On a locked keyring every delete fails; the memory pair still goes and nothing throws.
  f.keyring.lock();
  // The failed save is what puts a pair in memory, giving the clear below something to forget
  // while the keyring refuses the deletes.
  EXPECT_THROW(async::runUntil(f.store.saveTokens({"m", "m"}), 20s), TokenStorageUnavailable);
  async::runUntil(f.store.clearTokens(), 20s);
  EXPECT_EQ(f.store.memoryPair(), std::nullopt);
  EXPECT_EQ(f.reports.back(), false);  // the flag is left as it was
}

// A keyring that never answers: each attempt is cut at 4 s and the second one starts 150 ms
// after the first gave up, all on the virtual clock.
TEST(TokenStoreTest, SilentKeyringFailsAfterTwoBoundedAttempts) {
  test::SessionHungKeyring hung;
  async::TestClock clock;
  std::vector<bool> reports;
  TokenStore store(std::make_shared<KeyringSecureStorage>(), [&](bool p) { reports.push_back(p); });
  auto saving = store.saveTokens({"a", "r"});
  async::runPending();
  // Ends the first attempt at 4 s. The pending work then has to run before the clock moves again,
  // so that the pause is counted from here.
  clock.advance(4s);
  async::runPending();
  // Now at 4.149 s, 1 ms before the pause ends; the next step to 4.150 s starts the second
  // attempt.
  clock.advance(149ms);
  EXPECT_FALSE(saving.isReady());
  clock.advance(1ms);
  async::runPending();
  // Now at 8.149 s, with 1 ms of the second attempt left. The last step reaches 8.150 s, where the
  // save fails for good.
  clock.advance(3999ms);
  EXPECT_FALSE(saving.isReady());
  clock.advance(1ms);
  EXPECT_THROW(async::runUntil(saving), TokenStorageUnavailable);
  // One report for the whole save, not one for each attempt.
  EXPECT_EQ(reports, std::vector<bool>{false});
  // Answered from memory, so the silent keyring is not asked and the clock need not move.
  EXPECT_EQ(async::runUntil(store.readTokens()), (TokenPair{"a", "r"}));
}

TEST(TokenStoreTest, PersistedReportSetsTheFlagOnlyWhenItChanges) {
  state::ProviderContainer container;
  std::vector<bool> seen;
  // Records the changes that the listener is told of; the initial false is not among them.
  auto sub = container.listen(sessionNotPersistedProvider, [&](const bool*, const bool& v) { seen.push_back(v); });
  EXPECT_FALSE(container.read(sessionNotPersistedProvider));
  setSessionPersistedFlag(container, false);
  // The flag is already true, so this repeat must not reach the listener: three calls in all, but
  // two entries in the list.
  setSessionPersistedFlag(container, false);
  EXPECT_TRUE(container.read(sessionNotPersistedProvider));
  setSessionPersistedFlag(container, true);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace qv
