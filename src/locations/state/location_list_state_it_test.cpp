// The list state of one subscription over the real feed: a loopback HTTPS subscription server,
// a gnome-keyring-daemon for the cache key and a private configs folder.
#include "locations/state/location_list_state.h"

#include <gtest/gtest.h>

#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "locations/feed/location_feed.h"
#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/fake_service/session_keyring.h"
#include "support/loopback_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using List = state::AsyncValue<PulledLocations>;

// Checks which states a listener of the location list sees when a cached list, a background
// refresh and a forced refresh meet. A test sets the server's answers, builds a container over a
// feed, puts its subscription into testSubscriptions and only then starts recording, so the first
// state already knows the subscription. The first two tests pull once beforehand to leave a cache;
// the third locks the keyring to have none. The keyring is shared by the whole process, so setup
// has to undo what an earlier test left in it.
const std::string kRows =
    "vless://11111111-1111-1111-1111-111111111111@nl.example.com:443?security=tls#Amsterdam\n"
    "vless://22222222-2222-2222-2222-222222222222@de.example.com:443?security=tls#Frankfurt\n";

// The loaded subscription list, as the test sets it.
inline const auto testSubscriptions = state::stateProvider([](state::Ref&) { return std::vector<Subscription>(); });

class LocationListTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
    // Unlocked before the removal below: an earlier test that stopped at a failed ASSERT may have
    // left the shared keyring locked.
    keyring.unlock();
    KeyringSecureStorage direct;
    // Removes the cache key of an earlier test, so that each test starts without one.
    async::runUntil(direct.remove(std::string(settings::serversCacheKey.key)), 20s);
  }

  test::SessionKeyring& keyring = test::SessionKeyring::forProcess();
  test::LoopbackServer server{test::LoopbackServer::Options{.https = true}};
  files::TempDir configs{"qv-list-"};

  // Each call builds another feed over the same configs folder, as two runs of the app would share
  // it.
  std::shared_ptr<LocationFeed> makeFeed() const { return test::makeTestFeed(server.caFile(), configs.path()); }

  std::unique_ptr<state::ProviderContainer> containerWith(std::shared_ptr<LocationFeed> feed) const {
    return std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        locationFeedProvider.overrideWithValue(std::move(feed)),
        subscriptionsOrEmptyProvider.overrideWith([](state::Ref& ref) { return ref.watch(testSubscriptions); })});
  }

  // The key is the address without "/json"; the tests register their list answers under the path
  // with "/json" added.
  Subscription subscription(std::int64_t id, const std::string& path) const {
    return Subscription{.id = id, .expiryTime = 1, .key = server.url(path), .isActive = true};
  }
  // Waits for the cache file itself, so that the next step can count on a list on disk and not
  // just on a finished pull.
  void waitForSealed(std::int64_t id) const {
    async::waitFor([&] { return files::existsNoThrow(configs.path() / sealedCacheFileName(id)); }, 20s);
  }

  // Every state the list goes through, from its first.
  struct Recorder {
    std::vector<List> states;
    async::Subscription subscription;
  };
  // The callback keeps a raw pointer to the recorder, which works because the recorder is on the
  // heap and does not move when the unique_ptr is returned.
  static std::unique_ptr<Recorder> record(state::ProviderContainer& c, std::int64_t id) {
    auto r = std::make_unique<Recorder>();
    r->subscription = c.listen(
        locationListProvider(id), [rec = r.get()](const List*, const List& next) { rec->states.push_back(next); },
        {.fireImmediately = true});
    return r;
  }
};

TEST_F(LocationListTest, TheCachedListAtOnceThenTheBackgroundRefreshsFreshOne) {
  server.on("GET", "/sub/a/json", Reply::text(200, kRows));
  const auto sub = subscription(1, "/sub/a");
  async::runUntil(makeFeed()->pullLocations(sub), 30s);  // an earlier run left its list
  waitForSealed(1);
  server.clearRequests();

  // A second feed, so the first list has to come from the disk and not from the memory of the feed
  // that pulled it.
  auto c = containerWith(makeFeed());
  c->read(testSubscriptions.notifier())->setState({sub});
  auto rec = record(*c, 1);
  async::waitFor([&] { return !rec->states.empty() && rec->states.back().hasData() && !rec->states.back().value().fromCache; },
                 20s);
  std::vector<bool> fromCache;
  for (const auto& s : rec->states) {
    // Loading states carry no data and are passed over; only the order of the lists counts here.
    if (s.hasData()) fromCache.push_back(s.value().fromCache);
  }
  EXPECT_EQ(fromCache, (std::vector<bool>{true, false})) << "cached first, then the fresh list";
  // The requests of the first pull were cleared, so this one is the background refresh.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(LocationListTest, AnAnswerWithTheSameFetchTimeChangesNothing) {
  Reply ok = Reply::text(200, kRows);
  ok.headers = {{"profile-update-interval", "12"}};
  server.on("GET", "/sub/b/json", ok);
  const auto sub = subscription(2, "/sub/b");
  auto feed = makeFeed();
  async::runUntil(feed->pullLocations(sub), 30s);  // remembered with its interval, and cached
  waitForSealed(2);
  server.clearRequests();

  // The same feed as above, unlike in the previous test: it still knows the interval, so the
  // refresh is not due and sends nothing.
  auto c = containerWith(feed);
  c->read(testSubscriptions.notifier())->setState({sub});
  auto rec = record(*c, 2);
  async::waitFor([&] { return !rec->states.empty() && rec->states.back().hasData(); }, 20s);
  // Let the background refresh finish: it reads the same cached list.
  async::runUntil(pullSubscriptionIfDue(*feed, sub), 20s);
  // Delivers state changes still queued, or a second list could arrive after the count.
  async::runPending();
  int lists = 0;
  for (const auto& st : rec->states) lists += st.hasData();
  EXPECT_EQ(lists, 1) << "the cached list, and nothing after it";
  EXPECT_TRUE(rec->states.back().value().fromCache);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(LocationListTest, AFailedForcedRefreshKeepsTheListAndAMissingSubscriptionFails) {
  keyring.lock();  // no cache: the refresh's failure cannot be covered by it
  server.on("GET", "/sub/c/json", Reply::text(200, kRows));
  const auto sub = subscription(3, "/sub/c");
  auto c = containerWith(makeFeed());
  c->read(testSubscriptions.notifier())->setState({sub});
  auto rec = record(*c, 3);
  async::waitFor([&] { return !rec->states.empty() && rec->states.back().hasData(); }, 30s);
  EXPECT_FALSE(rec->states.back().value().fromCache);

  // Both addresses fail, so an answer from the bare address cannot stand in for the "/json" one.
  server.on("GET", "/sub/c/json", Reply::text(503, "down"));
  server.on("GET", "/sub/c", Reply::text(503, "down"));
  auto refreshing = c->read(locationListProvider(3).notifier())->forceRefresh();
  // Checked before the loop runs again, while the refresh is still under way.
  EXPECT_TRUE(rec->states.back().isReloading()) << "loading, with the list kept";
  async::runUntil(refreshing, 30s);
  // A reference into the recorded states: it must not be used once another state is appended, as
  // the vector may then move.
  const auto& failed = rec->states.back();
  ASSERT_TRUE(failed.hasError());
  ASSERT_TRUE(failed.hasValue()) << "the previous list is kept";
  EXPECT_EQ(failed.value().entries.size(), 2u);
  // Rethrown to check the type as well: an error of another type leaves the try block and fails
  // the test.
  try {
    std::rethrow_exception(failed.error());
  } catch (const SubscriptionFetchError& e) {
    EXPECT_EQ(e.message(), "Subscription fetch failed: type=badResponse status=503 body=\"down\"");
  }

  c->read(testSubscriptions.notifier())->setState({});
  async::runPending();
  const auto gone = c->read(locationListProvider(3));
  ASSERT_TRUE(gone.hasError());
  try {
    std::rethrow_exception(gone.error());
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Subscription 3 not in active list");
  }
  keyring.unlock();
}

}  // namespace
}  // namespace qv
