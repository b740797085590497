// The feed against a loopback HTTPS subscription server, a real gnome-keyring-daemon for the
// cache key and a private configs folder.
#include "locations/feed/location_feed.h"

#include <gtest/gtest.h>

#include "core/config/core_config_errors.h"
#include "locations/feed/feed_testing.h"
#include "locations/model/location_list_document.h"
#include "locations/sealed_cache/sealed_cache_testing.h"
#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "support/fake_service/session_keyring.h"
#include "support/loopback_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Two dialable rows. The text after each "#" comes back as the entry's name, which is what namesOf
// compares.
const std::string kTwoRows =
    "vless://11111111-1111-1111-1111-111111111111@nl.example.com:443?security=tls#Amsterdam\n"
    "vless://22222222-2222-2222-2222-222222222222@de.example.com:443?security=tls#Frankfurt\n";
const std::string kNotices = "vless://11111111-1111-1111-1111-111111111111@0.0.0.0:1#Renew%20your%20plan\n";

std::vector<std::string> namesOf(const PulledLocations& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.push_back(e.name);
  return out;
}

// The order of the members matters: makeFeed, called by the initializer of feed, reads server,
// configs and store, and store is built from keys. Moving feed above one of them would use it
// before it is constructed.
class LocationFeedTest : public async::AsyncTest {
 protected:
  // The log is emptied for each test, so the counts of appLogCount start from zero and not from
  // the lines of an earlier test.
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
  }

  test::LoopbackServer server{test::LoopbackServer::Options{.https = true}};
  test::SessionKeyring keyring;
  files::TempDir configs{"qv-feed-"};
  std::shared_ptr<ServerCacheKeyStore> keys =
      std::make_shared<ServerCacheKeyStore>(std::make_shared<KeyringSecureStorage>());
  // The folder's path is copied into the callback, so the store does not reach back into the
  // fixture when it asks for its folder.
  std::shared_ptr<SealedLocationStore> store =
      std::make_shared<SealedLocationStore>(keys, [dir = configs.path()] { return dir; });
  std::unique_ptr<LocationFeed> feed = makeFeed();

  // A feed made here shares the sealed store with the one before it but starts with an empty pull
  // memory. Without a clock it runs on the current time; a test of intervals passes its own.
  std::unique_ptr<LocationFeed> makeFeed(async::Clock* clock = nullptr) {
    auto options = test::testFeedOptions(server.caFile(), configs.path(), store);
    options.clock = clock;
    return std::make_unique<LocationFeed>(options);
  }

  // The expiry of 1 lies one millisecond after the epoch, long past. For ids from 0 up that does
  // not make a pull due, as the interval test shows with id 14; guest tests set their own expiry.
  Subscription subscription(std::int64_t id, const std::string& path) const {
    return Subscription{.id = id, .expiryTime = 1, .key = server.url(path), .isActive = true};
  }
  // Gives a link on which nothing of the test listens. The inner server exists just to be handed a
  // free port and is gone at the end of the block, before the link is used.
  static std::string closedLink() {
    int port = 0;
    {
      test::LoopbackServer gone;
      port = gone.port();
    }
    return "https://127.0.0.1:" + std::to_string(port) + "/sub/x";
  }
  bool sealedExists(std::int64_t id) const { return files::existsNoThrow(configs.path() / sealedCacheFileName(id)); }
  // The sealed copy may still be on its way when the pull's future completes, so a test waits here
  // before it reads the cache or takes the server away.
  void waitForSealed(std::int64_t id) const { async::waitFor([&] { return sealedExists(id); }, 20s); }
  // Until the sealed copy is the pull made at `at`.
  void waitForSealedAt(const Subscription& s, async::WallTime at) {
    // Read only once there is a file: a read without a key holds the key store off for a while.
    waitForSealed(s.id);
    // The sealed list carries its time in whole milliseconds. The finer clock value is cut the
    // same way, or the comparison below could miss a copy that is there.
    const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(at);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      // The file alone proves nothing here, as an earlier pull of the same id may have left one.
      // Each round opens the cache and compares the time of the list in it.
      const auto cached = async::runUntil(feed->readCachedLocations(s), 20s);
      if (cached && cached->fetchedAt == ms) return;
    }
    // This marks the test as failed but does not end it, so the checks after the call still run.
    ADD_FAILURE() << "no sealed copy of the pull";
  }
  PulledLocations pull(const Subscription& s) { return async::runUntil(feed->pullLocations(s), 30s); }

  // Catches E and what derives from it; another type escapes and fails the test, so the template
  // argument checks the kind of failure as well. "no failure" fits none of the expected messages
  // and shows up in the comparison.
  template <class E>
  std::string failureOf(async::Future<PulledLocations> f) {
    try {
      async::runUntil(f, 30s);
      return "no failure";
    } catch (const E& e) {
      return e.what();
    }
  }
};

TEST_F(LocationFeedTest, APullTriesTheJsonEndpointFirstAndCachesWhatItGot) {
  Reply ok = Reply::text(200, kTwoRows);
  ok.headers = {{"subscription-userinfo", "expire=1767225600"},
                {"content-disposition", "attachment; filename=\"Home\""},
                {"x-hwid-not-supported", "true"},
                {"profile-update-interval", "6"}};
  // Only the "/json" path gets a reply. The single request counted below shows that the bare link
  // is not asked once the first address has answered.
  server.on("GET", "/sub/a/json", ok);
  const auto sub = subscription(1, "/sub/a");
  const auto pulled = pull(sub);
  EXPECT_EQ(namesOf(pulled), (std::vector<std::string>{"Amsterdam", "Frankfurt"}));
  EXPECT_FALSE(pulled.fromCache);
  EXPECT_EQ(pulled.title, "Home");
  // The header gives seconds and the result milliseconds: 1767225600 becomes 1767225600000.
  EXPECT_EQ(pulled.userinfo, SubscriptionUserInfo{1767225600000});
  EXPECT_TRUE(pulled.hwidNotSupported);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.lastRequest().path, "/sub/a/json");
  // The memory is keyed by the subscription's id and holds the inputs at the time of the pull with
  // the 6 hours from the header. The due check later works from these two.
  EXPECT_EQ(feed->pullMemory().at(1), (PullMemoryEntry{pullInputsOf(sub), 6h}));
  EXPECT_EQ(feed->inFlightPullFor(sub), std::nullopt) << "the registration ends with the pull";

  waitForSealed(1);
  const auto cached = async::runUntil(feed->readCachedLocations(sub), 20s);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->entries, pulled.entries);
  EXPECT_EQ(cached->fetchedAt, pulled.fetchedAt);
  EXPECT_TRUE(cached->fromCache);
  // The notice flag and the title belong to the live answer. The sealed copy brings back the rows
  // and their time, without these two.
  EXPECT_FALSE(cached->hwidNotSupported);
  EXPECT_EQ(cached->title, std::nullopt);
}

TEST_F(LocationFeedTest, WhichFailuresMoveOnToTheBareLink) {
  // An answer with an error status shows that the server is there, so the second address is worth
  // asking: one request for "/json" and one for the bare link.
  server.on("GET", "/sub/b/json", Reply::text(404, "not here"));
  server.on("GET", "/sub/b", Reply::text(200, kTwoRows));
  EXPECT_EQ(namesOf(pull(subscription(2, "/sub/b"))).size(), 2u);
  EXPECT_EQ(server.requestCount(), 2u) << "a 404 moves on";

  server.clearRequests();
  // Here the connection drops without an answer, and the bare link stays unasked although it would
  // have worked.
  server.on("GET", "/sub/c/json", Reply::dropConnection());
  server.on("GET", "/sub/c", Reply::text(200, kTwoRows));
  const auto message = failureOf<SubscriptionFetchError>(feed->pullLocations(subscription(3, "/sub/c")));
  EXPECT_EQ(message, "SubscriptionFetchError: Subscription fetch failed: type=connectionError status=\u2014");
  // The paths are checked rather than their number: however many attempts the server has noted,
  // none may be for the bare link.
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/sub/c/json") << "no answer at all ends the pull";

  // A link already ending in "/json" is asked once, as the bare link.
  server.clearRequests();
  // The upper-case ending shows that the match ignores case. The body is not empty, so the fetch
  // itself succeeds and the failure comes from finding no rows in it.
  server.on("GET", "/sub/d/JSON", Reply::text(200, "# only a comment\n"));
  EXPECT_EQ(failureOf<LocationPickError>(feed->pullLocations(subscription(4, "/sub/d/JSON"))),
            "LocationPickError: Subscription (bare-url) returned no servers");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(LocationFeedTest, ConcurrentPullsShareOneAndANewerLinkWins) {
  Reply slow = Reply::text(200, kTwoRows);
  // The delay keeps the first pull running while the second call and the one with the new link are
  // made. Without it the calls might not overlap.
  slow.delay = 300ms;
  server.on("GET", "/sub/old/json", slow);
  server.on("GET", "/sub/new/json", Reply::text(200, kNotices));
  const auto oldSub = subscription(5, "/sub/old");
  auto first = feed->pullLocations(oldSub);
  auto second = feed->pullLocations(oldSub);
  ASSERT_TRUE(feed->inFlightPullFor(oldSub));

  // Same id, other link: this is what makes the pull above the overtaken one.
  const auto newSub = subscription(5, "/sub/new");
  EXPECT_EQ(feed->inFlightPullFor(newSub), std::nullopt) << "a changed link is not the running pull";
  auto newer = feed->pullLocations(newSub);
  // The newer pull is awaited first and the delayed one after it, so the old list arrives last. It
  // still reaches its two callers but must not replace what the newer pull left in the memory and
  // the cache.
  const auto fresh = async::runUntil(newer, 30s);
  const auto old = async::runUntil(first, 30s);
  EXPECT_EQ(async::runUntil(second, 30s), old);
  EXPECT_EQ(server.requestCount(), 2u) << "one request per link";

  EXPECT_EQ(feed->pullMemory().at(5).inputs.key, newSub.key) << "only the newer pull is remembered";
  waitForSealed(5);
  EXPECT_EQ(async::runUntil(feed->readCachedLocations(newSub), 20s)->entries, fresh.entries);
  EXPECT_EQ(feed->inFlightPullFor(oldSub), std::nullopt);
  EXPECT_EQ(feed->inFlightPullFor(newSub), std::nullopt);
}

TEST_F(LocationFeedTest, ADownServerServesTheSealedList) {
  server.on("GET", "/sub/e/json", Reply::text(200, kTwoRows));
  const auto fresh = pull(subscription(6, "/sub/e"));
  waitForSealed(6);
  auto down = subscription(6, "/sub/e");
  // Only the link changes. The sealed list is found by the id, so it can still be served for a
  // link that does not answer.
  down.key = closedLink();
  const auto served = pull(down);
  EXPECT_TRUE(served.fromCache);
  EXPECT_EQ(served.entries, fresh.entries);
  // The list keeps the time of the fetch it came from, so its age is not hidden by being served
  // again.
  EXPECT_EQ(served.fetchedAt, fresh.fetchedAt);

  // pullForConnect takes a usable cached list without asking the network.
  server.clearRequests();
  const auto connect = async::runUntil(feed->pullForConnect(subscription(6, "/sub/e")), 20s);
  EXPECT_TRUE(connect.fromCache);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(LocationFeedTest, WithoutACacheTheLastFailureArrivesWithoutTheLink) {
  // Both addresses answer 200 with an empty body, so both attempts fail and the failure of the
  // bare link is the one reported. The whole message is compared, which leaves no room for the
  // path or the query.
  server.on("GET", "/sub/Secr3t/json", Reply::text(200, ""));
  server.on("GET", "/sub/Secr3t", Reply::text(200, ""));
  const auto message = failureOf<SubscriptionFetchError>(feed->pullLocations(subscription(7, "/sub/Secr3t?k=Zz")));
  EXPECT_EQ(message,
            "SubscriptionFetchError: Subscription fetch failed: ApiException(null, ApiErrorKind.server, null): "
            "Subscription endpoint returned empty body");

  Subscription provisioning{.id = 8, .key = "", .isActive = true};
  server.clearRequests();
  EXPECT_EQ(failureOf<LocationPickError>(feed->pullLocations(provisioning)),
            "LocationPickError: Subscription 8 has no link yet (provisioning)");
  // A missing link and an empty one are the same case, and neither leads to a request.
  provisioning.key.reset();
  EXPECT_EQ(failureOf<LocationPickError>(feed->pullLocations(provisioning)),
            "LocationPickError: Subscription 8 has no link yet (provisioning)");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(LocationFeedTest, PanelNoticesAreAskedAgainForAConnect) {
  server.on("GET", "/sub/f/json", Reply::text(200, kNotices));
  const auto sub = subscription(9, "/sub/f");
  pull(sub);
  waitForSealed(9);
  server.clearRequests();
  // The panel now has real rows. A cached list of notices alone gives a connect nothing to dial,
  // so pullForConnect has to ask again and find them.
  server.on("GET", "/sub/f/json", Reply::text(200, kTwoRows));
  const auto asked = async::runUntil(feed->pullForConnect(sub), 30s);
  EXPECT_FALSE(asked.fromCache);
  EXPECT_EQ(asked.entries.size(), 2u);
  EXPECT_EQ(server.requestCount(), 1u);

  // The notices stay when the panel does not answer.
  server.on("GET", "/sub/g/json", Reply::text(200, kNotices));
  const auto notices = subscription(10, "/sub/g");
  pull(notices);
  waitForSealed(10);
  auto gone = notices;
  // With the link closed, the renewed pull fails and falls back on the sealed notices, which tell
  // the user more than an error would.
  gone.key = closedLink();
  const auto kept = async::runUntil(feed->pullForConnect(gone), 30s);
  EXPECT_TRUE(kept.fromCache);
  EXPECT_TRUE(onlyPanelPlaceholders(kept));
}

TEST_F(LocationFeedTest, ASignOutDuringAPullLeavesNothingWritten) {
  Reply slow = Reply::text(200, kTwoRows);
  slow.delay = 300ms;
  server.on("GET", "/sub/h/json", slow);
  // The key must exist before the pull starts, so that the wipe below removes a key in use rather
  // than one not yet made.
  ASSERT_TRUE(async::runUntil(keys->fetchCacheKey(), 20s));
  auto pulling = feed->pullLocations(subscription(11, "/sub/h"));
  // The wipe runs while the server still holds back its answer. The list that arrives afterwards
  // belongs to the session that has ended.
  async::runUntil(keys->wipeServersCacheKey(), 20s);
  EXPECT_EQ(async::runUntil(pulling, 30s).entries.size(), 2u) << "the pull still returns its list";
  // The refusal is logged after the pull may already have returned, so the missing file counts as
  // proof only once the line is there.
  async::waitFor([] { return test::appLogCount("server list not cached") > 0; }, 20s);
  EXPECT_EQ(test::appLogLines().back(), "warning [vpn] sub 11: server list not cached (SealedCacheWriteRefused)");
  EXPECT_FALSE(sealedExists(11));
}

TEST_F(LocationFeedTest, ALockedKeyringKeepsNoCacheAndWarnsOncePerBackOff) {
  // Locked before the first pull, so the cache key cannot be read at any point of this test.
  keyring.lock();
  server.on("GET", "/sub/i/json", Reply::text(200, kTwoRows));
  EXPECT_EQ(pull(subscription(12, "/sub/i")).entries.size(), 2u);
  async::waitFor([] { return test::appLogCount("server list not cached") > 0; }, 20s);
  EXPECT_EQ(pull(subscription(13, "/sub/i")).entries.size(), 2u);
  async::waitFor([] { return test::appLogCount("server list not cached") > 1; }, 20s);
  // Two pulls give two "not cached" lines but one about the key: the second falls within the
  // back-off and does not report the keyring again.
  EXPECT_EQ(test::appLogCount("server cache key unavailable"), 1);
  EXPECT_FALSE(sealedExists(12));
  EXPECT_FALSE(sealedExists(13));
  EXPECT_EQ(async::runUntil(feed->readCachedLocations(subscription(12, "/sub/i")), 20s), std::nullopt);
}

TEST_F(LocationFeedTest, APullIsDueWhenItsInputsOrItsIntervalSaySo) {
  async::TestClock clock;
  feed = makeFeed(&clock);
  Reply ok = Reply::text(200, kTwoRows);
  ok.headers = {{"profile-update-interval", "12"}};
  server.on("GET", "/sub/j/json", ok);
  auto sub = subscription(14, "/sub/j");
  EXPECT_FALSE(async::runUntil(pullSubscriptionIfDue(*feed, sub), 30s).fromCache) << "nothing remembered yet";
  waitForSealed(14);
  EXPECT_EQ(server.requestCount(), 1u);

  // 11 hours after the pull, below the interval of 12, so the sealed list is enough.
  clock.setWallTime(clock.now() + 11h);
  EXPECT_TRUE(async::runUntil(pullSubscriptionIfDue(*feed, sub), 30s).fromCache);
  EXPECT_EQ(server.requestCount(), 1u) << "younger than its interval: no fetch";

  // 11 + 2 = 13 hours, past the interval of 12.
  clock.setWallTime(clock.now() + 2h);
  EXPECT_FALSE(async::runUntil(pullSubscriptionIfDue(*feed, sub), 30s).fromCache);
  EXPECT_EQ(server.requestCount(), 2u);

  // The device count is part of PullInputs, so a change makes the pull due although the last one
  // has just been made.
  sub.devicesCount = 3;
  async::runUntil(pullSubscriptionIfDue(*feed, sub), 30s);
  EXPECT_EQ(server.requestCount(), 3u) << "changed inputs ask again";

  // A guest link that runs out within the interval is asked at once.
  server.on("GET", "/guest/json", ok);
  auto guest = subscription(-1, "/guest");
  // An expiry of 0 stands for none known, so just the interval decides for this guest link.
  guest.expiryTime = 0;
  async::runUntil(pullSubscriptionIfDue(*feed, guest), 30s);
  waitForSealed(-1);
  EXPECT_TRUE(async::runUntil(pullSubscriptionIfDue(*feed, guest), 30s).fromCache) << "no expiry known";
  const auto count = server.requestCount();
  guest.expiryTime = std::chrono::duration_cast<std::chrono::milliseconds>((clock.now() + 5h).time_since_epoch()).count();
  // With the memory cleared, the first call below pulls for that reason alone. The second call
  // finds it filled again, so its fetch can come only from the expiry in 5 hours, inside the
  // interval of 12.
  feed->clearSubscriptionPullMemory();
  async::runUntil(pullSubscriptionIfDue(*feed, guest), 30s);
  EXPECT_EQ(server.requestCount(), count + 1);
  EXPECT_FALSE(async::runUntil(pullSubscriptionIfDue(*feed, guest), 30s).fromCache) << "expires within 12 h";
  EXPECT_EQ(server.requestCount(), count + 2);

  // An expiry below 0 is none known either.
  guest.expiryTime = -5;
  feed->clearSubscriptionPullMemory();
  async::runUntil(pullSubscriptionIfDue(*feed, guest), 30s);
  waitForSealedAt(guest, clock.now());
  EXPECT_TRUE(async::runUntil(pullSubscriptionIfDue(*feed, guest), 30s).fromCache);
  EXPECT_EQ(server.requestCount(), count + 3);

  // A sealed list without rows (an earlier build kept one) holds nothing to dial: pulled again.
  // The memory cleared above makes the first pull ask; a minute on, its sealed copy is told
  // apart from the earlier one.
  clock.setWallTime(clock.now() + 1min);
  async::runUntil(pullSubscriptionIfDue(*feed, sub), 30s);
  waitForSealedAt(sub, clock.now());
  EXPECT_TRUE(async::runUntil(pullSubscriptionIfDue(*feed, sub), 30s).fromCache) << "the list is young";
  EXPECT_EQ(server.requestCount(), count + 4);
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  // The sealed list is replaced by one with no rows and the current time, while the memory still
  // holds a recent pull with the same inputs. So the missing rows are the sole reason for the
  // fetch that follows.
  async::runUntil(store->writeSealedCache(14, encodeLocationListDocument({}, at), keys->cacheGeneration(), 1000), 20s);
  EXPECT_FALSE(async::runUntil(pullSubscriptionIfDue(*feed, sub), 30s).fromCache);
  EXPECT_EQ(server.requestCount(), count + 5);
}

}  // namespace
}  // namespace qv
