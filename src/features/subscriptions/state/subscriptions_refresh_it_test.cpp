// What follows a load of the list, against the fake service's subscriptions and links, a real
// keyring and virtual time: which pull goes out when, what a guest link's pull changes, and the
// active choice across runs.
#include "features/subscriptions/state/after_load.h"

#include <gtest/gtest.h>

#include "auth/guest/guest_session_load.h"
#include "features/subscriptions/state/subscriptions_testing.h"
#include "platform/async/async_test_support.h"
#include "shell/settings/setting_access.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using List = std::vector<Subscription>;
using Ids = std::vector<std::int64_t>;
using Link = test::FakeSubscriptions::Link;

// A removal of a guest link as the session makes one: in its turn, from what is stored.
async::Future<void> removeStoredGuestLink(state::ProviderContainer* c, std::int64_t id) {
  // Reads the storage and not the session, so the removal starts from the latest stored links. It
  // has to run inside the guest link write queue, or another write could land between this read
  // and the save.
  auto storage = c->read(guestLinkStorageProvider);
  auto loading = loadGuestSession(storage);
  const auto store = co_await loading;
  // With nothing stored, the removal works on an empty store.
  const GuestLinkStore next = withoutGuestLink(store.value_or(GuestLinkStore{}), id);
  auto saving = storage->saveGuestLinks(next);
  co_await saving;
  // The session changes after the save has ended, so it does not hold links that storage lacks.
  c->read(sessionProvider.notifier())->setAuthState(GuestAuthState{next});
}

class AfterLoadTest : public async::AsyncTest {
 protected:
  void TearDown() override {
    // The rig stops before the base class tears down the async environment it runs in.
    account.stop();
    AsyncTest::TearDown();
  }
  nlohmann::json record(std::int64_t id) const { return account.subscriptions->subscription(id); }
  void serve(std::vector<nlohmann::json> list) { account.subscriptions->setSubscriptions(nlohmann::json(list)); }
  void serveLink(std::int64_t id, Link link) { account.subscriptions->serveLink(id, std::move(link)); }
  std::size_t pulls(std::int64_t id) const { return account.subscriptions->pullsOf(id).size(); }
  void later(std::chrono::milliseconds by) { clock.setWallTime(clock.now() + by); }
  std::int64_t nowMs() const { return test::epochMs(clock.now()); }

  // Runs the after-load step of an account list itself, to its end.
  void afterLoad(const List& list, bool forcePull = false) {
    // The fixture's own alive token stands in for the list's notifier, so the step can be run
    // directly, as often as a test wants, without loading the list again.
    async::runUntil(afterAccountLoad(ListHandle{&account.container(), listAlive.handle()}, list, forcePull), 30s);
  }
  // Until the feed's sealed copy of the subscription is the pull made at `atMs`.
  bool cachedAt(const Subscription& s, std::int64_t atMs) {
    // Polls without blocking: one turn starts a read, a later turn looks at its result, and a copy
    // with another time is dropped and read anew. The tick count is compared with `atMs` directly,
    // so both have to be in milliseconds.
    auto feed = account.container().read(locationFeedProvider);
    std::optional<async::Future<std::optional<PulledLocations>>> reading;
    return test::pumpUntil(
        [&] {
          if (reading && reading->isReady()) {
            const auto cached = reading->value();
            if (cached && cached->fetchedAt.time_since_epoch().count() == atMs) return true;
            reading.reset();
          }
          if (!reading) reading = feed->readCachedLocations(s);
          return false;
        },
        20s);
  }
  std::optional<std::int64_t> current() {
    const auto s = account.container().read(currentSubscriptionProvider);
    return s ? std::optional<std::int64_t>(s->id) : std::nullopt;
  }
  ActiveSubscriptionChoice choice() {
    return async::runUntil(account.container().read(activeSubscriptionChoiceProvider.notifier())->activeSubscriptionLoaded(),
                           20s);
  }

  // Declared first, so the clock exists before the rig is built and is destroyed after it.
  async::TestClock clock;
  test::SubscriptionsRig account;
  async::AliveToken listAlive;
};

// Follows the pull count of one subscription from 1 to 8 while its age, device count and announced
// interval change. The count is cumulative, so each expectation builds on the ones before it.
TEST_F(AfterLoadTest, TheSubscriptionInUseIsPulledOnlyWhenItsPanelSaysItIsDue) {
  serve({record(11)});
  serveLink(11, {.rows = test::FakeSubscriptions::rows({"Amsterdam", "Frankfurt"}), .intervalHours = "12"});
  account.start();
  const List list = account.list();
  const Subscription s = list.at(0);

  // The load pulls at once: nothing is remembered of the link yet. The pull names this device.
  ASSERT_TRUE(test::pumpUntil([&] { return pulls(11) == 1; }, 20s));
  const auto device = account.subscriptions->devicesOf(11).at(0);
  EXPECT_EQ(device.hwid, test::kFeedTestDevice.hwid);
  EXPECT_EQ(device.os, "Linux");
  EXPECT_EQ(device.model, "Debian GNU/Linux");
  EXPECT_EQ(device.appVersion, "1.4.2");
  // nowMs() is the time of the pull only as long as the clock has not moved, so this wait has to
  // come before the next later(). It also lets the pull's record land before the next load judges
  // its age.
  ASSERT_TRUE(cachedAt(s, nowMs()));

  later(3h);
  afterLoad(list);
  EXPECT_EQ(pulls(11), 1u) << "a pull 3 h old under a 12 h interval is reused";
  // 3 h and 10 h add up to 13 h since the first pull, past the 12 h interval. The reused load in
  // between did not restart the count.
  later(10h);
  afterLoad(list);
  EXPECT_EQ(pulls(11), 2u) << "13 h old";
  ASSERT_TRUE(cachedAt(s, nowMs()));

  // Each pull below at a time of its own, so that its sealed copy is told from the one before.
  List moreDevices = list;
  // The copy will be just 1 min old, so age cannot explain the pull that follows.
  moreDevices[0].devicesCount = 4;
  later(1min);
  afterLoad(moreDevices);
  EXPECT_EQ(pulls(11), 3u) << "the device limit changed since the last pull";
  ASSERT_TRUE(cachedAt(s, nowMs()));
  // The same list again: the new device count was remembered with the last pull, so it no longer
  // counts as a change.
  afterLoad(moreDevices);
  EXPECT_EQ(pulls(11), 3u);
  later(1min);
  afterLoad(moreDevices, true);
  EXPECT_EQ(pulls(11), 4u) << "a forced pull goes out whatever is due";
  ASSERT_TRUE(cachedAt(s, nowMs()));

  // A panel that announces no interval: every load pulls.
  serveLink(11, {.rows = test::FakeSubscriptions::rows({"Amsterdam"})});
  later(1min);
  // The forced pull is the fifth and brings in the answer without an interval. The unforced load
  // after it makes the sixth, although no time has passed.
  afterLoad(moreDevices, true);
  ASSERT_TRUE(cachedAt(s, nowMs()));
  afterLoad(moreDevices);
  EXPECT_EQ(pulls(11), 6u);

  // Only the panel's notices: nothing to dial, so the next load asks again.
  serveLink(11, {.rows = test::FakeSubscriptions::noticeRow("Renew%20your%20plan"), .intervalHours = "12"});
  later(1min);
  // Forced, because the notice row has to be fetched once before its effect on the next load can
  // be seen.
  afterLoad(moreDevices, true);
  EXPECT_EQ(pulls(11), 7u);
  ASSERT_TRUE(cachedAt(s, nowMs()));
  // 1 h is well inside the 12 h interval, so the eighth pull comes from the lack of usable rows
  // and not from age.
  later(1h);
  afterLoad(moreDevices);
  EXPECT_EQ(pulls(11), 8u);
}

TEST_F(AfterLoadTest, NothingIsPulledWhileTheChoiceIsOpenOrTheChosenOneCannotBeUsed) {
  auto expired = record(13);
  expired["is_active"] = false;
  serve({record(11), record(12), expired});
  for (const std::int64_t id : {11, 12, 13}) serveLink(id, {.rows = test::FakeSubscriptions::rows({"Paris"})});
  account.start();
  const List list = account.list();
  // Forced on purpose: forcing overrides the due time, but it does not pick a subscription when 11
  // and 12 are equally possible.
  afterLoad(list, true);
  EXPECT_EQ(pulls(11) + pulls(12) + pulls(13), 0u) << "two connectable and nothing chosen";

  async::runUntil(account.container().read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(13, false),
                  20s);
  afterLoad(list, true);
  // The sum covers all three ids, so it also shows that no pull went to 11 or 12 in place of the
  // expired 13.
  EXPECT_EQ(pulls(11) + pulls(12) + pulls(13), 0u) << "the chosen one has expired";
  EXPECT_EQ(current(), 13) << "yet it stays the current one";
}

TEST_F(AfterLoadTest, TheChoiceSurvivesARestartAndAnIdNoLongerListedStaysStored) {
  serve({record(11), record(12)});
  for (const std::int64_t id : {11, 12}) serveLink(id, {.rows = test::FakeSubscriptions::rows({"Paris"})});
  account.start();
  account.list();
  // Nothing is chosen, yet a current subscription exists: it is worked out from the list and not
  // written back as a choice.
  EXPECT_EQ(choice(), (ActiveSubscriptionChoice{std::nullopt, true}));
  EXPECT_EQ(current(), 11) << "the first connectable one";

  // The choice binds this device to the chosen subscription.
  async::runUntil(account.container().read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(12),
                  20s);
  EXPECT_EQ(current(), 12);
  ASSERT_TRUE(test::pumpUntil([&] { return pulls(12) == 1; }, 20s));
  // 11 was the current one until now, but being a mere fallback it was not pulled.
  EXPECT_EQ(pulls(11), 0u);
  EXPECT_EQ(readSetting(*account.prefs(), settings::activeSubscriptionId), 12);

  // After the restart the choice has to come from the stored setting, which was checked just
  // before.
  account.restart();
  account.list();
  EXPECT_EQ(choice(), (ActiveSubscriptionChoice{12, true}));
  EXPECT_EQ(current(), 12);

  // With 12 gone from the list, the current subscription and the stored choice part: the first
  // becomes 11, the second stays 12. Overwriting the setting here would lose the choice when 12
  // returns below.
  serve({record(11)});
  account.reload();
  EXPECT_EQ(current(), 11) << "not listed: the current one falls back";
  EXPECT_EQ(choice().subscriptionId, 12);
  EXPECT_EQ(readSetting(*account.prefs(), settings::activeSubscriptionId), 12) << "and the stored id stays";

  serve({record(11), record(12)});
  account.reload();
  EXPECT_EQ(current(), 12) << "listed again, chosen again";
}

class GuestListTest : public AfterLoadTest {
 protected:
  GuestLink guestLink(std::int64_t id, std::optional<std::string> title = std::nullopt) const {
    // The link comes from the fake service, so a pull of this guest link reaches the rows a test
    // serves for the same id.
    return GuestLink{id, account.subscriptions->linkOf(id), 1760000000000, std::nullopt, std::move(title)};
  }
};

TEST_F(GuestListTest, GuestModeListsItsLinksWithoutAskingTheService) {
  account.startAsGuest(GuestLinkStore{{guestLink(-1, "Home"), guestLink(-3)}, -5});
  ASSERT_EQ(account.session().kind(), AuthKind::guest);
  const List list = account.list();
  EXPECT_EQ(test::idsOf(list), (Ids{-1, -3}));
  EXPECT_EQ(list[0].note, "Home");
  EXPECT_EQ(list[1].clientId, "guest");
  EXPECT_EQ(account.container().read(subscriptionsOfflineSinceProvider), std::nullopt);
  // The lowest id in the list is -3, but -5 was used before, so the next id is -6 and not -4. An
  // id of a removed link is not handed out again.
  EXPECT_EQ(nextGuestSubscriptionId(account.session().as<GuestAuthState>()->links), -6);
  // A refresh takes the same guest path as the first load, so the request counts below cover both.
  account.refresh();
  EXPECT_EQ(account.subscriptions->listRequests(), 0u);
  EXPECT_EQ(account.service->countOf(test::FakeSubscriptions::kListPath), 0u);
}

TEST_F(GuestListTest, ANewTitleFromTheLinkIsStoredAndShownWithoutAReload) {
  serveLink(-1, {.rows = test::FakeSubscriptions::rows({"Amsterdam"}),
                 .title = "Fresh",
                 .intervalHours = "12",
                 .expireSeconds = 1790000000});
  account.startAsGuest(GuestLinkStore{{guestLink(-1, "Home")}, std::nullopt});
  EXPECT_EQ(account.list().at(0).note, "Home");
  bool reloaded = false;
  auto watch = account.container().listen(subscriptionsProvider, [&](const state::AsyncValue<List>& v) {
    // Catches a loading or error state that comes and goes, which a look at the final value would
    // miss.
    if (v.isLoading() || v.hasError()) reloaded = true;
  });

  // "Home" was shown first, so the change to "Fresh" can come only from the pull that follows the
  // load.
  ASSERT_TRUE(test::pumpUntil([&] { return account.value().value().at(0).note == "Fresh"; }, 20s));
  EXPECT_EQ(account.value().value().at(0).expiryTime, 1790000000000);
  EXPECT_FALSE(reloaded);
  const auto stored = account.storedGuestLinks();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->sessions.size(), 1u);
  EXPECT_EQ(stored->sessions[0].title, "Fresh");
  EXPECT_EQ(stored->sessions[0].expiryTimeMs, 1790000000000);
  // The title and expiry were replaced in the stored entry, and its link has to come through
  // unchanged.
  EXPECT_EQ(stored->sessions[0].link, account.subscriptions->linkOf(-1));
  EXPECT_EQ(account.session().kind(), AuthKind::guest);
  EXPECT_EQ(account.container().read(guestLinksProvider), stored) << "the session holds what is stored";
}

TEST_F(GuestListTest, ARefreshRacingARemovalNeverWritesTheRemovedLinkBack) {
  // The delay of 1500 ms holds the answer back, leaving time for the removal while the pull is
  // still out.
  serveLink(-1, {.rows = test::FakeSubscriptions::rows({"Amsterdam"}), .title = "Fresh", .delay = 1500ms});
  account.startAsGuest(GuestLinkStore{{guestLink(-1, "Home")}, std::nullopt});
  account.list();
  ASSERT_TRUE(test::pumpUntil([&] { return pulls(-1) == 1; }, 20s)) << "the pull after the load is on its way";

  auto* c = &account.container();
  auto port = c->read(guestSessionPortProvider);
  // The removal goes through the same queue as the title write, so the two cannot interleave their
  // reads and saves.
  auto removing = port->guestLinkWrites().enqueue([c] { return removeStoredGuestLink(c, -1); });
  async::runUntil(removing, 20s);
  // The session's new links rebuild the list, which is empty before the delayed answer is dealt
  // with.
  EXPECT_TRUE(account.list().empty());

  // The pull ends with the new title: its write waits its turn, finds the link gone and leaves
  // the store as the removal made it.
  ASSERT_TRUE(test::pumpUntil([&] { return files::existsNoThrow(account.configs() / sealedCacheFileName(-1)); }, 20s));
  async::runUntil(port->guestLinkWrites().whenIdle(), 20s);
  // The lowest used id stays at -1 after the removal, so the next guest link does not get the
  // removed one's id.
  EXPECT_EQ(account.storedGuestLinksText(), R"({"sessions":[],"minIdUsed":-1})");
  EXPECT_EQ(account.storedGuestLinks(), std::nullopt) << "no link left to restore";
  EXPECT_TRUE(account.list().empty());
}

}  // namespace
}  // namespace qv
