// The probe over a real window's frame clock: frames that the toolkit paints land in the first
// bucket, and the report reaches the log under "perf" when the 30 s are over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/diagnostics/frame_probe/startup_frame_probe.h"
#include "platform/async/test_clock.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> perfLinesOfWindow() { return test::appLogMessagesTagged("perf"); }

TEST(FrameProbeWindow, ARealWindowsFramesAreReportedAfterThirtySeconds) {
  resetAppLogForTests();
  async::TestClock clock;
  StartupFrameProbe probe(clock);
  auto window = std::make_unique<test::TestWindow>(480, 900, "qv-frame-probe");
  // Not yet realized: the probe takes the frame clock when the window gets one.
  probe.start(16667us, GTK_WIDGET(window->window()));
  ASSERT_TRUE(window->showAndWait());
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(test::pumpUntil([&] { return probe.buckets()[0].frames >= 1; }));
  const int painted = probe.buckets()[0].frames;
  clock.advance(29s);
  EXPECT_TRUE(perfLinesOfWindow().empty());
  clock.advance(1s);
  EXPECT_FALSE(probe.active());
  const auto lines = perfLinesOfWindow();
  ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "startup frame probe (budget 16ms/frame, jank = frames over budget):");
  EXPECT_TRUE(lines[1].starts_with("  0–5s: " + std::to_string(painted) + " frames · ui ")) << lines[1];
  for (int j = 1; j < kFrameBucketCount; ++j) {
    EXPECT_EQ(lines[static_cast<std::size_t>(j) + 1], "  " + std::to_string(5 * j) + "–" + std::to_string(5 * j + 5) + "s: idle (no frames)")
        << "bucket " << j;
  }
  EXPECT_TRUE(lines[7].starts_with("  verdict: ")) << lines[7];
  // Unregistered with the report: later frames change nothing.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  EXPECT_EQ(probe.buckets()[0].frames, painted);
  test::closeWindow(window);
}

}  // namespace
}  // namespace qv
