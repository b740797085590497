/*
 * Checks the stopwatch against a clock moved by hand, so the expected milliseconds are exact. One
 * test covers stage lengths and summary text, the other the replacement of a used timeline by a
 * fresh one.
 */
#include "locations/timeline/stage_timeline.h"

#include <gtest/gtest.h>

#include "platform/async/test_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(StageTimeline, MarksMeasureFromThePreviousMark) {
  async::TestClock clock;
  auto t = startTimeline("connect timeline");
  EXPECT_EQ(timelineSummary(t), "connect timeline: (no stages) total=0ms");
  EXPECT_EQ(t.lastMarkMs(), 0);
  clock.advance(7ms);
  EXPECT_EQ(timelineSummary(t), "connect timeline: (no stages) total=7ms");
  clock.advance(113ms);
  markStage(t, "settings");
  // The stopwatch now stands at 155.9 ms and is cut to 155, so this stage is 155 - 120 = 35; five
  // more milliseconds make 160.9, read as 160.
  clock.advance(35ms + 900us);
  markStage(t, "plan");
  clock.advance(5ms);
  EXPECT_EQ(t.elapsedMs(), 160);
  EXPECT_EQ(t.stages(), (std::vector<TimelineStage>{{"settings", 120}, {"plan", 35}}));
  EXPECT_EQ(t.lastMarkMs(), 155);
  EXPECT_EQ(timelineSummary(t), "connect timeline: settings=120ms plan=35ms total=160ms");
  EXPECT_EQ(t.stages()[0].toString(), "TimelineStage(name: settings, milliseconds: 120)");
}

TEST(StageTimeline, StartingAgainIsFresh) {
  async::TestClock clock;
  auto t = startTimeline("xray start timeline");
  clock.advance(1s);
  markStage(t, "spawn");
  t = startTimeline("xray start timeline");
  EXPECT_TRUE(t.stages().empty());
  EXPECT_EQ(t.elapsedMs(), 0);
}

}  // namespace
}  // namespace qv
