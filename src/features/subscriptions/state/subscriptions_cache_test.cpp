// The offline copy's text and its store, over a secret store in memory and a real settings file.
#include "features/subscriptions/state/subscriptions_cache.h"

#include <gtest/gtest.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"
#include "support/memory_secure_storage.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Different ids give different client ids and keys, so records can be told apart. The optional
// fields left unset here are what the text test sees as null.
Subscription record(std::int64_t id) {
  Subscription s;
  s.id = id;
  s.clientId = "c" + std::to_string(id);
  s.email = "ivan@example.com";
  s.createdAt = 1760000000000;
  s.expiryTime = 1790000000000;
  s.key = "https://sub.example.com/s/" + std::to_string(id);
  s.serverId = "srv";
  s.isActive = true;
  s.trafficUsedGb = 1.25;
  return s;
}

TEST(SubscriptionsCacheText, TheEntryNamesItsTimeItsAccountAndTheRecordsInOrder) {
  Subscription s = record(11);
  s.tariffInfo = Tariff{.id = 2, .name = "Standard", .tariffType = "standard", .minDevices = 1, .maxDevices = 5, .defaultDevices = 3};
  const std::string list = encodeSubscriptionsList({s});
  // A search backwards limited to position 0 finds the text there or nowhere, so a result of 0
  // means "starts with". The exact prefix pins the order of the fields and that unset ones are
  // written as null.
  EXPECT_EQ(list.rfind(R"([{"id":11,"client_id":"c11","email":"ivan@example.com","created_at":1760000000000,)"
                       R"("expiry_time":1790000000000,"key":"https://sub.example.com/s/11","server_id":"srv",)"
                       R"("tariff_id":null,"tariff_name":null,"tariff_type":null,"pricing_plan_id":null,)"
                       R"("devices_count":null,"pending_devices_count":null,"note":null,"auto_renew":true,)"
                       R"("is_active":true,"days_left":null,"traffic_used_gb":1.25,"traffic_limit_gb":null,)"
                       R"("tariff_info":{"id":2,"name":"Standard",)",
                       0),
            0u)
      << list;
  // Checks the end of the record, whose values come from the defaults of Subscription, and that
  // nothing follows the closing bracket.
  EXPECT_NE(list.find(R"("status":"active","role":"owner","is_owner":true,"can_manage":true}])"), std::string::npos);
  EXPECT_EQ(encodeSubscriptionsList({s}), list) << "the same list gives the same text";
  EXPECT_EQ(subscriptionsCacheText(1767225600000, "7", list),
            R"({"fetchedAt":1767225600000,"account":"7","subscriptions":)" + list + "}");
  EXPECT_EQ(subscriptionsCacheText(5, "7", "[]"), R"({"fetchedAt":5,"account":"7","subscriptions":[]})");

  // The round trip: the record comes back equal, its nested tariff included, and the time comes
  // back as the number 42.
  const auto decoded = decodeSubscriptionsCache(subscriptionsCacheText(42, "7", list), "7");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->fetchedAtMs, 42);
  EXPECT_EQ(decoded->subscriptions, std::vector<Subscription>{s});
}

TEST(SubscriptionsCacheText, OnlyAReadableCopyOfTheSameAccountCounts) {
  const std::string one = encodeSubscriptionsList({record(11)});
  // The array without its brackets, so the record can be placed beside other items in the
  // hand-written texts below.
  const std::string item = one.substr(1, one.size() - 2);
  const struct {
    std::string text;
    std::optional<std::size_t> count;  // none: no copy
    std::int64_t fetchedAt = 0;
  } cases[] = {
      {subscriptionsCacheText(9, "7", one), 1, 9},
      {subscriptionsCacheText(9, "8", one), std::nullopt},   // another account's
      {R"({"fetchedAt":9,"subscriptions":)" + one + "}", std::nullopt},  // an earlier build's: nobody named
      {R"({"fetchedAt":9,"account":7,"subscriptions":)" + one + "}", std::nullopt},
      {R"({"fetchedAt":9,"account":"7","subscriptions":{}})", std::nullopt},
      {R"({"fetchedAt":"9","account":"7","subscriptions":[3,)" + item + "]}", 1, 0},  // not an object: skipped
      {R"({"account":"7","subscriptions":[]})", 0, 0},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      // A record without "is_active" spoils the whole copy.
      {R"({"fetchedAt":9,"account":"7","subscriptions":[)" + item + R"(,{"id":2,"client_id":"x","email":"",)"
       R"("created_at":1,"expiry_time":1,"server_id":""}]})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeSubscriptionsCache(c.text, "7");
    // Compares presence first, so the checks of size and time below run just for the cases that
    // expect a copy.
    ASSERT_EQ(decoded.has_value(), c.count.has_value()) << c.text;
    if (!decoded) continue;
    EXPECT_EQ(decoded->subscriptions.size(), *c.count) << c.text;
    EXPECT_EQ(decoded->fetchedAtMs, c.fetchedAt) << c.text;
  }
  // The entry and the reader agree on the empty account here, so it is the refusal of an empty
  // name, not a mismatch, that is tested.
  EXPECT_FALSE(decodeSubscriptionsCache(subscriptionsCacheText(9, "", one), "")) << "nobody signed in";
}

// A keyring that refuses every write.
class RefusingStorage final : public SecureStorage {
 public:
  async::Future<std::optional<std::string>> read(std::string key, Limit limit) override { return inner.read(key, limit); }
  async::Future<void> write(std::string, std::string, Limit) override {
    // The failure arrives through the future, as from a real asynchronous store, and not as an
    // exception from the call itself.
    return async::makeFailed<void>(std::runtime_error("locked"));
  }
  async::Future<void> remove(std::string key, Limit limit) override { return inner.remove(key, limit); }
  // Stays empty, since the one way to fill it is refused above. Reads and removals still work on
  // it.
  test::MemorySecureStorage inner;
};

// Gives each test a virtual clock, a settings file in a temporary folder and a keyring in memory.
// Tests look at the keyring and the stamp directly, past the cache, to see what was really stored.
class SubscriptionsCacheStore : public async::AsyncTest {
 protected:
  void TearDown() override {
    // The settings must have reached the disk before the members are destroyed, because their file
    // lies in the temporary folder that goes with them.
    async::runUntil(prefs->whenPersisted());
    AsyncTest::TearDown();
  }
  std::shared_ptr<SubscriptionsCache> cacheOver(std::shared_ptr<SecureStorage> storage) {
    // A local copy of the pointer is captured, so the access function does not depend on the
    // fixture.
    auto store = prefs;
    return SubscriptionsCache::make(std::move(storage), [store] { return async::makeReady(store); });
  }
  std::optional<std::string> entry() {
    return async::runUntil(keyring->read(std::string(settings::subscriptionsCache.key), std::nullopt), 5s);
  }
  std::optional<std::int64_t> stamp() const { return readSetting(*prefs, settings::subscriptionsCacheConfirmedAt); }
  static std::int64_t ms(async::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  }

  async::TestClock clock;
  // The order of the members matters: the settings file needs the folder, and the cache at the end
  // is built from both the settings and the keyring.
  files::TempDir dir{"qv-subs-cache-"};
  PrefsStorePtr prefs = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  std::shared_ptr<test::MemorySecureStorage> keyring = std::make_shared<test::MemorySecureStorage>();
  std::shared_ptr<SubscriptionsCache> cache = cacheOver(keyring);
};

TEST_F(SubscriptionsCacheStore, ASecondIdenticalWriteOnlyMovesTheConfirmStamp) {
  const auto t0 = ms(clock.now());
  async::runUntil(cache->saveSubscriptionsCache({record(11)}, "7"), 5s);
  const auto first = entry();
  EXPECT_EQ(first, subscriptionsCacheText(t0, "7", encodeSubscriptionsList({record(11)})));
  EXPECT_EQ(cache->lastWrittenList(), encodeSubscriptionsList({record(11)}));
  // The first save dates the copy through the entry's own "fetchedAt" and leaves the stamp unset.
  EXPECT_EQ(stamp(), std::nullopt);

  // Two hours are 7,200,000 ms. The moved clock lets the test tell a new entry, which would carry
  // the new time, from a moved stamp.
  clock.advance(2h);
  async::runUntil(cache->saveSubscriptionsCache({record(11)}, "7"), 5s);
  EXPECT_EQ(entry(), first) << "the keyring is not written again";
  EXPECT_EQ(stamp(), t0 + 7200000);
  auto cached = async::runUntil(cache->readSubscriptionsCache("7"), 5s);
  ASSERT_TRUE(cached);
  EXPECT_EQ(ms(cached->savedAt), t0 + 7200000) << "the later of the write and the confirmation";
  EXPECT_EQ(cached->subscriptions, std::vector<Subscription>{record(11)});
  EXPECT_EQ(async::runUntil(cache->readSubscriptionsCache("8"), 5s), std::nullopt);
  EXPECT_EQ(async::runUntil(cache->readSubscriptionsCache(""), 5s), std::nullopt);

  // Another list is written; so is the same list for another account.
  clock.advance(1h);
  // Three hours after the start, hence 10,800,000 ms in the entry. The stamp still says two hours.
  async::runUntil(cache->saveSubscriptionsCache({record(11), record(12)}, "7"), 5s);
  EXPECT_EQ(entry(), subscriptionsCacheText(t0 + 10800000, "7", encodeSubscriptionsList({record(11), record(12)})));
  // The list matches the last one written and the account does not, so the entry is replaced
  // instead of confirmed. Its time is again three hours, later than the stamp, and that is the one
  // the read reports.
  async::runUntil(cache->saveSubscriptionsCache({record(11), record(12)}, "8"), 5s);
  EXPECT_NE(entry()->find(R"("account":"8")"), std::string::npos);
  cached = async::runUntil(cache->readSubscriptionsCache("8"), 5s);
  ASSERT_TRUE(cached);
  EXPECT_EQ(ms(cached->savedAt), t0 + 10800000) << "a stamp older than the write counts no more";
}

TEST_F(SubscriptionsCacheStore, AClearForgetsTheEntryTheStampAndWhatWasWritten) {
  async::runUntil(cache->saveSubscriptionsCache({record(11)}, "7"), 5s);
  // The repeated save is there to set the stamp, which a first save does not do; without it the
  // check for its removal would prove nothing.
  async::runUntil(cache->saveSubscriptionsCache({record(11)}, "7"), 5s);
  ASSERT_TRUE(stamp());
  // Asked while a write is still queued: the clear comes after it.
  cache->saveSubscriptionsCache({record(12)}, "7").detach();
  async::runUntil(cache->clearSubscriptionsCache(), 5s);
  // The stamp is removed by a detached task that the clear does not wait for, so the pending work
  // has to run before the checks.
  async::runPending();
  async::runUntil(prefs->whenPersisted());
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(stamp(), std::nullopt);
  EXPECT_EQ(cache->lastWrittenList(), std::nullopt);
  // The next write of the same list writes the keyring again.
  async::runUntil(cache->saveSubscriptionsCache({record(11)}, "7"), 5s);
  // Had the clear kept its memory of the last text, this save would have moved the stamp alone and
  // the entry would still be missing.
  EXPECT_TRUE(entry());
}

TEST_F(SubscriptionsCacheStore, AFailedWriteIsForgottenAndTriedAgain) {
  auto refusing = std::make_shared<RefusingStorage>();
  auto failing = cacheOver(refusing);
  // The failed write must not surface from the future. Since it is not remembered as written, a
  // later save of the same list goes to the keyring again.
  EXPECT_NO_THROW(async::runUntil(failing->saveSubscriptionsCache({record(11)}, "7"), 5s));
  EXPECT_EQ(failing->lastWrittenList(), std::nullopt);
  EXPECT_EQ(stamp(), std::nullopt) << "not confirmed either: nothing was written";
  // The inner store received nothing, so there is no copy to read.
  EXPECT_EQ(async::runUntil(failing->readSubscriptionsCache("7"), 5s), std::nullopt);
}

}  // namespace
}  // namespace qv
