// The runner's pieces that need no core process: the helper's status words, the foreground
// gate's edges, the slot poller's limits, the connect pipeline's core step and a stop of an
// idle runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/runner/core_runner.h"
#include "core/runner/core_runner_testing.h"
#include "core/runner/foreground_gate.h"
#include "core/runner/helper_core_status.h"
#include "core/runner/helper_slot_poller.h"
#include "core/runner/start_core_step.h"
#include "platform/async/async.h"
#include "platform/async/test_clock.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

using namespace std::chrono_literals;


// Table of answers and the exact wording each must give. The initialisers are positional: exit
// code first, pid second, then true in fourth place for a process still running and true in fifth
// for a slot the helper still tracks. An absent status and a default one differ: the first means
// no answer, the second an answer that nothing is tracked.
TEST(DescribeHelperCoreStatus, WordsEveryAnswer) {
  struct Case {
    std::optional<HelperSlotStatus> status;
    const char* text;
  };
  // The access violation appears twice because an exit code can arrive unsigned or signed:
  // -1073741819 plus 2^32 is 3221225477, which is 0xC0000005, so both must read alike. Small codes
  // such as 3 and 23 stay decimal, while 70000 is printed as eight hex digits, 0x00011170.
  const std::vector<Case> cases = {
      {std::nullopt, "the helper could not say whether its process is still running"},
      {HelperSlotStatus{},
       "the helper no longer tracks a core in its slot (the service restarted, or a stop got there first)"},
      {HelperSlotStatus{std::nullopt, 42, std::nullopt, true, true},
       "its process (pid 42) is still RUNNING — wedged, not crashed"},
      {HelperSlotStatus{std::nullopt, std::nullopt, std::nullopt, false, true}, "its process EXITED with no code reported"},
      {HelperSlotStatus{23, 7, std::nullopt, false, true},
       "its process (pid 7) EXITED with code 23 (xray's own fatal error (config or start-up))"},
      {HelperSlotStatus{0xC0000005, std::nullopt, std::nullopt, false, true},
       "its process EXITED with code 0xC0000005 (access violation)"},
      {HelperSlotStatus{-1073741819, std::nullopt, std::nullopt, false, true},
       "its process EXITED with code 0xC0000005 (access violation)"},
      {HelperSlotStatus{70000, std::nullopt, std::nullopt, false, true}, "its process EXITED with code 0x00011170"},
      {HelperSlotStatus{3, std::nullopt, std::nullopt, false, true}, "its process EXITED with code 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeHelperCoreStatus(c.status), c.text);
}

// Both callbacks only count, so a repeated value or a doubled registration would show as a count
// above one.
TEST(ForegroundGate, ActsOnEdgesOnlyAndStopsListening) {
  BoolValueNotifier foreground(true);
  int backgrounds = 0, foregrounds = 0;
  ForegroundGate gate(foreground, [&] { ++backgrounds; }, [&] { ++foregrounds; });
  gate.startForegroundGate();
  gate.startForegroundGate();  // a second start registers nothing more
  foreground.set(false);
  // The value is already false, so this is no edge and the background count must stay at one.
  foreground.set(false);
  foreground.set(true);
  EXPECT_EQ(backgrounds, 1);
  EXPECT_EQ(foregrounds, 1);
  // The value is true at this point, so the set(false) that follows is a real edge. The count
  // staying at one shows that the gate no longer listens, not that nothing changed.
  gate.stopForegroundGate();
  foreground.set(false);
  EXPECT_EQ(backgrounds, 1);
  EXPECT_FALSE(gate.started());
}

// A gate started while the app is already in the background takes that as its starting state
// without calling the background callback. The first callback is then the one for the return to
// the foreground.
TEST(ForegroundGate, StartingInTheBackgroundWaitsForTheForeground) {
  BoolValueNotifier foreground(false);
  int backgrounds = 0, foregrounds = 0;
  ForegroundGate gate(foreground, [&] { ++backgrounds; }, [&] { ++foregrounds; });
  gate.startForegroundGate();
  EXPECT_TRUE(gate.inBackground());
  foreground.set(true);
  EXPECT_EQ(backgrounds, 0);
  EXPECT_EQ(foregrounds, 1);
}

// A helper service that answers the slot question as scripted; none answers on this platform,
// so the poller's rules are shown against this one.
class ScriptedHelper : public HelperClient {
 public:
  std::vector<std::optional<HelperSlotStatus>> answers;
  int asked = 0;
  async::Future<std::optional<HelperSlotStatus>> slotStatus(std::string slot) override {
    EXPECT_EQ(slot, "xray");
    // Questions past the end of the script get no answer, which the poller counts as a failure. A
    // test can therefore append an answer later, and it is used once the index reaches it.
    const auto answer = asked < static_cast<int>(answers.size()) ? answers[asked] : std::nullopt;
    ++asked;
    return async::makeReady(answer);
  }
};

// Time moves only through the test clock, so the one-second spacing is checked without real
// waiting. The phases build on each other: the failure count and the number of questions carry
// over from one to the next.
TEST(HelperSlotPoller, AsksAboutOnceASecondGivesUpAfterThreeFailuresAndKeepsTheExitReport) {
  async::TestClock clock;
  auto helper = std::make_shared<ScriptedHelper>();
  helper->answers = {std::nullopt, std::nullopt, std::nullopt};
  HelperSlotPoller poller(helper, clock);
  async::runUntil(poller.poll());
  EXPECT_EQ(helper->asked, 0);  // not a second yet
  // Four seconds pass but only three questions go out: the third failure reaches the limit, so the
  // poll in the fourth round asks nothing.
  for (int i = 0; i < 4; ++i) {
    clock.advance(1s);
    async::runUntil(poller.poll());
  }
  EXPECT_EQ(helper->asked, 3);
  EXPECT_EQ(poller.failures(), 3);

  // The start's last question ignores the limits; an exited core is kept as the report.
  helper->answers.push_back(HelperSlotStatus{1, 9, std::nullopt, false, true});
  // Three questions were asked so far, so the answer just appended sits at index 3 and is the one
  // this forced poll receives. A successful answer also sets the failure count back to zero.
  async::runUntil(poller.poll(true));
  ASSERT_TRUE(poller.exitReport().has_value());
  EXPECT_EQ(poller.exitReport()->pid, 9);
  EXPECT_EQ(poller.failures(), 0);
  // Once an exit report is held, even a forced poll asks nothing more, so the count stays at four.
  async::runUntil(poller.poll(true));
  EXPECT_EQ(helper->asked, 4);
}

// Stands in for the controller and only records: the last routing server and location it was
// given, and how often the proxy was reverted and the kill switch released. Its futures are ready
// at once, so the step never waits on it.
class ProxyAndKillSwitch : public CoreStepControllerPort {
 public:
  std::optional<std::string> routingSelected;
  std::optional<std::string> location;
  int reverts = 0, releases = 0;
  void recordSessionRouting(const RoutingProfile& routing) override { routingSelected = routing.selectedServer; }
  void recordSessionLocation(const std::optional<std::string>& l) override { location = l; }
  async::Future<void> revertSessionProxy() override {
    ++reverts;
    return async::makeReady();
  }
  async::Future<void> releaseKillSwitch() override {
    ++releases;
    return async::makeReady();
  }
};

TEST(StartCoreStep, AFailedStartRevertsTheProxyAndReleasesTheKillSwitchUnlessItWasArmedBefore) {
  struct Case {
    bool handedOver;
    bool keepKillSwitch;
  };
  // Both flags change together. The first case expects one release and no hand-over line in the
  // log, the second no release and the hand-over line.
  for (const auto& c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.handedOver);
    // The log outlives a loop round. Without this reset the second case could pass on lines that
    // the first one wrote.
    resetAppLogForTests();
    CoreRunnerDependencies deps;
    // A path with no binary makes the start fail as core-missing before any process exists, and
    // the sweep below is replaced by one that finishes at once, so the test leaves real processes
    // alone.
    deps.coreBinaryPath = [] { return std::string("/nonexistent/quorvane/xray"); };
    deps.sweepStaleCores = [](std::filesystem::path) { return async::makeReady(); };
    auto runner = CoreRunner::create(deps);
    ProxyAndKillSwitch controller;
    StageTimeline timeline("connect timeline");
    CoreLaunchPlan plan;
    plan.configPath = (std::filesystem::temp_directory_path() / "qv-step" / "configs" / "a.xray-tun.json").string();
    RoutingProfile routing;
    routing.selectedServer = "Paris";
    const bool connected = async::runUntil(
        startCoreStep(controller, runner, plan, routing, c.handedOver, c.keepKillSwitch, timeline));
    EXPECT_FALSE(connected);
    EXPECT_EQ(controller.routingSelected, "Paris");
    EXPECT_FALSE(controller.location.has_value());
    EXPECT_EQ(controller.reverts, 1);
    EXPECT_EQ(controller.releases, c.keepKillSwitch ? 0 : 1);
    EXPECT_TRUE(test::appLogHas("[vpn] core start failed after "));
    EXPECT_TRUE(test::appLogHas("ms (vpn-error:core-missing)"));
    EXPECT_TRUE(test::appLogHas("connect timeline: core="));
    EXPECT_EQ(test::appLogHas("the previous session was handed over, not stopped"), c.handedOver);
    EXPECT_EQ(timeline.stages().back().name, "core");
  }
}

// The listener is attached before the first call, so any status the runner published would be
// collected. Aborting must not leave a stop request behind when no start is under way, and two
// stops must leave the counter at 2.
TEST(CoreRunnerIdle, AStopOfADisconnectedRunnerOnlyMovesTheLaunchCounter) {
  auto runner = CoreRunner::create();
  std::vector<VpnStatus> seen;
  auto watch = runner->statusStream().listen([&](const VpnStatus& s) { seen.push_back(s); });
  runner->abortStartIfStarting();
  EXPECT_FALSE(test::CoreRunnerTesting::stopRequested(*runner));
  async::runUntil(runner->stopCore());
  async::runUntil(runner->stopCore());
  // Lets work that is still queued run first, so that the empty list below cannot merely mean that
  // a status had not been delivered yet.
  async::runPending();
  EXPECT_EQ(test::CoreRunnerTesting::launchCounter(*runner), 2u);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(test::CoreRunnerTesting::stopsInFlight(*runner), 0u);
  EXPECT_FALSE(runner->readSessionTraffic().has_value());
}

// The probes of the API port before it answers, as the readiness wait schedules them.
std::vector<async::Duration> apiProbeTimes(async::Duration until) {
  // Starts with a probe at time zero and adds the pause that belongs to the time waited so far: 0,
  // 2, 4, 6, 8, 10 ms and then in widening steps. The last entry is the first one at or past the
  // limit, and the 2 ms minimum pause guarantees that the loop ends.
  std::vector<async::Duration> times{async::Duration{}};
  while (times.back() < until) times.push_back(times.back() + apiPortProbePause(times.back()));
  return times;
}

TEST(ApiPortProbePause, AQuickCoreIsSeenAtOnceAndASlowOneCostsAConnectEvery50ms) {
  const auto times = apiProbeTimes(10s);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const auto pause = times[i] - times[i - 1];
    EXPECT_GE(pause, 2ms) << "probe " << i;
    EXPECT_LE(pause, 50ms) << "probe " << i;
  }
  // A port that opens at `ready` is seen by the first probe after it, a small share of `ready` later.
  for (const auto ready : {1ms, 4ms, 7ms, 20ms, 90ms, 400ms, 3000ms}) {
    // The search always finds an entry, since the schedule runs to at least 10 s and the latest
    // opening is at 3 s. For an opening at 7 ms the probe at 8 ms sees it, 1 ms late, within the 2
    // ms allowed.
    const auto seen = *std::find_if(times.begin(), times.end(), [&](auto t) { return t >= ready; });
    EXPECT_LE(seen - ready, std::max<async::Duration>(2ms, ready / 4)) << ready.count() << " ms";
  }
  // The ten seconds of a silent core stay cheap: about one connect per 50 ms.
  EXPECT_LE(times.size(), 10s / 50ms + 30);
}

}  // namespace
}  // namespace qv
