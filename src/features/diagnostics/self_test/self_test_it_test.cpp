// The self-test of a live session: the fake core as the session's core in proxy mode, its
// mixed inbound relaying the check request to a loopback "/generate_204", silent, or asking
// for the local proxy's account, and its log printing a refused dial.
#include "features/diagnostics/self_test/self_test_controller.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "connection/controller/connection_providers.h"
#include "connection/controller/fake_core_session_testing.h"
#include "core/runner/explain/core_log_paths.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "service/api/server_clock.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "shell/settings/notifiers/transport_mode_setting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using S = SelfTestStatus;

struct LocalAccount {
  std::string user;
  std::string pass;
};

// A scanner over an empty machine: the conflicts step has nothing to find.
std::shared_ptr<const CompetingSoftwareScanner> quietScanner(const fs::path& emptyProc) {
  CompetingSoftwareScanner s;
  s.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
  s.procRoot = emptyProc;
  return std::make_shared<const CompetingSoftwareScanner>(s);
}

class SelfTestSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAppLogForTests();
    resetServerClockForTests();
    fs::create_directories(dir_.path() / "configs");
    fs::create_directories(dir_.path() / "logs");
    fs::create_directories(dir_.path() / "proc");
    auto noContent = test::Reply::text(204, "");
    noContent.headers.emplace_back("Content-Length", "0");
    check_.on("GET", "/generate_204", noContent);
    SelfTestHost host = defaultSelfTestHost();
    host.checkUrl = check_.url("/generate_204");
    container_ = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store_)),
        coreConfigBuilderProvider.overrideWith([dir = dir_.path()](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dir] { return dir; }}, defaultCoreBuildHooks());
        }),
        isTvProvider.overrideWithValue(false),
        selfTestHostProvider.overrideWithValue(host),
        conflictScannerProvider.overrideWithValue(quietScanner(dir_.path() / "proc")),
    });
    async::runUntil(container_->read(transportModeProvider.notifier())->setTransportMode(VpnTransportMode::proxy), 10s);
  }
  void TearDown() override {
    test::endFakeCoreSession(HasFailure(), rig_, *store_, [this] { container_.reset(); });
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }

  // A session whose core relays its mixed inbound through the "proxy" exit, which behaves as
  // told; with an account the inbound asks for it. The session publishes its listener as the
  // local proxy settings make it, with or without the account.
  void startSession(const std::string& behaviour, std::optional<LocalAccount> account = std::nullopt,
                    std::vector<std::string> errorLog = {}, bool listenerHasAccount = true) {
    const auto apiPort = test::freeLoopbackPort();
    mixedPort_ = test::freeLoopbackPort();
    CoreLaunchPlan p;
    p.configPath = (dir_.path() / "configs" / "7.xray-tun.json").string();
    Json mixed = {{"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"port", mixedPort_}, {"protocol", "mixed"}};
    if (account) mixed["settings"] = {{"auth", "password"}, {"accounts", {{{"user", account->user}, {"pass", account->pass}}}}};
    Json fake = {{"traffic", {{"outbounds", {{"proxy", behaviour}}}}}, {"stats", {{"counters", Json::object()}}}};
    if (!errorLog.empty()) fake["errorLog"] = errorLog;
    const Json config = {
        {"log", {{"error", coreLogPathFor(p.configPath).string()}}},
        {"inbounds", {{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", apiPort}, {"protocol", "dokodemo-door"}}, mixed}},
        {"outbounds", {{{"tag", "proxy"}, {"protocol", "vless"}}, {{"tag", "direct"}, {"protocol", "freedom"}}}},
        {"routing", {{"rules", {{{"type", "field"}, {"inboundTag", {"mixed-in"}}, {"outboundTag", "proxy"}}}}}},
        {"api", {{"tag", "api"}, {"services", {"StatsService"}}}},
        {"fake", fake}};
    p.configJson = config.dump();
    p.apiAddress = CoreApiTcpAddress{"127.0.0.1", apiPort};
    p.inboundPorts = {{"mixed-in", mixedPort_}};
    p.subscriptionId = 7;
    async::runUntil(rig_.startSession(controller(), rig_.deps(), p), 30s);
    ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
    ProxyListener listener{"mixed-in", "127.0.0.1", mixedPort_, std::nullopt, std::nullopt};
    if (account && listenerHasAccount) {
      listener.user = account->user;
      listener.pass = account->pass;
    }
    container_->read(proxyListenersProvider.notifier())->setState({listener});
    // The first statistics reading, so that the byte step has counters to compare.
    ASSERT_TRUE(test::pumpUntil([&] { return controller().coreRunner()->readSessionTraffic().has_value(); }, 20s));
    if (!errorLog.empty()) {
      ASSERT_TRUE(test::pumpUntil([&] { return controller().coreRunner()->dialErrorText().has_value(); }, 20s));
    }
  }

  SelfTestState run() {
    auto test = container_->read(selfTestStateProvider.notifier());
    async::runUntil(test->runSelfTest(), 90s);
    return container_->read(selfTestStateProvider);
  }
  std::string proxy() const { return "127.0.0.1:" + std::to_string(mixedPort_); }
  static const SelfTestRow& row(const SelfTestState& s, SelfTestStepId id) {
    for (const auto& r : s.rows)
      if (r.id == id) return r;
    throw std::runtime_error("no row " + std::string(toString(id)));
  }

  files::TempDir dir_{"qv-self-test-"};
  PrefsStorePtr store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::FakeCoreSessionRig rig_{QV_FAKE_CORE, dir_.path() / "configs"};
  test::LoopbackServer check_;
  std::unique_ptr<state::ProviderContainer> container_;
  std::int64_t mixedPort_ = 0;
};

TEST_F(SelfTestSessionTest, AHealthySessionPassesEveryStepItCanMeasure) {
  startSession("relay");
  const SelfTestState s = run();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.verdict, SelfTestVerdict::healthy);
  ASSERT_EQ(s.rows.size(), 9u);
  std::vector<SelfTestStepId> order;
  for (const auto& r : s.rows) order.push_back(r.id);
  EXPECT_EQ(order, (std::vector<SelfTestStepId>{SelfTestStepId::tunnel, SelfTestStepId::coreDials,
                                                SelfTestStepId::defaultRoute, SelfTestStepId::dns,
                                                SelfTestStepId::httpEgress, SelfTestStepId::tunnelBytes,
                                                SelfTestStepId::conflicts, SelfTestStepId::clock,
                                                SelfTestStepId::realtime}));
  EXPECT_EQ(row(s, SelfTestStepId::defaultRoute).detail, "proxy mode — no TUN, nothing to route into");
  const auto& http = row(s, SelfTestStepId::httpEgress);
  EXPECT_EQ(http.status, S::pass);
  ASSERT_TRUE(http.detail);
  EXPECT_TRUE(http.detail->starts_with("HTTP 204 in ")) << *http.detail;
  EXPECT_TRUE(http.detail->ends_with("ms via " + proxy())) << *http.detail;
  EXPECT_EQ(check_.requestCount(), 1u);
  EXPECT_TRUE(row(s, SelfTestStepId::dns).detail->starts_with("127.0.0.1 in "));
  const auto& bytes = row(s, SelfTestStepId::tunnelBytes);
  EXPECT_EQ(bytes.status, S::pass);
  EXPECT_TRUE(bytes.detail->ends_with("B via VPN")) << *bytes.detail;
  EXPECT_EQ(row(s, SelfTestStepId::clock), (SelfTestRow{"no server answer yet", SelfTestStepId::clock, S::skipped}));
  EXPECT_EQ(row(s, SelfTestStepId::realtime), (SelfTestRow{"not started", SelfTestStepId::realtime, S::skipped}));

  EXPECT_EQ(test::appLogCount("[self-test] started (9 checks)"), 1);
  EXPECT_EQ(test::appLogLinesWith("[self-test] verdict="),
            (std::vector<std::string>{"info [self-test] verdict=healthy — tunnel=pass coreDials=pass defaultRoute=skipped "
                                      "dns=pass httpEgress=pass tunnelBytes=pass conflicts=pass clock=skipped "
                                      "realtime=skipped"}));
  EXPECT_EQ(test::appLogCount("[self-test] httpEgress: pass — HTTP 204 in "), 1);
  EXPECT_EQ(test::appLogCount("[netdiag] routes (self-test):"), 1);
  // The summary handed to support carries the details.
  EXPECT_NE(selfTestSummary(*s.verdict, s.rows).find("httpEgress=pass (HTTP 204 in "), std::string::npos);
}

TEST_F(SelfTestSessionTest, ASilentExitIsADeadTunnel) {
  startSession("silent");
  const SelfTestState s = run();
  EXPECT_EQ(s.verdict, SelfTestVerdict::tunnelDead);
  EXPECT_EQ(row(s, SelfTestStepId::httpEgress).status, S::fail);
  EXPECT_EQ(test::appLogLinesWith("[self-test] verdict=").size(), 1u);
  EXPECT_TRUE(test::appLogLinesWith("[self-test] verdict=")[0].starts_with("warning [self-test] verdict=tunnelDead — "));
  EXPECT_EQ(test::appLogLinesWith("[self-test] httpEgress: fail").size(), 1u);
  EXPECT_TRUE(test::appLogLinesWith("[self-test] httpEgress: fail")[0].starts_with("error "));
}

// A dial the machine refused stays in the core's log for the whole session: it decides the
// verdict only while the web request through the tunnel fails too.
TEST_F(SelfTestSessionTest, ARefusedDialBlamesTheMachineOnlyWhileTheRequestFails) {
  const std::string refused =
      "2025/01/31 09:41:07 [Warning] [42] app/proxyman/outbound: failed to process outbound traffic > "
      "dial tcp 203.0.113.9:443: connect: network is unreachable";
  for (const auto& [behaviour, verdict] : std::vector<std::pair<std::string, SelfTestVerdict>>{
           {"silent", SelfTestVerdict::machineBlocksEgress}, {"relay", SelfTestVerdict::healthy}}) {
    SCOPED_TRACE(behaviour);
    resetAppLogForTests();
    startSession(behaviour, std::nullopt, {refused});
    const SelfTestState s = run();
    EXPECT_EQ(s.verdict, verdict);
    EXPECT_EQ(row(s, SelfTestStepId::coreDials),
              (SelfTestRow{"dials refused: [Warning] [42] app/proxyman/outbound: failed to process outbound traffic > "
                           "dial tcp 203.0.113.9:443: connect: network is unreachable",
                           SelfTestStepId::coreDials, S::fail}));
    EXPECT_EQ(test::appLogLinesWith("[self-test] coreDials: fail — dials refused: ").size(), 1u);
    rig_.stopAll();
  }
}

TEST_F(SelfTestSessionTest, APasswordProtectedLocalProxyIsEnteredWithItsAccount) {
  const LocalAccount account{"local user", "p@ss:word"};
  startSession("relay", account);
  const SelfTestState s = run();
  EXPECT_EQ(s.verdict, SelfTestVerdict::healthy);
  EXPECT_EQ(row(s, SelfTestStepId::httpEgress).status, S::pass) << row(s, SelfTestStepId::httpEgress).toString();
  EXPECT_EQ(check_.requestCount(), 1u);
}

TEST_F(SelfTestSessionTest, WithoutTheAccountTheListenerRefusesTheRequest) {
  startSession("relay", LocalAccount{"local user", "secret"}, {}, /*listenerHasAccount=*/false);
  const SelfTestState s = run();
  const auto& http = row(s, SelfTestStepId::httpEgress);
  EXPECT_EQ(http.status, S::fail);
  EXPECT_TRUE(http.detail->starts_with("HTTP 407 in ")) << *http.detail;
  EXPECT_EQ(check_.requestCount(), 0u);
}

TEST_F(SelfTestSessionTest, ARunDuringARunDoesNothingAndOneWhileDisconnectedOnlyLogs) {
  auto test = container_->read(selfTestStateProvider.notifier());
  async::runUntil(test->runSelfTest(), 10s);
  EXPECT_EQ(test::appLogLines(), (std::vector<std::string>{"info [self-test] skipped: no tunnel is up"}));
  EXPECT_EQ(container_->read(selfTestStateProvider), SelfTestState{});

  startSession("relay");
  resetAppLogForTests();
  auto first = test->runSelfTest();
  ASSERT_TRUE(container_->read(selfTestStateProvider).running);
  const auto rowsDuringRun = container_->read(selfTestStateProvider).rows;
  auto second = test->runSelfTest();
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(container_->read(selfTestStateProvider).rows, rowsDuringRun) << "the first run's rows were reset";
  async::runUntil(first, 90s);
  EXPECT_EQ(test::appLogCount("[self-test] started ("), 1);
  EXPECT_EQ(test::appLogCount("[self-test] verdict="), 1);

  // The last run's rows stay until the next run; a refused one leaves them.
  const auto finished = container_->read(selfTestStateProvider);
  rig_.stopAll();
  ASSERT_TRUE(test::pumpUntil([&] { return controller().state().status != ConnectionStatus::connected; }, 20s));
  async::runUntil(test->runSelfTest(), 10s);
  EXPECT_EQ(container_->read(selfTestStateProvider), finished);
}

}  // namespace
}  // namespace qv
