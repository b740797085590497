// The clock and realtime steps against the fake service: the offset read from the "date" of
// its answers while the device runs ahead on the virtual clock, and the realtime channel
// closed by the service with 4003 or stopped by the application.
#include "features/diagnostics/self_test/self_test_controller.h"

#include <gtest/gtest.h>

#include <ctime>

#include "connection/controller/connection_controller.h"
#include "connection/controller/session_testing.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "service/api/api_client.h"
#include "service/api/server_clock.h"
#include "service/models/common/api_time.h"
#include "service/api/service_endpoint.h"
#include "service/realtime/realtime_client.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/log/app_log.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/app_container.h"
#include "support/app_log_lines.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using S = SelfTestStatus;

// The keyring is this process's session bus before any test of the executable wakes GIO's
// process-wide users of the session bus (its proxy resolver and network monitor, which every
// HTTP client wakes): they keep the first bus they met, and libsecret would meet theirs.
class ProcessKeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { test::SessionKeyring::forProcess(); }
};
[[maybe_unused]] ::testing::Environment* const kProcessKeyring =
    ::testing::AddGlobalTestEnvironment(new ProcessKeyringEnvironment);

// The real time to the second: the service dates its answers with it.
async::WallTime realSecond() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// "Tue, 31 Dec 2024 09:41:07 GMT".
std::string httpDate(async::WallTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

class SelfTestServiceTest : public ::testing::Test {
 protected:
  // The device runs `ahead` of the service's clock.
  void start(std::chrono::seconds ahead) {
    resetAppLogForTests();
    resetServerClockForTests();
    // The service dates its answer with a second of its own, so that the offset is exactly
    // `ahead` however long the machine takes to get there.
    const async::WallTime serviceTime = realSecond();
    clock.emplace(serviceTime + ahead);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count();
    service.setNow(now);
    const auto pair = service.startSession(now + 3600);
    async::runUntil(tokens().saveTokens({pair.access, pair.refresh}), 20s);
    auto ping = test::Reply::json(200, "{}");
    ping.headers.emplace_back("Date", httpDate(serviceTime));
    service.on("GET", "/api/ping", ping);
    SelfTestHost host = defaultSelfTestHost();
    host.checkUrl = check.url("/generate_204");
    CompetingSoftwareScanner scanner;
    scanner.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
    scanner.procRoot = c.folder();
    c.start({
        realtimeRandomProvider.overrideWithValue(RealtimeClient::RandomSource([] { return 0.0; })),
        isTvProvider.overrideWithValue(false),
        selfTestHostProvider.overrideWithValue(host),
        conflictScannerProvider.overrideWithValue(std::make_shared<const CompetingSoftwareScanner>(scanner)),
    });
    test::SessionDriver::show(*c->read(connectionControllerProvider.notifier()), ConnectionStatus::connected, "Oslo");
  }
  void TearDown() override {
    c.stop();
    async::runUntil(tokens().clearTokens(), 20s);
  }
  static TokenStore tokens() { return TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr); }
  std::shared_ptr<RealtimeClient> channel() { return async::runUntil(c->read(realtimeClientProvider.future()), 20s); }
  void askTheService() {
    auto api = async::runUntil(c->read(apiClientProvider.future()), 20s);
    async::runUntil(api->http().get("/api/ping"), 20s);
  }
  SelfTestRow rowOf(SelfTestStepId id) {
    async::runUntil(c->read(selfTestStateProvider.notifier())->runSelfTest(), 90s);
    for (const auto& r : c->read(selfTestStateProvider).rows)
      if (r.id == id) return r;
    throw std::runtime_error("no row");
  }

  std::optional<async::TestClock> clock;
  test::FakeService service;
  test::AppContainer c{"qv-self-test-service-", {.service = &service, .keyring = true}};
  test::ScopedEnv home{"XDG_DATA_HOME", c.folder().string()};
  test::LoopbackServer check;
};

TEST_F(SelfTestServiceTest, ThreeMinutesAheadOfTheServiceIsSkewed) {
  start(180s);
  EXPECT_EQ(rowOf(SelfTestStepId::clock), (SelfTestRow{"no server answer yet", SelfTestStepId::clock, S::skipped}));
  askTheService();
  EXPECT_EQ(rowOf(SelfTestStepId::clock), (SelfTestRow{"skewed:3", SelfTestStepId::clock, S::warn}));
  const auto lines = test::appLogLinesWith("[self-test] clock: warn — device +180s vs server Date (read at ");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(test::appLogLines());
  const auto readAt = std::chrono::time_point_cast<std::chrono::microseconds>(clock->now());
  EXPECT_TRUE(lines[0].ends_with("(read at " + writeApiTime(readAt) + ")")) << lines[0];
}

TEST_F(SelfTestServiceTest, LessThanThreeMinutesPasses) {
  start(179s);
  askTheService();
  EXPECT_EQ(rowOf(SelfTestStepId::clock), (SelfTestRow{std::nullopt, SelfTestStepId::clock, S::pass}));
}

TEST_F(SelfTestServiceTest, TheRealtimeChannelAsTheServiceAndTheApplicationLeftIt) {
  start(0s);
  EXPECT_EQ(rowOf(SelfTestStepId::realtime), (SelfTestRow{"not started", SelfTestStepId::realtime, S::skipped}));
  EXPECT_FALSE(c->exists(realtimeClientProvider)) << "the self-test made the channel";

  // Closed by the service with 4003 for another reason than a newer connection: stopped, down.
  const std::string reason(70, 'r');
  service.scriptRealtime({{.close = std::make_pair(4003, reason)}});
  auto client = channel();
  async::runUntil(client->start(), 30s);
  ASSERT_TRUE(test::pumpUntil([&] { return client->mode() == RealtimeMode::stopped; }, 20s));
  EXPECT_EQ(rowOf(SelfTestStepId::realtime), (SelfTestRow{"down", SelfTestStepId::realtime, S::warn}));
  const auto lines = test::appLogLinesWith("[self-test] realtime: warn — Realtime: mode=stopped socket=down attempt=");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(test::appLogLines());
  EXPECT_NE(lines[0].find(" lastClose=4003 " + std::string(60, 'r') + " at "), std::string::npos) << lines[0];

  // Stopped by the application: not measured.
  service.scriptRealtime({{.frames = {}, .close = std::nullopt}});
  async::runUntil(client->start(), 30s);
  ASSERT_TRUE(test::pumpUntil([&] { return client->channelOpen(); }, 20s));
  EXPECT_EQ(rowOf(SelfTestStepId::realtime), (SelfTestRow{std::nullopt, SelfTestStepId::realtime, S::pass}));
  client->stop();
  EXPECT_EQ(rowOf(SelfTestStepId::realtime), (SelfTestRow{"stopped", SelfTestStepId::realtime, S::skipped}));
}

}  // namespace
}  // namespace qv
