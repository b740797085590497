/*
 * Drives applyTransportMode with fakes and checks what reached each of them. Harness owns a real
 * SessionProxyPort and a runner, and builds a controller whose callbacks count or record their
 * calls. The proxy service handed to it selects the path: the platform's service succeeds, while
 * RefusingProxyService fails each apply and counts the reverts. The log is process-wide, so tests
 * that read it reset it first.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/runner/tunnel/transport_step.h"
#include "platform/async/async.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

// Returns the messages alone, without level; the expected texts below show that the tag is part of
// the message, as in "[vpn] ...".
std::vector<std::string> logLines() {
  std::vector<std::string> out;
  for (const auto& e : appLogLinesSnapshot()) out.push_back(e.message);
  return out;
}

// A platform whose system proxy cannot be set (the other desktops' failure path).
class RefusingProxyService : public SystemProxyService {
 public:
  async::Future<void> apply(std::string, std::int64_t) override {
    // The error travels in the returned future and is thrown where the caller awaits it, not by
    // this call.
    return async::makeFailed<void>(std::make_exception_ptr(std::runtime_error("registry write denied")));
  }
  async::Future<void> recover() override { return async::makeReady(); }
  async::Future<void> revert() override {
    ++reverts;
    return async::makeReady();
  }
  int reverts = 0;
};

class RecordingRunner : public DetachedCoreRunner {
 public:
  async::Future<void> shutdownCoreRunner() override {
    ++shutdowns;
    return async::makeReady();
  }
  // The harness keeps its own reference to the runner, so this count can still be read after the
  // step has dropped the detached one.
  int shutdowns = 0;
};

// The callbacks capture this, so a Harness must stay where it was built and outlive the step that
// uses its controller.
struct Harness {
  explicit Harness(std::shared_ptr<SystemProxyService> service)
      : port(std::move(service), SessionProxyPort::Publishers{
                                     [this](std::vector<ProxyListener> l) { published.push_back(std::move(l)); },
                                     [this] { ++categoryClears; }}) {}

  TransportStepController controller() {
    TransportStepController c;
    c.sessionProxy = &port;
    // The runner is read when the step calls this, so a test may replace it or set it to null
    // after construction.
    c.detachCore = [this](StopCause cause) -> std::shared_ptr<DetachedCoreRunner> {
      detachCauses.push_back(cause);
      return runner;
    };
    c.releaseKillSwitch = [this] {
      ++killSwitchReleases;
      return async::makeReady();
    };
    // The code is stored as its text and the detail separately, so a test can check both parts of
    // the error.
    c.setErrorStatus = [this](VpnError error) {
      errors.push_back(std::string(codeText(error.code)));
      details.push_back(std::move(error.detail));
    };
    c.publishCategoryLocations = [this] { ++categoryPublishes; };
    c.markStage = [this](std::string stage) { stages.push_back(std::move(stage)); };
    // A fixed text, so that log lines can be compared whole.
    c.timelineSummary = [] { return std::string("connect: sysproxy=1ms total=9ms"); };
    return c;
  }

  SessionProxyPort port;
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  std::vector<std::vector<ProxyListener>> published;
  std::vector<StopCause> detachCauses;
  std::vector<std::string> errors, details, stages;
  int categoryClears = 0, categoryPublishes = 0, killSwitchReleases = 0;
};

// The second listener has credentials, which lets the exact log comparison catch them if they were
// printed.
const std::vector<ProxyListener> kListeners = {{"mixed-in", "127.0.0.1", 2080, std::nullopt, std::nullopt},
                                               {"mixed-lan", "0.0.0.0", 2081, "u", "secret-pass"}};

TEST(TransportStep, ProxyModeAppliesTheMixedPortOrFallsBackTo10808) {
  struct Case {
    std::map<std::string, std::int64_t> inbounds;
    std::int64_t port;
  };
  // A named mixed port is used as it is, 2080 here. An empty map and a map that holds only another
  // inbound both fall back to 10808.
  for (const auto& c : {Case{{{"mixed", 2080}, {"mixedLan", 2081}}, 2080}, Case{{}, 10808}, Case{{{"api", 1}}, 10808}}) {
    SCOPED_TRACE(c.port);
    resetAppLogForTests();
    Harness h(platformSystemProxyService());
    auto step = applyTransportMode(h.controller(), {c.inbounds, kListeners}, SessionTransport::proxy, false);
    // Every future awaited on this path is ready from the start, so the step completes without
    // running the event loop.
    ASSERT_TRUE(step.isReady());
    EXPECT_TRUE(step.value());
    EXPECT_TRUE(h.port.applied());
    EXPECT_EQ(h.port.appliedPort(), c.port);
    EXPECT_EQ(h.stages, std::vector<std::string>{"sysproxy"});
    EXPECT_EQ(h.published, std::vector<std::vector<ProxyListener>>{kListeners});
    EXPECT_EQ(h.categoryPublishes, 1);
    // The listeners are named without their credentials.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"[vpn] local proxy: 127.0.0.1:2080, 0.0.0.0:2081",
                                                    "[vpn] connect: sysproxy=1ms total=9ms"}));
  }
}

TEST(TransportStep, TunModePublishesListenersWithoutTouchingTheSystemProxy) {
  resetAppLogForTests();
  // This service fails when asked to apply, so a true result also shows that tun mode did not ask
  // it.
  auto service = std::make_shared<RefusingProxyService>();
  Harness h(service);
  auto step = applyTransportMode(h.controller(), {{{"mixed", 2080}}, kListeners}, SessionTransport::tun, false);
  ASSERT_TRUE(step.isReady());
  EXPECT_TRUE(step.value());
  EXPECT_FALSE(h.port.applied());
  EXPECT_TRUE(h.stages.empty());
  EXPECT_EQ(h.published.size(), 1u);
  EXPECT_EQ(logLines().front(), "[vpn] local proxy: 127.0.0.1:2080, 0.0.0.0:2081");

  // No listeners: nothing to name, the summary is still logged.
  resetAppLogForTests();
  Harness quiet(service);
  auto bare = applyTransportMode(quiet.controller(), {}, SessionTransport::tun, false);
  EXPECT_EQ(logLines(), std::vector<std::string>{"[vpn] connect: sysproxy=1ms total=9ms"});
}

TEST(TransportStep, AFailedApplyTearsTheSessionDownAndKeepsAnEarlierKillSwitch) {
  // The failure is the same in both rounds; only the kill switch's earlier state differs, which
  // decides between one release and none.
  for (bool armedBefore : {false, true}) {
    SCOPED_TRACE(armedBefore);
    resetAppLogForTests();
    auto service = std::make_shared<RefusingProxyService>();
    Harness h(service);
    auto step = applyTransportMode(h.controller(), {{{"mixed", 2080}}, kListeners}, SessionTransport::proxy, armedBefore);
    async::runPending();
    ASSERT_TRUE(step.isReady());
    EXPECT_FALSE(step.value());
    EXPECT_EQ(h.detachCauses, std::vector<StopCause>{StopCause::systemProxyFailure});
    EXPECT_EQ(h.runner->shutdowns, 1);
    // Marked applied before the service failed, so the revert ran through the service.
    EXPECT_EQ(service->reverts, 1);
    EXPECT_FALSE(h.port.applied());
    EXPECT_EQ(h.port.appliedPort(), std::nullopt);
    // One publication holding an empty list, which comes from the revert. The plan's listeners are
    // not published, because the step returns before that point.
    EXPECT_EQ(h.published, std::vector<std::vector<ProxyListener>>{{}});
    EXPECT_EQ(h.categoryClears, 1);
    EXPECT_EQ(h.killSwitchReleases, armedBefore ? 0 : 1);
    EXPECT_EQ(h.errors, std::vector<std::string>{"vpn-error:system-proxy-failed"});
    // The failure's own words go with the code, for the log and the diagnostics report.
    EXPECT_EQ(h.details, std::vector<std::string>{"system proxy apply failed: registry write denied"});
    // The "sysproxy" stage is marked only after a successful apply.
    EXPECT_TRUE(h.stages.empty());
    EXPECT_EQ(h.categoryPublishes, 0);
    const auto lines = appLogLinesSnapshot();
    // A single line also shows that the revert raised no warning and that neither the listeners
    // nor the timeline were logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "error");
    // rfind with position 0 tests for a prefix. The rest of the message holds the exception's type
    // name, whose spelling depends on the compiler.
    EXPECT_EQ(lines[0].message.rfind("[vpn] system proxy apply failed: registry write denied — tearing down to avoid "
                                     "direct-traffic leak",
                                     0),
              0u);
  }
}

TEST(TransportStep, ADetachThatGivesNoRunnerStillRevertsAndFails) {
  auto service = std::make_shared<RefusingProxyService>();
  Harness h(service);
  // Stands for a controller that has no runner to hand back; the shutdown is skipped and the rest
  // of the teardown still runs.
  h.runner = nullptr;
  auto step = applyTransportMode(h.controller(), {}, SessionTransport::proxy, false);
  async::runPending();
  ASSERT_TRUE(step.isReady());
  EXPECT_FALSE(step.value());
  EXPECT_EQ(service->reverts, 1);
  EXPECT_EQ(h.errors.size(), 1u);
}

}  // namespace
}  // namespace qv
