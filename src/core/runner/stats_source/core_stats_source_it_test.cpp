// The statistics source and its stream against the fake core as a real process: its QueryStats
// server over h2c on the API port and its "api statsquery" command line, with time on the
// virtual clock. Real events (the core's answers) are awaited; virtual time is moved only once
// the fake core has logged the call the test waits for, so no step depends on real timing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/runner/stats/stats_failure.h"
#include "core/runner/stats_source/core_stats_source.h"
#include "platform/async/async.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "shell/log/app_log.h"
#include "support/v2ray_stats_peer.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDown = "outbound>>>srv-001>>>traffic>>>downlink";
constexpr const char* kUp = "outbound>>>srv-001>>>traffic>>>uplink";
constexpr const char* kDirectDown = "outbound>>>direct>>>traffic>>>downlink";

std::size_t linesIn(const fs::path& path) {
  std::ifstream in(path);
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

std::vector<std::string> logLines(std::string_view start) {
  std::vector<std::string> out;
  for (const auto& e : appLogLinesSnapshot()) {
    if (e.message.find(std::string("[core-xray] ") + std::string(start)) == 0) out.push_back(e.message);
  }
  return out;
}

class StatsSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the waits look for (a file the fake core writes, a port it binds) raises no event
    // on the main loop, so a real-time tick has the loop look again.
    tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    resetAppLogForTests();
    port_ = test::freeLoopbackPort();
    ::unsetenv("QV_FAKE_STATSQUERY");
  }
  void TearDown() override {
    subscription_.cancel();
    async::runPending();
    if (core_ && !core_->hasExited()) {
      core_->sendSignal(SIGKILL);
      async::waitFor([&] { return core_->hasExited(); }, 20s);
    }
    ::unsetenv("QV_FAKE_STATSQUERY");
    g_source_remove(tick_);
  }

  // Starts the fake core with `stats` as its statistics script and waits until it listens.
  void startCore(Json stats) {
    stats["callLog"] = callLog().string();
    Json config = {{"inbounds", Json::array({{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", port_}}})},
                   {"api", {{"tag", "api"}, {"services", Json::array({"StatsService"})}}},
                   {"fake", {{"stats", stats}}}};
    process::SpawnOptions options;
    options.stdinData = config.dump();
    core_ = process::ChildProcess::spawn(QV_FAKE_CORE, {}, std::move(options));
    if (stats.value("listen", true)) async::waitFor([&] { return listening(); }, 20s);
  }
  bool listening() const {
    auto probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    const bool ok = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    return ok;
  }
  // The statsquery runs of this test follow the script in this file.
  void scriptStatsquery(const Json& script) {
    std::ofstream(statsqueryScript()) << script.dump();
    ::setenv("QV_FAKE_STATSQUERY", ("@" + statsqueryScript().string()).c_str(), 1);
  }
  fs::path callLog() const { return dir_.path() / "calls"; }
  fs::path statsqueryLog() const { return dir_.path() / "statsquery-runs"; }
  fs::path statsqueryScript() const { return dir_.path() / "statsquery.json"; }

  std::shared_ptr<CoreStatsSource> makeSource(bool withFallback) {
    return newCoreStatsSource(CoreApiTcpAddress{"127.0.0.1", port_},
                              withFallback ? std::optional<std::string>(QV_FAKE_CORE) : std::nullopt, {&clock_});
  }
  void listen(const std::shared_ptr<CoreStatsSource>& source) {
    subscription_ = statsStream(source, std::string("Amsterdam"))
                        .listen([this](const std::optional<TrafficSample>& v) { values_.push_back(v); },
                                [this](std::exception_ptr) { ++errors_; }, [this] { done_ = true; });
  }
  void waitForValues(std::size_t n) {
    async::waitFor([&] { return values_.size() >= n || done_; }, 30s);
  }
  void waitForCalls(std::size_t n) {
    async::waitFor([&] { return linesIn(callLog()) >= n; }, 30s);
  }

  async::TestClock clock_;
  files::TempDir dir_{"qv-stats-source-"};
  std::uint16_t port_ = 0;
  std::shared_ptr<process::ChildProcess> core_;
  async::Subscription subscription_;
  std::vector<std::optional<TrafficSample>> values_;
  int errors_ = 0;
  bool done_ = false;
  guint tick_ = 0;
};

TEST_F(StatsSourceTest, TheStreamSamplesOnceASecondWithRatesSinceThePreviousReading) {
  startCore({{"counters", {{kDown, 1000}, {kUp, 100}, {kDirectDown, 7}}},
             {"perCall", {{kDown, 500}, {kUp, 50}}}});
  auto source = makeSource(false);
  listen(source);

  waitForValues(1);
  ASSERT_EQ(values_.size(), 1u);
  ASSERT_TRUE(values_[0]);
  TrafficSample first = *values_[0];
  EXPECT_EQ(first.upRate, 0);
  EXPECT_EQ(first.downRate, 0);
  EXPECT_EQ(first.downTotal, 1007);
  EXPECT_EQ(first.upTotal, 100);
  EXPECT_EQ(first.downExit, 1000);
  EXPECT_EQ(first.label, "Amsterdam");
  EXPECT_TRUE(first.valid);
  ASSERT_TRUE(first.perTag);
  EXPECT_EQ(first.perTag->at("direct"), (TagTraffic{7, 0}));
  EXPECT_TRUE(source->grpcAnswered());
  EXPECT_FALSE(source->usingStatsquery());
  EXPECT_TRUE(source->inFlightSince().empty());
  // The next reading waits one period after this one finished.
  EXPECT_EQ(clock_.nextTimerIn(), std::optional<async::Duration>(1s));

  clock_.advance(1s);
  waitForValues(2);
  ASSERT_TRUE(values_.at(1));
  EXPECT_EQ(values_[1]->downRate, 500);
  EXPECT_EQ(values_[1]->upRate, 50);
  EXPECT_EQ(values_[1]->downTotal, 1507);

  // A source told to forget its last reading (after a pause) starts its rates over.
  source->clearLastSampleTime();
  clock_.advance(1s);
  waitForValues(3);
  ASSERT_TRUE(values_.at(2));
  EXPECT_EQ(values_[2]->downRate, 0);
  EXPECT_EQ(values_[2]->downTotal, 2007);
  EXPECT_EQ(linesIn(callLog()), 3u);
  EXPECT_EQ(errors_, 0);
  EXPECT_FALSE(done_);

  // A subscriber that leaves ends the sampling at once: no timer left, the connection dropped.
  subscription_.cancel();
  async::waitFor([&] { return !source->grpcClient()->hasConnection(); }, 30s);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  clock_.advance(5s);
  EXPECT_EQ(linesIn(callLog()), 3u);
}

TEST_F(StatsSourceTest, APausedSubscriberHaltsTheSamplingAtTheNextReading) {
  startCore({{"counters", {{kDown, 10}}}});
  auto source = makeSource(false);
  listen(source);
  waitForValues(1);
  subscription_.pause();

  clock_.advance(1s);
  waitForCalls(2);
  async::waitFor([&] { return source->inFlightSince().empty(); }, 30s);
  async::runPending();
  // The reading taken meanwhile waits for the subscriber, and no further one is started.
  EXPECT_EQ(values_.size(), 1u);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  clock_.advance(10s);
  EXPECT_EQ(linesIn(callLog()), 2u);

  subscription_.resume();
  waitForValues(2);
  async::waitFor([&] { return clock_.pendingTimers() > 0; }, 30s);
  clock_.advance(1s);
  waitForValues(3);
  EXPECT_EQ(linesIn(callLog()), 3u);
}

TEST_F(StatsSourceTest, ACoreThatCountsFromZeroAgainGivesRatesOfZero) {
  startCore({{"replies", Json::array({{{"counters", {{kDown, 9000}}}}, {{"counters", {{kDown, 400}}}}})},
             {"counters", {{kDown, 1400}}}});
  auto source = makeSource(false);
  std::vector<TrafficSample> samples;
  for (int i = 0; i < 3; ++i) {
    samples.push_back(async::runUntil(source->sample(std::nullopt), 30s));
    clock_.advance(500ms);
  }
  EXPECT_EQ(samples[1].downTotal, 400);
  EXPECT_EQ(samples[1].downRate, 0);
  // The rate after the restart counts from the restarted total.
  EXPECT_EQ(samples[2].downRate, 2000);
}

TEST_F(StatsSourceTest, ASlowAnswerIsInFlightUntilItArrives) {
  startCore({{"counters", {{kUp, 9}}}, {"delayMs", 300}});
  auto source = makeSource(false);
  auto reading = source->sample(std::nullopt);
  ASSERT_EQ(source->inFlightSince().size(), 1u);
  EXPECT_EQ(source->inFlightSince()[0], clock_.monotonicNow());
  EXPECT_EQ(async::runUntil(reading, 30s).upTotal, 9);
  EXPECT_TRUE(source->inFlightSince().empty());
  EXPECT_FALSE(source->lastFailure());
}

TEST_F(StatsSourceTest, RefusedGrpcWithAWorkingStatsqueryFallsBackOnceAndSamplesEveryTwoSeconds) {
  startCore({{"listen", false}});
  scriptStatsquery({{"counters", {{kUp, 123}}}, {"perRun", {{kUp, 200}}}, {"log", statsqueryLog().string()}});
  auto source = makeSource(true);
  listen(source);

  // The first refusal is an ordinary failed reading.
  waitForValues(1);
  EXPECT_FALSE(values_.at(0));
  EXPECT_EQ(linesIn(statsqueryLog()), 0u);
  EXPECT_EQ(clock_.nextTimerIn(), std::optional<async::Duration>(2s));
  EXPECT_EQ(source->lastFailure()->failureClass, "refused");

  // The second runs statsquery once, then gRPC once more, and stays on statsquery.
  clock_.advance(2s);
  waitForValues(2);
  ASSERT_TRUE(values_.at(1));
  EXPECT_EQ(values_[1]->upTotal, 123);
  EXPECT_EQ(values_[1]->upExit, 123);
  EXPECT_TRUE(source->usingStatsquery());
  EXPECT_TRUE(source->statsqueryTried());
  EXPECT_FALSE(source->grpcAnswered());
  EXPECT_EQ(linesIn(statsqueryLog()), 1u);
  EXPECT_EQ(clock_.nextTimerIn(), std::optional<async::Duration>(2s));

  clock_.advance(2s);
  waitForValues(3);
  ASSERT_TRUE(values_.at(2));
  EXPECT_EQ(values_[2]->upTotal, 323);
  EXPECT_EQ(values_[2]->upRate, 100);
  EXPECT_EQ(linesIn(statsqueryLog()), 2u);

  const auto warnings = logLines("native gRPC stats path failed (");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("but `xray api statsquery` answers — falling back to child-process polling"),
            std::string::npos);
  std::ifstream runs(statsqueryLog());
  std::string firstRun;
  std::getline(runs, firstRun);
  EXPECT_EQ(Json::parse(firstRun), Json::array({"api", "statsquery", "--server=127.0.0.1:" + std::to_string(port_),
                                                "-reset=false", "-pattern=outbound"}));
}

TEST_F(StatsSourceTest, ACoreWhoseGrpcOnceAnsweredIsNotMovedToStatsquery) {
  // Failing after it answered is a wedged core, not one whose gRPC never worked.
  startCore({{"replies", Json::array({{{"counters", {{kDown, 1}}}}})}, {"mode", "refuse"}});
  scriptStatsquery({{"counters", {{kDown, 1}}}, {"log", statsqueryLog().string()}});
  auto source = makeSource(true);
  EXPECT_EQ(async::runUntil(source->readCounters(), 30s).downAll, 1);
  for (int i = 0; i < 3; ++i) EXPECT_THROW(async::runUntil(source->readCounters(), 30s), std::exception);
  EXPECT_EQ(source->grpcFailures(), 3);
  EXPECT_FALSE(source->statsqueryTried());
  EXPECT_FALSE(source->usingStatsquery());
  EXPECT_EQ(linesIn(statsqueryLog()), 0u);
}

TEST_F(StatsSourceTest, ThreeFailedReadingsInARowEndTheStreamWithTheirClasses) {
  // Two readings time out (both attempts stall), the third finds the API gone.
  startCore({{"replies", Json::array({{{"mode", "stall"}, {"times", 4}}})}, {"mode", "refuse"}});
  scriptStatsquery({{"mode", "fail"}, {"exitCode", 1}, {"log", statsqueryLog().string()}});
  auto source = makeSource(true);
  listen(source);

  for (std::size_t call : {1u, 2u}) {
    waitForCalls(call);
    clock_.advance(2s);
  }
  waitForValues(1);
  EXPECT_FALSE(values_.at(0));
  EXPECT_EQ(source->lastFailure()->failureClass, "timeout");

  clock_.advance(2s);
  for (std::size_t call : {3u, 4u}) {
    waitForCalls(call);
    clock_.advance(2s);
  }
  waitForValues(2);
  EXPECT_FALSE(values_.at(1));
  // The fallback was tried once and failed; the reading reports the gRPC failure.
  EXPECT_EQ(linesIn(statsqueryLog()), 1u);
  EXPECT_EQ(source->lastFailure()->failureClass, "timeout");
  EXPECT_FALSE(source->usingStatsquery());
  EXPECT_EQ(clock_.nextTimerIn(), std::optional<async::Duration>(3s));

  clock_.advance(3s);
  async::waitFor([&] { return done_; }, 30s);
  EXPECT_EQ(values_.size(), 2u);
  EXPECT_EQ(errors_, 0);
  const auto gaveUp = logLines("stats poll gave up after ");
  ASSERT_EQ(gaveUp.size(), 1u);
  EXPECT_EQ(gaveUp[0].rfind("[core-xray] stats poll gave up after 3 failed polls in a row (timeout, timeout, refused); "
                            "last: ",
                            0),
            0u)
      << gaveUp[0];
  EXPECT_EQ(linesIn(statsqueryLog()), 1u);
  EXPECT_FALSE(source->grpcClient()->hasConnection());
}

TEST_F(StatsSourceTest, CancellingWhileAReadingHangsEndsTheStreamAndClosesTheClientAfterwards) {
  startCore({{"mode", "stall"}});
  auto source = makeSource(false);
  listen(source);
  waitForCalls(1);
  ASSERT_EQ(source->inFlightSince().size(), 1u);
  ASSERT_TRUE(source->grpcClient()->hasConnection());

  source->cancel();
  async::runPending();
  EXPECT_FALSE(done_);
  // The stream gives the hanging reading its grace and then ends without it.
  clock_.advance(200ms);
  async::waitFor([&] { return done_; }, 30s);
  EXPECT_TRUE(values_.empty());
  EXPECT_EQ(source->inFlightSince().size(), 1u);
  EXPECT_TRUE(source->cancelToken()->cancelled());

  // Ending the stream dropped the connection under the hanging attempt; its retry hangs on a new
  // one, which is dropped once that reading finally gives up.
  waitForCalls(2);
  clock_.advance(2s);
  async::waitFor([&] { return source->inFlightSince().empty(); }, 30s);
  async::runPending();
  EXPECT_FALSE(source->grpcClient()->hasConnection());
}

TEST_F(StatsSourceTest, LivenessProbeMovesTheSessionBetweenThePathsAndLogsEachFailureOnce) {
  // gRPC answers once, then is gone for good; statsquery answers until told otherwise.
  startCore({{"replies", Json::array({{{"counters", {{kDown, 1}}}}})}, {"mode", "refuse"}});
  scriptStatsquery({{"counters", {{kDown, 1}}}});
  auto source = makeSource(true);

  EXPECT_TRUE(async::runUntil(source->probeLiveness(), 30s));
  EXPECT_TRUE(source->grpcAnswered());
  EXPECT_TRUE(logLines("liveness probe:").empty());

  EXPECT_TRUE(async::runUntil(source->probeLiveness(), 30s));
  EXPECT_TRUE(source->usingStatsquery());
  EXPECT_EQ(logLines("liveness probe: gRPC is not answering but `xray api statsquery` is — continuing this session "
                     "on child-process polling")
                .size(),
            1u);

  scriptStatsquery({{"mode", "fail"}, {"exitCode", 3}});
  EXPECT_FALSE(async::runUntil(source->probeLiveness(), 30s));
  EXPECT_FALSE(async::runUntil(source->probeLiveness(), 30s));
  const auto noAnswer = logLines("liveness probe: no answer — gRPC: ");
  ASSERT_EQ(noAnswer.size(), 1u);
  EXPECT_NE(noAnswer[0].find("— gRPC: refused ("), std::string::npos) << noAnswer[0];
  EXPECT_NE(noAnswer[0].find("); statsquery: statsquery exit 3 (xray api statsquery exited 3)"), std::string::npos)
      << noAnswer[0];
  EXPECT_EQ(source->lastFailure()->failureClass, "statsquery exit 3");
  EXPECT_EQ(source->lastProbeFailureKey(), "refused|statsquery exit 3");
}

TEST_F(StatsSourceTest, LivenessProbeReturnsToGrpcWhenItAnswersAgain) {
  // The fallback took over at the start; later the core's gRPC answers.
  startCore({{"replies", Json::array({{{"mode", "close"}, {"times", 6}}})}, {"counters", {{kDown, 5}}}});
  scriptStatsquery({{"counters", {{kDown, 5}}}});
  auto source = makeSource(true);
  EXPECT_THROW(async::runUntil(source->readCounters(), 30s), std::exception);
  EXPECT_EQ(async::runUntil(source->readCounters(), 30s).downAll, 5);
  ASSERT_TRUE(source->usingStatsquery());

  EXPECT_TRUE(async::runUntil(source->probeLiveness(), 30s));
  EXPECT_FALSE(source->usingStatsquery());
  EXPECT_EQ(logLines("liveness probe: the native gRPC stats path answers again — returning this session to "
                     "in-process polling")
                .size(),
            1u);
}

TEST_F(StatsSourceTest, LivenessProbeWithoutAnExecutableSaysStatsqueryIsNotAvailable) {
  startCore({{"listen", false}});
  auto source = makeSource(false);
  EXPECT_FALSE(async::runUntil(source->probeLiveness(), 30s));
  const auto noAnswer = logLines("liveness probe: no answer — gRPC: refused (");
  ASSERT_EQ(noAnswer.size(), 1u);
  EXPECT_NE(noAnswer[0].find("); statsquery: not available here"), std::string::npos) << noAnswer[0];
  EXPECT_EQ(source->lastProbeFailureKey(), "refused|null");
}

}  // namespace
}  // namespace qv
