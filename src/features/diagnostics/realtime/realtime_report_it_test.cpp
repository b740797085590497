// The report's view of the application's realtime channel over the fake service: nothing is
// made by reading, and a made channel shows its mode, socket, last close and the pause after
// a refused ticket on the virtual clock.
#include "features/diagnostics/realtime/realtime_report.h"

#include <gtest/gtest.h>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/app_container.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::Reply;

// Each test gets its own virtual clock, fake service and application container. The order of the
// members matters: the container takes the service's address, and `home` asks the container for
// its folder.
class RealtimeReportChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service's time comes from the virtual clock, so both agree on the present when the
    // session is started with a time one hour ahead.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    service.setNow(now);
    const auto pair = service.startSession(now + 3600);
    // The tokens are stored before the container starts, so the application finds a session from
    // the beginning.
    async::runUntil(tokens().saveTokens({pair.access, pair.refresh}), 20s);
    c.start({
        realtimeRandomProvider.overrideWithValue(RealtimeClient::RandomSource([] { return 0.0; })),
    });
  }
  void TearDown() override {
    // The container stops first, so the running application does not see its tokens disappear.
    c.stop();
    async::runUntil(tokens().clearTokens(), 20s);
  }
  static TokenStore tokens() { return TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr); }
  // Reading the provider's future makes the client when there is none, which is just what a report
  // must not do.
  std::shared_ptr<RealtimeClient> channel() { return async::runUntil(c->read(realtimeClientProvider.future()), 20s); }
  std::string report() { return realtimeReportText(readRealtimeReport(*c, clock)); }

  async::TestClock clock;
  FakeService service;
  test::AppContainer c{"qv-realtime-report-", {.service = &service, .keyring = true}};
  test::ScopedEnv home{"XDG_DATA_HOME", c.folder().string()};
};

TEST_F(RealtimeReportChannelTest, ReadingMakesNoChannelAndOneBeingMadeIsNotStartedYet) {
  EXPECT_EQ(report(), "Realtime channel: not started\n");
  EXPECT_FALSE(c->exists(realtimeClientProvider)) << "the report made the channel";
  auto making = c->read(realtimeClientProvider.future());
  // The future has been asked for but not yet driven to its end, so there is still no client to
  // report.
  EXPECT_EQ(report(), "Realtime channel: not started\n");
  async::runUntil(making, 20s);
  EXPECT_EQ(report(), "Realtime channel: idle, closed\nRealtime attempts: 0\nRealtime last close: none\n");
  // Making the client asks for no ticket; the tests that need a connection call start()
  // themselves.
  EXPECT_EQ(service.countOf(FakeService::kWsTicketPath), 0u);
}

TEST_F(RealtimeReportChannelTest, AnOpenChannelThenTheTakeOverClose) {
  // With no frames and no close scripted, the socket stays open for the checks below.
  service.scriptRealtime({{.frames = {}, .close = std::nullopt}});
  auto client = channel();
  async::runUntil(client->start(), 30s);
  ASSERT_TRUE(client->channelOpen());
  EXPECT_EQ(report(), "Realtime channel: active, open\nRealtime attempts: 0\nRealtime last close: none\n");
  client->stop();

  service.scriptRealtime({{.close = std::make_pair(4003, std::string("new_connection"))}});
  async::runUntil(client->start(), 30s);
  // The end of start() does not show that the close has been handled, so the loop is pumped until
  // the mode changes.
  ASSERT_TRUE(test::pumpUntil([&] { return client->mode() == RealtimeMode::yielded; }, 20s));
  const auto r = readRealtimeReport(*c, clock);
  ASSERT_TRUE(r.lastClose);
  // The virtual clock has not been advanced, so the times can be compared exactly.
  EXPECT_EQ(r.lastClose->at, clock.now());
  EXPECT_EQ(r.attempts, client->attempts());
  // The text is compared up to the close's time; " attempts" does not match " at ", which ends in
  // a space.
  EXPECT_EQ(report().substr(0, report().find(" at ")),
            "Realtime channel: yielded, closed\nRealtime attempts: 0\nRealtime last close: 4003 \"new_connection\"");
}

TEST_F(RealtimeReportChannelTest, ARefusedTicketShowsThePauseThatIsLeft) {
  auto tooMany = Reply::json(429, R"({"detail":"slow down"})");
  tooMany.headers = {{"retry-after", "120"}};
  service.scriptTicketFailures({tooMany});
  auto client = channel();
  async::runUntil(client->start(), 30s);
  EXPECT_EQ(readRealtimeReport(*c, clock).rateLimitedFor, 120s);
  clock.advance(30500ms);
  // 120 s less 30.5 s leaves 89.5 s, shown as 90.
  EXPECT_EQ(readRealtimeReport(*c, clock).rateLimitedFor, 90s) << "rounded up";
  EXPECT_NE(report().find("Realtime rate-limited: 90 s more\n"), std::string::npos) << report();
  // Now 120.5 s have passed, half a second beyond the pause, so nothing is left to show.
  clock.advance(90s);
  EXPECT_EQ(readRealtimeReport(*c, clock).rateLimitedFor, std::nullopt);
  client->stop();
}

}  // namespace
}  // namespace qv
