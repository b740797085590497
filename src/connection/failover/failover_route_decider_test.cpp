// The route decision over scripted leg totals, one sample every 2 s of virtual wall time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/failover/failover_route_decider.h"
#include "platform/async/test_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using R = CoreFailoverRoute;

// reset takes the backup tag first; both are strings, so a swapped pair would still compile.
const std::string kBackupTag = "proxy-backup";
const std::string kMainTag = "proxy";

// One sample: the leg totals (not growths) and, before it, an optional core log line.
struct Tick {
  // Rows below give the numbers in this order: {9000, 0, 8192, 0} is 9000 bytes down on main and
  // 8192 down on the backup.
  std::int64_t mainDown = 0, mainUp = 0, backupDown = 0, backupUp = 0;
  const char* lineBefore = nullptr;
  bool foregroundBefore = false;
};

struct Case {
  const char* name;
  std::vector<Tick> ticks;
  std::vector<std::optional<R>> expected;  // what each tick returns
  std::uint64_t coreGeneration = 0;
};

// Both tags are present in each map, even at zero, so a missing leg is not covered by this helper.
std::map<std::string, TagTraffic> totals(const Tick& t) {
  return {{kMainTag, TagTraffic{t.mainDown, t.mainUp}}, {kBackupTag, TagTraffic{t.backupDown, t.backupUp}}};
}

// Each case runs on a fresh clock and decider, with tick i at 2*i seconds. The first tick returns
// nothing, as it only sets the baseline.
TEST(FailoverRouteDecider, TransitionsOverTheTwentySecondWindow) {
  std::vector<Case> cases;
  // 8192 meets the threshold exactly, and the line outweighs the 20000 bytes on main.
  cases.push_back({"backup got 8192 after a fallback line: backup even though main got more",
                   {{0, 0, 0, 0}, {20000, 100, 8192, 100, "[Warning] app/observatory: fallback to [proxy-backup]"}},
                   {std::nullopt, R::backup}});
  // At tick 1 the backup's 8192 is below main's 9000. At tick 2 the window sums are 20000 against
  // 9000, so the backup wins.
  cases.push_back({"backup got 8192 without the line: only when it got more than main",
                   {{0, 0, 0, 0}, {9000, 0, 8192, 0}, {9000, 0, 20000, 0}},
                   {std::nullopt, std::nullopt, R::backup}});
  cases.push_back({"a fallback line onto the main leg does not count",
                   {{0, 0, 0, 0}, {20000, 0, 8192, 0, "fallback to [proxy]"}},
                   {std::nullopt, std::nullopt}});
  // The 9000 backup bytes arrive at 2 s. At tick 11 (22 s) that sample is exactly 20 s old and
  // still counts; at tick 12 (24 s) it is gone, leaving main with 9000 against 0.
  cases.push_back({"back to main when the main leg carries again and no line is recent",
                   {{0, 0, 0, 0}, {0, 0, 9000, 0}, {0, 0, 9000, 0}, {0, 0, 9000, 0}, {0, 0, 9000, 0},
                    {0, 0, 9000, 0}, {0, 0, 9000, 0}, {0, 0, 9000, 0}, {0, 0, 9000, 0}, {0, 0, 9000, 0},
                    {0, 0, 9000, 0}, {0, 0, 9000, 0}, {9000, 0, 9000, 0}},
                   {std::nullopt, R::backup, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, R::main}});
  {
    // 32768 uplink-only bytes on the backup, held 20 s without a break: both down.
    Case c{"uplink-only backup for 20 s is both down", {{0, 0, 0, 0}}, {std::nullopt}};
    c.ticks.front().lineBefore = "fallback to [proxy-backup]";
    for (int i = 1; i <= 11; ++i) {
      c.ticks.push_back({0, 0, 0, 4096 * i});
      // The timing starts at tick 1 (2 s), the first sample with growth, so 20 s are full at tick
      // 11 (22 s). The window then holds 11 * 4096 = 45056 uplink bytes, above the 32768 needed.
      c.expected.push_back(i == 11 ? std::optional(R::bothDown) : std::nullopt);
    }
    cases.push_back(c);
  }
  {
    // One sample with backup downlink ends the timing, so 20 s must pass again.
    Case c{"backup downlink breaks the both-down timing", {{0, 0, 0, 0}}, {std::nullopt}};
    c.ticks.front().lineBefore = "fallback to [proxy-backup]";
    for (int i = 1; i <= 11; ++i) {
      // The downlink total goes from 0 to 10 at tick 6 and stays there, because a total that fell
      // again would read as a replaced core. Those 10 bytes remain in the window through tick 11,
      // so the timing cannot restart within the case.
      c.ticks.push_back({0, 0, i == 6 ? 10 : 10 * (i > 6), 4096 * i});
      c.expected.push_back(std::nullopt);
    }
    cases.push_back(c);
  }
  // At tick 3 main falls from 100 to 50, which raises the generation to 1 and returns nothing,
  // although the route had been the backup.
  cases.push_back({"a main counter going back is a replaced core: main, window cleared, no route",
                   {{0, 0, 0, 0}, {0, 0, 9000, 0, "fallback to [proxy-backup]"}, {100, 0, 9000, 0}, {50, 0, 9100, 0}},
                   {std::nullopt, R::backup, std::nullopt, std::nullopt},
                   1});
  // Tick 1 is dropped. The jump to 50000 at tick 2 only sets new totals, and the 10000 added at
  // tick 3 is the first growth that counts.
  cases.push_back({"after the return to the foreground one sample is dropped and the next only re-reads",
                   {{0, 0, 0, 0}, {0, 0, 0, 0, nullptr, true}, {0, 0, 50000, 0}, {0, 0, 60000, 0}},
                   {std::nullopt, std::nullopt, std::nullopt, R::backup}});
  // The return is at 2 s, so lines are ignored until 22 s and the one at 4 s is lost. Had it
  // counted, the last tick's 9000 backup bytes would have won over main's 20000.
  cases.push_back({"fallback lines within 20 s of the return are ignored",
                   {{0, 0, 0, 0},
                    {0, 0, 0, 0, nullptr, true},
                    {0, 0, 0, 0, "fallback to [proxy-backup]"},
                    {20000, 0, 0, 0},
                    {20000, 0, 9000, 0}},
                   {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::TestClock clock;
    FailoverRouteDecider decider;
    decider.reset(std::pair(kBackupTag, kMainTag));
    // The loop indexes expected by tick, so unequal lengths must stop the test here.
    ASSERT_EQ(c.ticks.size(), c.expected.size());
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      const Tick& t = c.ticks[i];
      // The return comes before the line, so a tick with both would have its line ignored.
      if (t.foregroundBefore) decider.returnToForeground(clock.now());
      if (t.lineBefore) decider.noteLogLine(t.lineBefore, clock.now());
      EXPECT_EQ(decider.decide(totals(t), clock.now()), c.expected[i]) << "tick " << i;
      clock.advance(2s);
    }
    EXPECT_EQ(decider.coreGeneration(), c.coreGeneration);
  }
}

TEST(FailoverRouteDecider, ReplacedCoreClearsTheWindowAndNothingWithoutTagsOrTotals) {
  async::TestClock clock;
  FailoverRouteDecider decider;
  EXPECT_EQ(decider.decide(totals({0, 0, 9000, 0}), clock.now()), std::nullopt);  // not armed
  decider.reset(std::pair(kBackupTag, kMainTag));
  // A sample without totals sets no baseline, so the 500 below is the first one stored.
  EXPECT_EQ(decider.decide(std::nullopt, clock.now()), std::nullopt);
  EXPECT_EQ(decider.decide(totals({500, 0, 0, 0}), clock.now()), std::nullopt);
  clock.advance(2s);
  EXPECT_EQ(decider.decide(totals({900, 0, 0, 0}), clock.now()), std::nullopt);
  // The one sample is the growth from 500 to 900.
  EXPECT_EQ(decider.samples().size(), 1u);
  clock.advance(2s);
  // 200 is below the 900 seen before, so this counts as a replaced core.
  EXPECT_EQ(decider.decide(totals({200, 0, 0, 0}), clock.now()), std::nullopt);
  EXPECT_TRUE(decider.samples().empty());
  EXPECT_EQ(decider.coreGeneration(), 1u);
  // A missing leg counts as zero traffic; the generation survives a new arming.
  decider.reset(std::pair(kBackupTag, kMainTag));
  EXPECT_EQ(decider.coreGeneration(), 1u);
}

TEST(FailoverNoticeThrottle, GraceRenoticeAndTheReturnToMain) {
  async::TestClock clock;
  FailoverNoticeThrottle throttle(90s);
  using V = FailoverNoticeThrottle::Verdict;
  throttle.armGrace(clock.now());
  EXPECT_EQ(throttle.judge(R::backup, clock.now()), (V{false, false}));
  clock.advance(89s);
  EXPECT_FALSE(throttle.graceEnded(clock.now()));
  clock.advance(1s);
  // The grace is over at exactly 90 s, not just after it.
  EXPECT_TRUE(throttle.graceEnded(clock.now()));
  EXPECT_FALSE(throttle.graceEnded(clock.now()));
  EXPECT_EQ(throttle.judge(R::main, clock.now()), (V{false, false}));  // no non-main notice yet
  EXPECT_EQ(throttle.judge(R::backup, clock.now()), (V{true, true}));
  // judge changes nothing, so the notice has to be recorded before the return to main may be told.
  throttle.noticePosted(R::backup, clock.now());
  EXPECT_EQ(throttle.judge(R::main, clock.now()), (V{false, true}));
  throttle.noticePosted(R::main, clock.now());
  // The main notice did not restart the limit: it still runs from the backup notice, silent at 599
  // s and open again at 600 s.
  clock.advance(599s);
  EXPECT_EQ(throttle.judge(R::bothDown, clock.now()), (V{true, false}));
  clock.advance(1s);
  EXPECT_EQ(throttle.judge(R::bothDown, clock.now()), (V{true, true}));
}

}  // namespace
}  // namespace qv
