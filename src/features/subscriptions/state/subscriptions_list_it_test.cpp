// The account's subscription list against the fake service and a real keyring: what the list
// holds, what its offline copy holds and when it stands in, and which of two loads decides.
#include "features/subscriptions/state/subscriptions_notifier.h"

#include <gtest/gtest.h>

#include "features/subscriptions/state/subscriptions_testing.h"
#include "platform/async/async_test_support.h"
#include "service/errors/api_error.h"
#include "shell/settings/setting_access.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using List = std::vector<Subscription>;
using Ids = std::vector<std::int64_t>;

// Runs the notifier against a fake service and a keyring through one rig. A test sets what the
// service answers, starts or reloads the account, then looks at the shown list, the stored copy
// and the offline mark.
class SubscriptionListTest : public async::AsyncTest {
 protected:
  void TearDown() override {
    account.stop();
    AsyncTest::TearDown();
  }
  nlohmann::json record(std::int64_t id) const { return account.subscriptions->subscription(id); }
  // The same record with a plan type that the list is expected to leave out.
  nlohmann::json routerRecord(std::int64_t id) const {
    auto r = record(id);
    r["tariff_type"] = "router";
    return r;
  }
  void serve(std::vector<nlohmann::json> list) { account.subscriptions->setSubscriptions(nlohmann::json(list)); }
  std::optional<async::WallTime> offlineSince() { return account.container().read(subscriptionsOfflineSinceProvider); }
  Ids shownIds() { return test::idsOf(account.value().value()); }

  test::SubscriptionsRig account;
};

// With virtual time: the stamps of the copy are the clock's.
class TimedSubscriptionListTest : public SubscriptionListTest {
 protected:
  // Moves the wall time on from where it stands, so the steps of a test add up.
  void later(std::chrono::milliseconds by) { clock.setWallTime(clock.now() + by); }
  async::TestClock clock;
};

TEST_F(TimedSubscriptionListTest, TheListIsKeptForItsAccountAndASecondIdenticalLoadOnlyConfirmsIt) {
  serve({record(11), routerRecord(12), record(13)});
  // Taken before the start: the virtual clock stands still meanwhile, so the first copy must carry
  // exactly this time.
  const auto t0 = test::epochMs(clock.now());
  account.start();
  ASSERT_EQ(account.session().kind(), AuthKind::signedIn);
  EXPECT_EQ(test::idsOf(account.list()), (Ids{11, 13})) << "router plans never reach the list";
  const auto text = account.cachedText();
  ASSERT_TRUE(text);
  // The expected text is encoded from the list as shown, so the router plan has to be gone from
  // the copy too.
  EXPECT_EQ(*text, subscriptionsCacheText(t0, "7", encodeSubscriptionsList(account.list())));
  EXPECT_EQ(text->rfind(R"({"fetchedAt":)" + std::to_string(t0) + R"(,"account":"7","subscriptions":[{"id":11,)", 0), 0u);
  EXPECT_EQ(text->find(R"("id":12)"), std::string::npos);
  EXPECT_EQ(offlineSince(), std::nullopt);

  // Five minutes are 300,000 ms. The same list again must leave the entry's text alone and put the
  // new time into the stamp.
  later(5min);
  account.refresh();
  EXPECT_EQ(account.cachedText(), text) << "the same list: the keyring is not written again";
  EXPECT_EQ(readSetting(*account.prefs(), settings::subscriptionsCacheConfirmedAt), t0 + 300000);

  // The service fails: the copy stands in, offline since its confirmation.
  later(5min);
  account.subscriptions->failNext(Reply::json(503, R"({"detail":"Service unavailable"})"));
  account.refresh();
  EXPECT_TRUE(account.value().hasData());
  EXPECT_EQ(shownIds(), (Ids{11, 13}));
  ASSERT_TRUE(offlineSince());
  // The failure happens ten minutes after the start, yet the mark says five: it gives the age of
  // the data, not the moment the service failed.
  EXPECT_EQ(test::epochMs(*offlineSince()), t0 + 300000);
  EXPECT_EQ(account.cachedText(), text) << "a list served from the copy is not written back";

  // Back: the list is the service's again.
  account.refresh();
  EXPECT_EQ(offlineSince(), std::nullopt);

  // The first load of a new run writes the entry again, though the list is the same.
  later(1h);
  // The times add up to 5 min + 5 min + 1 h = 4,200,000 ms. The new run has no memory of what was
  // written last, so the entry is written anew with this time instead of being confirmed.
  account.restart();
  account.list();
  EXPECT_EQ(account.cachedText(), subscriptionsCacheText(t0 + 4200000, "7", encodeSubscriptionsList(account.list())));
}

TEST_F(SubscriptionListTest, TheCopyStandsInForAServerErrorAndForAServiceThatIsGone) {
  serve({record(11), routerRecord(12)});
  account.start();
  account.list();
  ASSERT_TRUE(account.cachedText());
  // A router plan in the copy (an earlier build kept it) is dropped as well.
  const auto withRouter = subscriptionsCacheText(
      1767225600000, "7",
      encodeSubscriptionsList({Subscription::fromJson(record(11)), Subscription::fromJson(routerRecord(12))}));
  // Placed straight into the keyring, because a list saved by the notifier would have lost the
  // router plan before reaching it.
  account.writeCachedText(withRouter);

  account.subscriptions->failNext(Reply::json(500, R"({"detail":"boom"})"));
  // The shown list can only lose record 12 here if the plans are filtered on reading the copy as
  // well as on loading.
  account.reload();
  EXPECT_EQ(shownIds(), (Ids{11}));
  ASSERT_TRUE(offlineSince());

  // With the service stopped, the sign-in and the list both have to come from what was stored
  // earlier.
  account.stopService();
  account.restart();
  EXPECT_EQ(test::idsOf(account.list()), (Ids{11})) << "signed in as the cached user, listed from the copy";
  ASSERT_TRUE(offlineSince());
  // The mark equals the time written into the planted copy, so neither failed load has confirmed
  // or rewritten it.
  EXPECT_EQ(test::epochMs(*offlineSince()), 1767225600000);
}

TEST_F(SubscriptionListTest, NoCopyStandsInForAnUnreadableAnswerAnotherAccountsCopyOrA401) {
  serve({record(11)});
  account.start();
  account.list();
  const auto ours = account.cachedText();
  ASSERT_TRUE(ours);
  // Reloads and expects an error with no offline mark, then hands back the error so the caller can
  // check its type. A null pointer is returned when there was no error; the failed check above has
  // reported it by then.
  const auto failedWithoutTheCopy = [&](const char* what) {
    SCOPED_TRACE(what);
    account.reload();
    const auto shown = surfaceAsyncError(account.value());
    EXPECT_TRUE(shown.hasError());
    EXPECT_EQ(offlineSince(), std::nullopt);
    return shown.hasError() ? shown.error() : nullptr;
  };

  account.subscriptions->failNext(test::FakeSubscriptions::malformed());
  const auto malformed = failedWithoutTheCopy("an answer that is no list");
  EXPECT_THROW(std::rethrow_exception(malformed), ApiServerException);
  // The error does not wipe what was shown before: the value still holds the earlier list, which
  // is why the helper goes through surfaceAsyncError to see the error.
  EXPECT_EQ(account.value().value(), List{Subscription::fromJson(record(11))}) << "the old list is kept under the error";

  const std::string list = encodeSubscriptionsList({Subscription::fromJson(record(11))});
  const struct {
    const char* what;
    std::string copy;
  } others[] = {
      {"another account's copy", subscriptionsCacheText(1, "8", list)},
      {"a copy naming nobody", R"({"fetchedAt":1,"subscriptions":)" + list + "}"},
      {"a copy whose item has no is_active", R"({"fetchedAt":1,"account":"7","subscriptions":[{"id":1}]})"},
      {"a copy whose subscriptions are no list", R"({"fetchedAt":1,"account":"7","subscriptions":{}})"},
  };
  // The failure is a 503, for which a good copy would stand in, so each of these cases fails
  // because of its copy and not because of the answer.
  for (const auto& other : others) {
    account.writeCachedText(other.copy);
    account.subscriptions->failNext(Reply::json(503, R"({"detail":"down"})"));
    failedWithoutTheCopy(other.what);
  }

  // A 401 whose refresh the service refuses: the sign-in is over, and no copy stands in.
  account.writeCachedText(*ours);
  account.service->setRefreshMode(test::FakeService::RefreshMode::refuseWithCode);
  account.subscriptions->failNext(test::FakeService::notAuthenticated(), 2);
  const auto refused = failedWithoutTheCopy("a 401");
  EXPECT_THROW(std::rethrow_exception(refused), ApiUnauthorizedException);
}

TEST_F(SubscriptionListTest, TheNewestLoadStartedDecidesTheListTheCopyAndTheOfflineMark) {
  serve({record(11)});
  account.start();
  account.list();
  std::vector<Ids> published;
  // Records every list the provider publishes from here on, so that a wrong one shown briefly is
  // caught even if the final state is right.
  auto watch = account.container().listen(subscriptionsProvider, [&](const state::AsyncValue<List>& v) {
    if (v.hasValue()) published.push_back(test::idsOf(v.value()));
  });

  // The older load gets a slow answer (a failure, which would bring the copy and the offline
  // mark); the newer one a quick list.
  Reply slow = Reply::json(503, R"({"detail":"late"})");
  slow.delay = 1500ms;
  account.subscriptions->failNext(slow);
  serve({record(21)});
  // Counting the requests shows when the older load has reached the service. Starting the newer
  // one before that could give it the slow failure meant for the older.
  const auto before = account.subscriptions->listRequests();
  // Held without waiting, so that both loads are under way at once.
  auto older = account.notifier()->loadSubscriptions(std::nullopt);
  ASSERT_TRUE(test::pumpUntil([&] { return account.subscriptions->listRequests() == before + 1; }, 20s));
  account.refresh();
  EXPECT_EQ(shownIds(), (Ids{21}));

  const List outcome = async::runUntil(older, 30s);
  // The older load's own answer was a failure, but its caller receives 21, the result of the load
  // that overtook it, instead of an error.
  EXPECT_EQ(test::idsOf(outcome), (Ids{21})) << "an overtaken load ends with the newest one's list";
  // Lets anything the older load still had queued run, so a late change of the list or the mark
  // would show in the checks below.
  async::runPending();
  EXPECT_EQ(shownIds(), (Ids{21}));
  EXPECT_EQ(offlineSince(), std::nullopt) << "the older load's copy did not come back";
  for (const auto& ids : published) EXPECT_EQ(ids, (Ids{21}));
  // The stored copy must follow the newest load too, not just the list on show.
  EXPECT_EQ(account.cachedText()->find(R"("id":11)"), std::string::npos);
}

TEST_F(SubscriptionListTest, WithoutAUsableKeyringTheListStillLoadsAndNothingIsKept) {
  serve({record(11)});
  account.start();
  account.list();
  auto cache = account.container().read(subscriptionsCacheProvider);
  // The save runs after the load has answered, so the text written last is settled only once the
  // queue is idle.
  async::runUntil(cache->whenWritten(), 20s);
  const auto written = cache->lastWrittenList();
  ASSERT_TRUE(written);
  const auto reads = [&] { return async::runUntil(cache->readSubscriptionsCache("7"), 20s); };
  // A different list is needed: saving the one written last would move the stamp and not touch the
  // locked keyring at all.
  const auto other = List{Subscription::fromJson(record(12))};

  account.keyring().lock();
  EXPECT_EQ(reads(), std::nullopt) << "locked";
  async::runUntil(cache->saveSubscriptionsCache(other, "7"), 20s);
  // The remembered text is still the old one, so it goes on describing what the keyring really
  // holds.
  EXPECT_EQ(cache->lastWrittenList(), written) << "a refused write is tried again by the next load";
  account.keyring().unlock();

  account.keyring().stop();
  EXPECT_EQ(reads(), std::nullopt) << "stopped";
  async::runUntil(cache->saveSubscriptionsCache(other, "7"), 20s);
  EXPECT_EQ(cache->lastWrittenList(), written);
  account.keyring().unlock();  // starts it again

  {
    // Virtual time is limited to this block: the limit can be tested without waiting four real
    // seconds, while the real keyring is used in real time before and after.
    async::TestClock clock;
    account.keyring().freeze();
    auto reading = cache->readSubscriptionsCache("7");
    // The read has to start and set its timer before the clock moves, or the advance would not
    // count towards its limit.
    async::runPending();
    clock.advance(3900ms);
    EXPECT_FALSE(reading.isReady());
    // 3900 ms and 100 ms make exactly the 4 s limit: still waiting just before it, over once it is
    // reached.
    clock.advance(100ms);
    EXPECT_EQ(async::runUntil(reading, 5s), std::nullopt) << "a keyring that hangs is given 4 s";
    account.keyring().thaw();
  }
  // The timed-out read and the refused saves have left the first entry as it was.
  EXPECT_TRUE(reads()) << "the copy is there once the keyring answers again";
}

}  // namespace
}  // namespace qv
