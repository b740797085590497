/*
 * Feeds the probe hand-made frames under a test clock and compares its buckets and the exact lines
 * it logs. The frame source is null throughout, so no window is needed and recordFrameTimings is
 * called directly. Advancing the clock decides which bucket a batch lands in and, at 30 s, sets
 * off the report. The verdict and the millisecond text are also checked on their own.
 */
#include "features/diagnostics/frame_probe/startup_frame_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> perfLines() { return test::appLogMessagesTagged("perf"); }

// A frame with the given build and raster times and time outside both, in microseconds.
FrameTiming frame(std::int64_t build, std::int64_t raster, std::int64_t outside = 0) {
  FrameTiming f;
  // Any base would do, since the probe uses differences between stamps. `outside` is placed before
  // the build, and raster follows the build with no gap.
  f.vsyncStart = 1000;
  f.buildStart = f.vsyncStart + outside;
  f.buildFinish = f.buildStart + build;
  f.rasterStart = f.buildFinish;
  f.rasterFinish = f.rasterStart + raster;
  return f;
}

// The log is shared by the process, so it is emptied before each test; otherwise lines from an
// earlier one would appear in perfLines().
class FrameProbeTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
  }
};

TEST_F(FrameProbeTest, SortsBatchesIntoBucketsAndReportsOnceAfterThirtySeconds) {
  async::TestClock clock;
  StartupFrameProbe probe(clock);
  probe.start(16667us, nullptr);
  probe.start(1000us, nullptr);  // a second start changes nothing
  EXPECT_EQ(probe.budget(), 16667us);
  // Strictly longer than the budget counts: 16,667 µs is on budget.
  probe.recordFrameTimings({frame(16667, 4000), frame(20000, 1000), frame(1000, 17000, 17000)});
  // 12 s falls into the third bucket, 10 to 15 s, and leaves the second one empty.
  clock.advance(12s);
  probe.recordFrameTimings({frame(30000, 2000), frame(1000, 1000)});
  clock.advance(17s);  // 29 s: the last bucket
  probe.recordFrameTimings({frame(1000, 1000)});
  const auto& b = probe.buckets();
  // The values are frames, UI jank, raster jank, stalled, worst build, worst raster. The second
  // frame is the one UI jank; the third counts twice, since both its raster and its outside time
  // of 17,000 exceed 16,667.
  EXPECT_EQ(b[0], (FrameBucket{3, 1, 1, 1, 20000, 17000}));
  EXPECT_EQ(b[1], FrameBucket{});
  EXPECT_EQ(b[2], (FrameBucket{2, 1, 0, 0, 30000, 2000}));
  EXPECT_EQ(b[5], (FrameBucket{1, 0, 0, 0, 1000, 1000}));
  // 12 s + 17 s + 999 ms is 29.999 s, one millisecond short of the report.
  clock.advance(999ms);
  EXPECT_TRUE(perfLines().empty()) << "not before 30 s";
  clock.advance(1ms);
  EXPECT_FALSE(probe.active());
  // The verdict adds up the buckets: UI jank 1 + 1 = 2 beats raster and stalled with 1 each, and 2
  // of 6 frames is 33.3 %, shown as 33.
  const std::vector<std::string> expected{
      "startup frame probe (budget 16ms/frame, jank = frames over budget):",
      "  0–5s: 3 frames · ui 1 (worst 20.0ms) · raster 1 (worst 17.0ms) · stalled 1",
      "  5–10s: idle (no frames)",
      "  10–15s: 2 frames · ui 1 (worst 30.0ms) · raster 0 (worst 2.0ms) · stalled 0",
      "  15–20s: idle (no frames)",
      "  20–25s: idle (no frames)",
      "  25–30s: 1 frames · ui 0 (worst 1.0ms) · raster 0 (worst 1.0ms) · stalled 0",
      "  verdict: UI thread (build / layout work) — 2 of 6 frames (33%)",
  };
  EXPECT_EQ(perfLines(), expected);
  probe.recordFrameTimings({frame(90000, 90000)});  // after the report: dropped
  EXPECT_EQ(probe.buckets()[5].frames, 1);
  probe.reportStartupFrames();
  EXPECT_EQ(perfLines().size(), expected.size()) << "reports once";
}

// The timer still fires without frames, and one line replaces the table and the verdict.
TEST_F(FrameProbeTest, AWindowNeverShownReportsNoFrames) {
  async::TestClock clock;
  StartupFrameProbe probe(clock);
  probe.start(6944us, nullptr);
  clock.advance(30s);
  EXPECT_EQ(perfLines(), (std::vector<std::string>{"startup frame probe: no frames in the first 30s (window never shown)"}));
}

// Fed batches of 1,000 frames at a display's budget: the header's whole milliseconds and where
// the share of slow frames crosses the 2 % line.
TEST_F(FrameProbeTest, BudgetHeaderAndTheTwoPercentLine) {
  struct Case {
    std::chrono::microseconds budget;
    int uiJank;
    std::string header;
    std::string verdict;
  };
  // 15 of 1000 is 1.5 % and rounds up to the limit of 2, while 14 gives 1.4 % and rounds down to
  // 1. The header cuts 6,944 µs to 6 ms and 16,667 to 16.
  const std::vector<Case> cases{
      {6944us, 15, "startup frame probe (budget 6ms/frame, jank = frames over budget):",
       "  verdict: UI thread (build / layout work) — 15 of 1000 frames (2%)"},
      {6944us, 14, "startup frame probe (budget 6ms/frame, jank = frames over budget):",
       "  verdict: no meaningful jank in the first 30s (1000 frames)"},
      {16667us, 15, "startup frame probe (budget 16ms/frame, jank = frames over budget):",
       "  verdict: UI thread (build / layout work) — 15 of 1000 frames (2%)"},
  };
  for (const auto& c : cases) {
    // Each case needs an empty log, because the lines are counted and the first one is taken as
    // the header.
    resetAppLogForTests();
    async::TestClock clock;
    StartupFrameProbe probe(clock);
    probe.start(c.budget, nullptr);
    std::vector<FrameTiming> batch;
    for (int i = 0; i < 1000; ++i) {
      // Exactly the budget is on time; one microsecond more is jank.
      batch.push_back(frame(i < c.uiJank ? c.budget.count() + 1 : c.budget.count(), 1000));
    }
    probe.recordFrameTimings(batch);
    clock.advance(kFrameReportAfter);
    const auto lines = perfLines();
    // Header, six buckets and verdict make eight. The assertion also guards front() and back()
    // against an empty list.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.front(), c.header);
    EXPECT_EQ(lines.back(), c.verdict);
  }
}

TEST(FrameProbeVerdict, CauseShareAndTies) {
  // The verdict sums over the buckets, so filling just the first one is enough.
  auto buckets = [](FrameBucket first) {
    std::array<FrameBucket, kFrameBucketCount> all{};
    all[0] = first;
    return all;
  };
  struct Case {
    FrameBucket bucket;
    std::string verdict;
  };
  // Covers a 1 % share below the limit, a 2 to 2 tie that goes to UI, a 5 to 5 tie that goes to
  // raster, and halves that round up: 5 of 40 is 12.5 %, shown as 13.
  const std::vector<Case> cases{
      {{100, 0, 0, 0, 0, 0}, "no meaningful jank in the first 30s (100 frames)"},
      {{100, 1, 0, 0, 0, 0}, "no meaningful jank in the first 30s (100 frames)"},
      {{100, 2, 2, 0, 0, 0}, "UI thread (build / layout work) — 2 of 100 frames (2%)"},
      {{100, 1, 3, 0, 0, 0}, "raster thread (GPU / shader compilation) — 3 of 100 frames (3%)"},
      {{40, 0, 5, 5, 0, 0}, "raster thread (GPU / shader compilation) — 5 of 40 frames (13%)"},
      {{8, 0, 0, 1, 0, 0},
       "outside the UI engine (platform-thread stall or a busy machine) — 1 of 8 frames (13%)"},
      {{200, 3, 0, 0, 0, 0}, "UI thread (build / layout work) — 3 of 200 frames (2%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(frameJankVerdict(buckets(c.bucket)), c.verdict);
  EXPECT_EQ(frameMillisText(16667), "16.6");
  EXPECT_EQ(frameMillisText(4000), "4.0");
  // Less than a tenth of a millisecond is cut off, not rounded up to 0.1.
  EXPECT_EQ(frameMillisText(99), "0.0");
}

}  // namespace
}  // namespace qv
