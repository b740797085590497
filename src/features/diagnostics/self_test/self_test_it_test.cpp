// The self-test of a live session: the fake core as the session's core in proxy mode, its
// mixed inbound relaying the check request to a loopback "/generate_204", silent, or asking
// for the local proxy's account, and its log printing a refused dial.
#include "features/diagnostics/self_test/self_test_controller.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "service/api/server_clock.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "features/diagnostics/self_test/self_test_session_testing.h"
#include "shell/settings/notifiers/transport_mode_setting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using S = SelfTestStatus;

using test::LocalAccount;

// The session, its fake core and the loopback servers come from the rig; each test picks the
// core's behaviour through startSession.
class SelfTestSessionTest : public ::testing::Test, protected test::SelfTestSessionRig {
 protected:
  void SetUp() override { setUpSession(); }
  void TearDown() override { tearDownSession(HasFailure()); }
};

// The reference run in proxy mode: the steps that have nothing to measure are skipped, and skipped
// rows do not keep the verdict from being healthy.
TEST_F(SelfTestSessionTest, AHealthySessionPassesEveryStepItCanMeasure) {
  startSession("relay");
  const SelfTestState s = run();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.verdict, SelfTestVerdict::healthy);
  ASSERT_EQ(s.rows.size(), 9u);
  std::vector<SelfTestStepId> order;
  // The order is compared as well as the count, because the rows are shown and logged in this
  // sequence.
  for (const auto& r : s.rows) order.push_back(r.id);
  EXPECT_EQ(order, (std::vector<SelfTestStepId>{SelfTestStepId::tunnel, SelfTestStepId::coreDials,
                                                SelfTestStepId::defaultRoute, SelfTestStepId::dns,
                                                SelfTestStepId::httpEgress, SelfTestStepId::tunnelBytes,
                                                SelfTestStepId::conflicts, SelfTestStepId::clock,
                                                SelfTestStepId::realtime}));
  // In proxy mode the route step answers at once and is skipped, so the routes of the test machine
  // have no influence here.
  EXPECT_EQ(row(s, SelfTestStepId::defaultRoute).detail, "proxy mode — no TUN, nothing to route into");
  const auto& http = row(s, SelfTestStepId::httpEgress);
  EXPECT_EQ(http.status, S::pass);
  ASSERT_TRUE(http.detail);
  EXPECT_TRUE(http.detail->starts_with("HTTP 204 in ")) << *http.detail;
  // The detail names the proxy the request was sent through, so a request that went out directly
  // would fail here.
  EXPECT_TRUE(http.detail->ends_with("ms via " + proxy())) << *http.detail;
  // Exactly one request arrived: the step does not repeat it, and the fake core did relay it.
  EXPECT_EQ(check_.requestCount(), 1u);
  EXPECT_TRUE(row(s, SelfTestStepId::dns).detail->starts_with("127.0.0.1 in "));
  const auto& bytes = row(s, SelfTestStepId::tunnelBytes);
  EXPECT_EQ(bytes.status, S::pass);
  EXPECT_TRUE(bytes.detail->ends_with("B via VPN")) << *bytes.detail;
  // No server has answered yet in this session, so there is no time to compare with and the step
  // is skipped instead of failing.
  EXPECT_EQ(row(s, SelfTestStepId::clock), (SelfTestRow{"no server answer yet", SelfTestStepId::clock, S::skipped}));
  EXPECT_EQ(row(s, SelfTestStepId::realtime), (SelfTestRow{"not started", SelfTestStepId::realtime, S::skipped}));

  EXPECT_EQ(test::appLogCount("[self-test] started (9 checks)"), 1);
  // The verdict line lists the rows as id=status without their details, which keeps it the same
  // from run to run although the timings differ.
  EXPECT_EQ(test::appLogLinesWith("[self-test] verdict="),
            (std::vector<std::string>{"info [self-test] verdict=healthy — tunnel=pass coreDials=pass defaultRoute=skipped "
                                      "dns=pass httpEgress=pass tunnelBytes=pass conflicts=pass clock=skipped "
                                      "realtime=skipped"}));
  EXPECT_EQ(test::appLogCount("[self-test] httpEgress: pass — HTTP 204 in "), 1);
  EXPECT_EQ(test::appLogCount("[netdiag] routes (self-test):"), 1);
  // The summary handed to support carries the details.
  EXPECT_NE(selfTestSummary(*s.verdict, s.rows).find("httpEgress=pass (HTTP 204 in "), std::string::npos);
}

// The core is up and connected but does not answer the web request, so the failed httpEgress row
// leads to tunnelDead.
TEST_F(SelfTestSessionTest, ASilentExitIsADeadTunnel) {
  startSession("silent");
  const SelfTestState s = run();
  EXPECT_EQ(s.verdict, SelfTestVerdict::tunnelDead);
  EXPECT_EQ(row(s, SelfTestStepId::httpEgress).status, S::fail);
  EXPECT_EQ(test::appLogLinesWith("[self-test] verdict=").size(), 1u);
  // A verdict other than healthy is logged as a warning, while the failed step itself is logged as
  // an error.
  EXPECT_TRUE(test::appLogLinesWith("[self-test] verdict=")[0].starts_with("warning [self-test] verdict=tunnelDead — "));
  EXPECT_EQ(test::appLogLinesWith("[self-test] httpEgress: fail").size(), 1u);
  EXPECT_TRUE(test::appLogLinesWith("[self-test] httpEgress: fail")[0].starts_with("error "));
}

// A dial the machine refused stays in the core's log for the whole session: it decides the
// verdict only while the web request through the tunnel fails too.
TEST_F(SelfTestSessionTest, ARefusedDialBlamesTheMachineOnlyWhileTheRequestFails) {
  // The rig makes the fake core print this line. It starts with a timestamp, which is absent from
  // the row's detail expected below.
  const std::string refused =
      "2025/01/31 09:41:07 [Warning] [42] app/proxyman/outbound: failed to process outbound traffic > "
      "dial tcp 203.0.113.9:443: connect: network is unreachable";
  // Both passes have the same failed coreDials row and differ only in whether the web request gets
  // through, so that alone changes the verdict.
  for (const auto& [behaviour, verdict] : std::vector<std::pair<std::string, SelfTestVerdict>>{
           {"silent", SelfTestVerdict::machineBlocksEgress}, {"relay", SelfTestVerdict::healthy}}) {
    SCOPED_TRACE(behaviour);
    // Cleared on each pass, so that the count of one refused-dial line below covers the current
    // pass only.
    resetAppLogForTests();
    startSession(behaviour, std::nullopt, {refused});
    const SelfTestState s = run();
    EXPECT_EQ(s.verdict, verdict);
    EXPECT_EQ(row(s, SelfTestStepId::coreDials),
              (SelfTestRow{"dials refused: [Warning] [42] app/proxyman/outbound: failed to process outbound traffic > "
                           "dial tcp 203.0.113.9:443: connect: network is unreachable",
                           SelfTestStepId::coreDials, S::fail}));
    EXPECT_EQ(test::appLogLinesWith("[self-test] coreDials: fail — dials refused: ").size(), 1u);
    // Ends this pass's session before the loop starts the next one.
    rig_.stopAll();
  }
}

TEST_F(SelfTestSessionTest, APasswordProtectedLocalProxyIsEnteredWithItsAccount) {
  // The space, "@" and ":" have a meaning of their own in a proxy URL, so the account gets through
  // only if it is passed on without being misread.
  const LocalAccount account{"local user", "p@ss:word"};
  startSession("relay", account);
  const SelfTestState s = run();
  EXPECT_EQ(s.verdict, SelfTestVerdict::healthy);
  EXPECT_EQ(row(s, SelfTestStepId::httpEgress).status, S::pass) << row(s, SelfTestStepId::httpEgress).toString();
  // The status alone could come from elsewhere; the count shows that the request got past the
  // listener to the check server.
  EXPECT_EQ(check_.requestCount(), 1u);
}

// With no account in the app's listener entry the request is sent without one, and the core still
// asks for it.
TEST_F(SelfTestSessionTest, WithoutTheAccountTheListenerRefusesTheRequest) {
  startSession("relay", LocalAccount{"local user", "secret"}, {}, /*listenerHasAccount=*/false);
  const SelfTestState s = run();
  const auto& http = row(s, SelfTestStepId::httpEgress);
  EXPECT_EQ(http.status, S::fail);
  // HTTP 407 is the proxy's own demand for credentials. It counts as a failed step although an
  // answer came back, and the check server sees no request at all.
  EXPECT_TRUE(http.detail->starts_with("HTTP 407 in ")) << *http.detail;
  EXPECT_EQ(check_.requestCount(), 0u);
}

// Goes through the refusals in turn: before any session, during a run, and after the session has
// ended.
TEST_F(SelfTestSessionTest, ARunDuringARunDoesNothingAndOneWhileDisconnectedOnlyLogs) {
  auto test = container_->read(selfTestStateProvider.notifier());
  async::runUntil(test->runSelfTest(), 10s);
  EXPECT_EQ(test::appLogLines(), (std::vector<std::string>{"info [self-test] skipped: no tunnel is up"}));
  // The refused run left the state as built: no rows and no verdict.
  EXPECT_EQ(container_->read(selfTestStateProvider), SelfTestState{});

  startSession("relay");
  resetAppLogForTests();
  auto first = test->runSelfTest();
  // The run is marked as running before the call returns, without the main loop having turned, and
  // the second call depends on that.
  ASSERT_TRUE(container_->read(selfTestStateProvider).running);
  const auto rowsDuringRun = container_->read(selfTestStateProvider).rows;
  auto second = test->runSelfTest();
  // A refused run is complete at once, so its caller never waits for the run in progress.
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(container_->read(selfTestStateProvider).rows, rowsDuringRun) << "the first run's rows were reset";
  async::runUntil(first, 90s);
  // One start and one verdict in the log show that the second call neither started a run nor
  // queued one for later.
  EXPECT_EQ(test::appLogCount("[self-test] started ("), 1);
  EXPECT_EQ(test::appLogCount("[self-test] verdict="), 1);

  // The last run's rows stay until the next run; a refused one leaves them.
  const auto finished = container_->read(selfTestStateProvider);
  rig_.stopAll();
  // The controller learns of the stopped core only as the main loop turns, so the test waits for
  // the status to change before asking for another run.
  ASSERT_TRUE(test::pumpUntil([&] { return controller().state().status != ConnectionStatus::connected; }, 20s));
  async::runUntil(test->runSelfTest(), 10s);
  // The whole state is compared, so the old verdict has to survive the refusal along with the
  // rows.
  EXPECT_EQ(container_->read(selfTestStateProvider), finished);
}

}  // namespace
}  // namespace qv
