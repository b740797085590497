/*
 * Checks what the setter keeps, how durations follow it and which calls emit, with the
 * process-wide state reset around each test.
 */
#include "platform/anim/animation_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace qv::anim {
namespace {

using namespace std::chrono_literals;

class ScaleTest : public ::testing::Test {
 protected:
  // The scale outlives a test, so a value left behind would change the durations that later tests
  // see.
  void SetUp() override { resetAnimationScaleForTests(); }
  void TearDown() override { resetAnimationScaleForTests(); }
};

TEST_F(ScaleTest, DurationsFollowTheScaleAndZeroMeansNoMotion) {
  struct Case {
    double scale;
    double taken;  // what the setter keeps
    std::chrono::microseconds of280ms;
    bool reduced;
  };
  const Case cases[] = {
      {1.0, 1.0, 280ms, false},
      {2.0, 2.0, 560ms, false},
      {0.5, 0.5, 140ms, false},
      {0.0, 0.0, 0ms, true},
      // Values no clock can run at are taken as the normal pace.
      {-1.0, 1.0, 280ms, false},
      {std::numeric_limits<double>::quiet_NaN(), 1.0, 280ms, false},
      {std::numeric_limits<double>::infinity(), 1.0, 280ms, false},
  };
  for (const auto& c : cases) {
    setAnimationScale(c.scale);
    EXPECT_EQ(animationScale(), c.taken) << c.scale;
    EXPECT_EQ(scaledDuration(280ms), c.of280ms) << c.scale;
    EXPECT_EQ(motionReduced(), c.reduced) << c.scale;
  }
}

TEST_F(ScaleTest, TellsEveryChangeOnceAndTheResetToo) {
  std::vector<double> heard;
  sigc::connection connection = signalAnimationScaleChanged().connect([&](double s) { heard.push_back(s); });
  setAnimationScale(0.0);
  // Equal to the stored value, so the setter returns before emitting and `heard` gets no second 0.
  setAnimationScale(0.0);
  setAnimationScale(1.5);
  resetAnimationScaleForTests();
  // The signal outlives this test while the handler refers to the local `heard`; left connected,
  // it would write to a dead vector at a later change.
  connection.disconnect();
  EXPECT_EQ(heard, (std::vector<double>{0.0, 1.5, 1.0}));
}

}  // namespace
}  // namespace qv::anim
