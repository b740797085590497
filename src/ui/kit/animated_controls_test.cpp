// The rules behind the animated controls, as plain functions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/kit/animated_controls.h"

namespace qv {
namespace {

TEST(PressScaleRule, ShrinksByTwiceTheDepthAcrossTheLongerSideWithinItsBounds) {
  struct Case {
    double width, height, depth, scale;
  } cases[] = {
      {200, 50, 4, 0.96},     // 8 / 200
      {100, 100, 5, 0.94},    // 0.1 clamped to 6 %
      {2000, 48, 4, 0.988},   // 0.004 raised to 1.2 %
      {50, 400, 4, 0.98},     // the longer side may be the height
      {0, 50, 4, 1.0},        // no size yet: no press
      {200, -1, 4, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(pressedScale(c.width, c.height, c.depth), c.scale, 1e-9) << c.width << "x" << c.height;
  }
}

TEST(RollingTextRule, DirectionFollowsTheNumbersAndUnreadableTextsRollUp) {
  struct Case {
    const char* from;
    const char* to;
    bool up;
  } cases[] = {
      {"99", "100", true},
      {"5", "4", false},
      {"1 234,50", "1 234,60", true},  // 1234.5 → 1234.6
      {"1 234,60", "1 234,50", false},
      {"1,234.50", "1,234.40", true},  // a surviving separator cannot be read
      {"abc", "abd", true},
      {"\u22123", "\u22125", false},   // minus sign: −3 → −5 goes down
      {"-3", "2", true},
      {"$10", "$10", true},            // equal: up
      {"", "7", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rollsUpward(c.from, c.to), c.up) << c.from << " -> " << c.to;
}

TEST(RollingTextRule, CellsPairFromTheRightAndOnlyChangedOnesMove) {
  const auto cells = rollingCells({"9", "9"}, {"1", "0", "0"}, true, 0.25);
  ASSERT_EQ(cells.size(), 3u);
  // "1" arrives from below into an empty cell.
  EXPECT_EQ(cells[0].previous, "");
  EXPECT_EQ(cells[0].next, "1");
  EXPECT_DOUBLE_EQ(cells[0].previousOpacity, 0);
  EXPECT_DOUBLE_EQ(cells[0].nextOpacity, 0.25);
  EXPECT_DOUBLE_EQ(cells[0].nextShift, 0.75);
  for (int i : {1, 2}) {
    EXPECT_EQ(cells[i].previous, "9");
    EXPECT_EQ(cells[i].next, "0");
    EXPECT_DOUBLE_EQ(cells[i].previousOpacity, 0.75);
    EXPECT_DOUBLE_EQ(cells[i].previousShift, -0.25);  // leaving upward
  }
  const auto down = rollingCells({"5"}, {"4"}, false, 0.5);
  EXPECT_DOUBLE_EQ(down[0].previousShift, 0.5);  // leaving downward
  EXPECT_DOUBLE_EQ(down[0].nextShift, -0.5);     // arriving from above
  const auto same = rollingCells({"1", "2"}, {"1", "3"}, true, 0.5);
  EXPECT_TRUE(same[0].still);
  EXPECT_FALSE(same[1].still);
}

TEST(TypingDotsRule, EachDotPeaksOneEighthOfTheCycleAfterTheOneBefore) {
  EXPECT_NEAR(typingDotLook(0, 0).opacity, 0.45, 1e-9);
  EXPECT_NEAR(typingDotLook(0, 0).raise, 0, 1e-9);
  const double peaks[] = {0.3, 0.425, 0.55};
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(typingDotLook(peaks[j], j).opacity, 1.0, 1e-6) << j;
    EXPECT_NEAR(typingDotLook(peaks[j], j).raise, 3.0, 1e-6) << j;
    EXPECT_LT(typingDotLook(peaks[j] - 0.05, j).raise, 3.0);
    EXPECT_LT(typingDotLook(peaks[j] + 0.05, j).raise, 3.0);
  }
  // The rest of the cycle after its fall: at the floor.
  EXPECT_NEAR(typingDotLook(0.8, 0).opacity, 0.45, 1e-9);
  EXPECT_NEAR(typingDotLook(0.05, 2).opacity, 0.45, 1e-9);  // (0.05 − 0.25) mod 1 = 0.8
}

}  // namespace
}  // namespace qv
