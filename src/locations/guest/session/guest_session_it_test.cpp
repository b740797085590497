// Adding guest links against a loopback HTTPS subscription server and a real
// gnome-keyring-daemon: what the keyring holds afterwards, the session's state, and every way a
// link is turned down without touching what is stored.
#include "locations/guest/session/guest_session.h"

#include <gtest/gtest.h>

#include <atomic>

#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "locations/feed/location_feed.h"
#include "locations/guest/guest_link_storage.h"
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
using Json = nlohmann::ordered_json;

// One valid row, so a pull of this body yields an entry and the link counts as working.
const std::string kRows = "vless://11111111-1111-1111-1111-111111111111@nl.example.com:443?security=tls#Amsterdam\n";

// Each test works through a container with the guest session and a test feed bound in, while
// helpers look at the keyring directly. Comparing the two shows whether session and store agree.
// Replacing the container stands for a restart: the session state is new, the keyring and the
// cache folder remain.
class GuestSessionTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
    // One keyring for the process (the HTTP client's GIO helpers keep the session bus), so
    // each test starts from an unlocked, empty one.
    keyring.unlock();
    // A storage of its own, outside the container, so clearing the keyring does not create any
    // provider.
    KeyringSecureStorage direct;
    async::runUntil(direct.remove(std::string(settings::guestLinks.key)), 20s);
    async::runUntil(direct.remove(std::string(settings::serversCacheKey.key)), 20s);
    // Built after the clearing, so the session cannot restore links left by an earlier test.
    container = makeContainer();
  }

  // Shared by the whole process, unlike the server and folder below; a test may leave it locked,
  // since SetUp unlocks it.
  test::SessionKeyring& keyring = test::SessionKeyring::forProcess();
  test::LoopbackServer server{test::LoopbackServer::Options{.https = true}};
  files::TempDir configs{"qv-guest-"};

  std::shared_ptr<LocationFeed> makeFeed() const { return test::makeTestFeed(server.caFile(), configs.path()); }

  // Declared after the server and the folder, so it is destroyed before them, while the feed's CA
  // file and cache folder still exist.
  std::unique_ptr<state::ProviderContainer> container;

  std::unique_ptr<state::ProviderContainer> makeContainer() {
    return std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        guestSessionPortOverride(), locationFeedProvider.overrideWithValue(makeFeed())});
  }

  // Drives the main loop until the session has been restored, then returns its state.
  AuthState session() { return async::runUntil(container->read(sessionProvider.future()), 20s); }
  std::optional<GuestEntryError> add(const std::string& link) {
    session();  // restored first, as the screens wait for it
    return async::runUntil(container->read(sessionProvider.notifier())->addGuestLink(link), 30s);
  }
  // Read past the container, so it shows what was really written and not what the session
  // believes.
  std::optional<std::string> stored() {
    KeyringSecureStorage direct;
    return async::runUntil(direct.read(std::string(settings::guestLinks.key)), 20s);
  }
  // The pull's cache write runs on after the pull; a test waits for it before it ends.
  void waitForSealed(std::int64_t id) const {
    async::waitFor([&] { return files::existsNoThrow(configs.path() / sealedCacheFileName(id)); }, 20s);
  }
  // Writes raw text, so a test can start from an old form or compare the exact text afterwards.
  void store(const std::string& text) {
    KeyringSecureStorage direct;
    async::runUntil(direct.write(std::string(settings::guestLinks.key), text), 20s);
  }
};

TEST_F(GuestSessionTest, AWorkingLinkIsStoredAndTheSessionTurnsGuest) {
  Reply titled = Reply::text(200, kRows);
  // The header gives seconds and the store keeps milliseconds: 1767225600 becomes 1767225600000
  // below.
  titled.headers = {{"subscription-userinfo", "expire=1767225600"},
                    {"content-disposition", "attachment; filename=\"Home\""}};
  // The link is /sub/one, but the feed asks for it with /json added.
  server.on("GET", "/sub/one/json", titled);
  server.on("GET", "/sub/two/json", Reply::text(200, kRows));
  const std::string first = server.url("/sub/one");
  EXPECT_EQ(add(first), std::nullopt);
  auto json = Json::parse(*stored());
  EXPECT_EQ(json["sessions"].size(), 1u);
  EXPECT_EQ(json["sessions"][0]["id"], -1);
  EXPECT_EQ(json["sessions"][0]["link"], first);
  EXPECT_EQ(json["sessions"][0]["expiryTimeMs"], 1767225600000);
  EXPECT_EQ(json["sessions"][0]["title"], "Home");
  EXPECT_EQ(session().kind(), AuthKind::guest);

  // A guest link appears as an ordinary subscription: its id is the link's, its key the link
  // itself and its note the title.
  const auto listed = async::runUntil(container->read(subscriptionsProvider.future()), 20s);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, -1);
  EXPECT_EQ(listed[0].key, first);
  EXPECT_EQ(listed[0].note, "Home");
  EXPECT_EQ(listed[0].clientId, "guest");
  EXPECT_EQ(container->read(currentSubscriptionProvider)->id, -1);

  // Already in guest mode, so the new link joins those the session holds and gets the next id
  // down, -2.
  EXPECT_EQ(add(server.url("/sub/two")), std::nullopt);
  json = Json::parse(*stored());
  ASSERT_EQ(json["sessions"].size(), 2u);
  EXPECT_EQ(json["sessions"][1]["id"], -2);
  EXPECT_EQ(json["minIdUsed"], -2);
  EXPECT_FALSE(json["sessions"][1].contains("expiryTimeMs")) << "no quota header, no expiry";
  EXPECT_FALSE(json["sessions"][1].contains("title"));

  // A repeat in guest mode answers duplicate without asking the server.
  const auto requests = server.requestCount();
  EXPECT_EQ(add(first), GuestEntryError::duplicate);
  EXPECT_EQ(server.requestCount(), requests);

  // The next start restores guest mode from the keyring.
  waitForSealed(-1);
  waitForSealed(-2);
  // The new container is built before the old one is destroyed; both use the same cache folder,
  // hence the wait for both caches first.
  container = makeContainer();
  const auto restored = session();
  EXPECT_EQ(restored.kind(), AuthKind::guest);
  EXPECT_EQ(restored.as<GuestAuthState>()->links.sessions.size(), 2u);
}

TEST_F(GuestSessionTest, TheSingleLinkFormReadsAsLinkMinusOne) {
  // Just the new link needs an answer: adding pulls that one and leaves the stored link alone.
  server.on("GET", "/sub/new/json", Reply::text(200, kRows));
  // The old form has no minIdUsed. The id -2 for the next link shows that the restored link's -1
  // was counted.
  store(R"({"link": ")" + server.url("/sub/old") + R"(", "createdAtMs": 7})");
  container = makeContainer();
  const auto restored = session();
  ASSERT_EQ(restored.kind(), AuthKind::guest);
  EXPECT_EQ(restored.as<GuestAuthState>()->links.sessions.at(0).id, -1);
  EXPECT_EQ(add(server.url("/sub/new")), std::nullopt);
  const auto json = Json::parse(*stored());
  EXPECT_EQ(json["sessions"][0]["id"], -1);
  EXPECT_EQ(json["sessions"][1]["id"], -2);
  EXPECT_EQ(json["minIdUsed"], -2);
  waitForSealed(-2);
}

TEST_F(GuestSessionTest, LinksThatDoNotWorkAreNotStored) {
  // minIdUsed is below the one stored link on purpose: a failed attempt would have become -5, and
  // the unchanged text shows that no id was used up.
  const std::string before = R"({"sessions":[{"id":-1,"link":"https://127.0.0.1/kept","createdAtMs":1}],"minIdUsed":-4})";
  store(before);
  container = makeContainer();
  // Both the /json path and the plain one are answered, so the outcome is the same whichever the
  // feed asks for.
  server.on("GET", "/sub/gone/json", Reply::text(404, "no"));
  server.on("GET", "/sub/gone", Reply::text(404, "no"));
  server.on("GET", "/sub/none/json", Reply::text(200, "# nothing here\n"));
  server.on("GET", "/sub/none", Reply::text(200, "# nothing here\n"));
  // The inner server gives up its port at the end of the block, which leaves a port number with
  // nothing listening on it.
  int closed = 0;
  {
    test::LoopbackServer gone;
    closed = gone.port();
  }
  // The last two cases share server and path and differ in the host name. The one under localhost
  // is rejected rather than empty, so it fails before its body is looked at.
  const struct {
    std::string link;
    GuestEntryError error;
  } cases[] = {
      {"https://127.0.0.1:" + std::to_string(closed) + "/sub/x", GuestEntryError::unreachable},
      {server.url("/sub/gone"), GuestEntryError::rejected},
      {server.url("/sub/none"), GuestEntryError::empty},
      {"https://localhost:" + std::to_string(server.port()) + "/sub/none", GuestEntryError::rejected},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add(c.link), c.error) << c.link;
    // Compared as text, so even a rewrite with the same links but another layout would show.
    EXPECT_EQ(stored(), before) << c.link;
  }
  EXPECT_EQ(session().kind(), AuthKind::guest) << "still the restored guest session";
  EXPECT_EQ(session().as<GuestAuthState>()->links.sessions.size(), 1u);
}

TEST_F(GuestSessionTest, AnUnreadableKeyringAndARefusedWriteKeepWhatIsStored) {
  server.on("GET", "/sub/a/json", Reply::text(200, kRows));
  // Locked when the stored links are read: nothing is fetched or written.
  const std::string before = R"({"sessions":[{"id":-1,"link":"https://127.0.0.1/kept","createdAtMs":1}]})";
  store(before);
  // Locked before the container exists, so its very first read of the links fails.
  keyring.lock();
  container = makeContainer();
  EXPECT_EQ(session().kind(), AuthKind::signedOut) << "an unreadable store restores as no guest links";
  // The session is signed out, so adding has to read the store itself and meets the locked
  // keyring; it gives up before the pull, hence no request.
  EXPECT_EQ(add(server.url("/sub/a")), GuestEntryError::storageUnavailable);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(session().kind(), AuthKind::signedOut);
  // Needed for the check below, as a locked keyring cannot be read by the test either.
  keyring.unlock();
  EXPECT_EQ(stored(), before);
}

TEST_F(GuestSessionTest, AKeyringLockedDuringThePullAnswersNotSaved) {
  // Set in the server's handler and polled by the test, so it has to be atomic.
  std::atomic<bool> asked{false};
  server.on("GET", "/sub/slow/json", [&asked](const test::CapturedRequest&) {
    asked = true;
    Reply r = Reply::text(200, kRows);
    // Holds the answer back long enough for the keyring to be locked between the request and the
    // save.
    r.delay = 300ms;
    return r;
  });
  session();
  // Not awaited yet: the lock has to fall while the pull is under way. By then the stored links
  // have been read, so it is the write that fails.
  auto adding = container->read(sessionProvider.notifier())->addGuestLink(server.url("/sub/slow"));
  async::waitFor([&] { return asked.load(); }, 20s);
  keyring.lock();
  EXPECT_EQ(async::runUntil(adding, 30s), GuestEntryError::notSaved);
  EXPECT_EQ(session().kind(), AuthKind::signedOut) << "the session stays as it was";
}

}  // namespace
}  // namespace qv
