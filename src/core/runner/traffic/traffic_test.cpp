/*
 * Tests the path from raw counters to what the session shows: rates from successive readings, the
 * choice of stream by connection phase, and the subtraction of leg traffic. Time comes from a
 * virtual clock that moves only when a test advances it, so elapsed milliseconds and the expected
 * rates are exact. The two helpers, totals and legSample, build the inputs, and the expected
 * numbers below follow from their figures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/runner/traffic/session_traffic.h"
#include "core/runner/traffic/traffic_rates.h"
#include "core/runner/traffic/traffic_samples.h"
#include "platform/async/async.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

// Summed counters of one reading, shaped as the statistics reader hands them over.
struct TrafficTotals {
  std::int64_t upAll = 0;
  std::int64_t downAll = 0;
  std::int64_t upExit = 0;
  std::int64_t downExit = 0;
  std::map<std::string, TagTraffic> perTag;
};

// Exit figures copy the overall ones and perTag stays empty, because the rate tests depend only on
// upAll and downAll.
TrafficTotals totals(std::int64_t up, std::int64_t down) {
  TrafficTotals t;
  t.upAll = up;
  t.downAll = down;
  t.upExit = up;
  t.downExit = down;
  return t;
}

// A poll once a second on the virtual clock, as the statistics stream runs it: every tick
// publishes one reading whose rates are the bytes moved since the previous one.
TEST(TrafficRates, OneReadingASecondCarriesRatesSinceThePreviousOne) {
  async::TestClock clock;
  TrafficRateMeter meter(clock);
  async::StreamController<TrafficSample> samples = async::StreamController<TrafficSample>::broadcast();
  std::vector<TrafficSample> seen;
  auto sub = samples.stream().listen([&](const TrafficSample& s) { seen.push_back(s); });

  // Upload falls from 1500 to 1400 in the last step while download still grows by 1000, which
  // shows that each direction is clamped on its own.
  const std::vector<TrafficTotals> counters = {totals(0, 0), totals(1000, 8000), totals(1500, 8000), totals(1400, 9000)};
  std::size_t next = 0;
  auto poll = async::Timer::periodic(
      1s,
      [&] {
        // The guard keeps a tick after the last entry from reading past the end of the vector.
        if (next < counters.size()) samples.add(meter.sample(counters[next++], "Amsterdam"));
      },
      clock);

  // One millisecond short of the period nothing may arrive; the next millisecond completes the
  // first second.
  clock.advance(999ms);
  EXPECT_TRUE(seen.empty());
  clock.advance(1ms);
  ASSERT_EQ(seen.size(), 1u);
  clock.advance(3s);
  ASSERT_EQ(seen.size(), 4u);

  struct Expect {
    std::int64_t up, down;
  };
  // The first reading of a source has no rates; a counter that went back reads as 0, not negative.
  const std::vector<Expect> rates = {{0, 0}, {1000, 8000}, {500, 0}, {0, 1000}};
  // With exactly 1000 ms between polls the rate equals the byte difference, for example 1500 -
  // 1000 = 500 for the third upload.
  for (std::size_t i = 0; i < rates.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].upRate, rates[i].up);
    EXPECT_EQ(seen[i].downRate, rates[i].down);
    EXPECT_EQ(seen[i].upTotal, counters[i].upAll);
    EXPECT_EQ(seen[i].label, "Amsterdam");
    EXPECT_TRUE(seen[i].valid);
  }
}

TEST(TrafficRates, RatesUseTheElapsedMillisecondsAndNeverDivideByZero) {
  async::TestClock clock;
  TrafficRateMeter meter(clock);
  // Sets the baseline of zero bytes that the next reading is measured against.
  meter.sample(totals(0, 0), std::nullopt);
  clock.advance(2500ms);
  auto slow = meter.sample(totals(1000, 3), std::nullopt);
  // 1000 bytes over 2500 ms: 1000 * 1000 / 2500 = 400.
  EXPECT_EQ(slow.upRate, 400);
  EXPECT_EQ(slow.downRate, 1);  // 3 * 1000 / 2500, truncated
  // This reading still replaces the stored totals, so 5000 becomes the new baseline although its
  // rates are 0.
  auto same = meter.sample(totals(5000, 5000), std::nullopt);  // no time passed
  EXPECT_EQ(same.upRate, 0);
  EXPECT_EQ(same.downRate, 0);
  clock.advance(1s);
  // Without this call the next upload rate would be (9000 - 5000) * 1000 / 1000 = 4000. Only the
  // rates are affected; the totals are still reported in full.
  meter.forgetLastReading();
  auto resumed = meter.sample(totals(9000, 9000), std::nullopt);
  EXPECT_EQ(resumed.upRate, 0);
  EXPECT_EQ(resumed.upTotal, 9000);
}

TEST(TrafficSamples, NotConnectedOrNoRunnerGivesExactlyOneValidZeroReading) {
  async::StreamController<TrafficSample> runner = async::StreamController<TrafficSample>::broadcast();
  struct Case {
    ConnectionStatus phase;
    bool withRunner;
  };
  // The first two cases offer a runner stream that must be ignored because of the phase; the third
  // is connected but has no stream to forward.
  for (auto c : {Case{ConnectionStatus::disconnected, true}, Case{ConnectionStatus::reconnecting, true},
                 Case{ConnectionStatus::connected, false}}) {
    SCOPED_TRACE(toString(c.phase));
    std::optional<async::Stream<TrafficSample>> stream;
    if (c.withRunner) stream = runner.stream();
    std::vector<TrafficSample> seen;
    bool done = false;
    auto sub = trafficSamplesFor(c.phase, stream).listen([&](const TrafficSample& s) { seen.push_back(s); }, {},
                                                         [&] { done = true; });
    // Runs the queued stream deliveries, so that both the reading and the close have reached the
    // listener before the checks.
    async::runPending();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], zeroTrafficSample(true));
    EXPECT_TRUE(done);
  }
}

TEST(TrafficSamples, ConnectedWithRunnerForwardsItsReadingsToLateListeners) {
  async::StreamController<TrafficSample> runner = async::StreamController<TrafficSample>::broadcast();
  TrafficSample early;
  early.upTotal = 1;
  runner.add(early);  // nobody listens yet: a broadcast drops it
  std::vector<TrafficSample> seen;
  auto sub = trafficSamplesFor(ConnectionStatus::connected, runner.stream()).listen([&](const TrafficSample& s) {
    seen.push_back(s);
  });
  TrafficSample next;
  next.upTotal = 2;
  runner.add(next);
  async::runPending();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].upTotal, 2);
}

// withExit chooses whether the exit figures are present, which decides how total is computed.
TrafficSample legSample(bool withExit) {
  TrafficSample s;
  s.upTotal = 900;
  s.downTotal = 9000;
  if (withExit) {
    s.upExit = 800;
    s.downExit = 8800;
  }
  // TagTraffic lists down before up, so srv-001 has 5000 down and 300 up.
  s.perTag = std::map<std::string, TagTraffic>{{"srv-001", {5000, 300}}, {"direct", {70, 7}}};
  return s;
}

TEST(SessionTraffic, SubtractsTheListedCategoryLegs) {
  const auto at = async::TestClock::defaultStart();
  // srv-404 has no counters and adds nothing, and direct is not listed, so its bytes stay in the
  // session's share.
  auto t = subtractLegTraffic(legSample(true), {"srv-001", "srv-404"}, at);
  // Up is 900 - 300 = 600 and down 9000 - 5000 = 4000; the exits are 800 - 300 = 500 and 8800 -
  // 5000 = 3800, which sum to 4300.
  EXPECT_EQ(t, (SessionTraffic{600, 4000, 500, 3800, 300, 5000, at, 4300}));

  auto noExit = subtractLegTraffic(legSample(false), {"srv-001"}, std::nullopt);
  EXPECT_EQ(noExit.upExit, std::nullopt);
  EXPECT_EQ(noExit.downExit, std::nullopt);
  EXPECT_EQ(noExit.total, 4600);

  // With no per-tag map nothing can be subtracted, so total is the plain exit sum 800 + 8800 =
  // 9600.
  auto noMap = legSample(true);
  noMap.perTag.reset();
  EXPECT_EQ(subtractLegTraffic(noMap, {"srv-001"}, std::nullopt).total, 9600);
}

TEST(SessionTraffic, ReadOnlyWhileConnectedWithAReading) {
  SessionTrafficSource runner;
  runner.phase = ConnectionStatus::connected;
  EXPECT_EQ(readSessionTraffic(runner), std::nullopt);  // before the first reading
  runner.lastSample = legSample(true);
  runner.categoryLegs = std::map<std::string, std::string>{{"srv-001", "Berlin"}};
  auto live = readSessionTraffic(runner);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->legsDown, 5000);
  // Having no leg map is not a reason to return none: the session is still reported, with nothing
  // subtracted.
  runner.categoryLegs.reset();
  EXPECT_EQ(readSessionTraffic(runner)->legsDown, 0);
  // The sample is still stored here, so the phase alone makes the result none.
  runner.phase = ConnectionStatus::reconnecting;
  EXPECT_EQ(readSessionTraffic(runner), std::nullopt);
}

}  // namespace
}  // namespace qv
