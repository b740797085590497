/*
 * Steps the controller by hand through a manual ticker and checks values, velocities and the order
 * of statuses against worked times. Each test keeps a plain pointer to the ticker before handing
 * ownership to the controller, so that pointer is good only while the controller lives. A frame
 * takes the time since the previous one, and the first frame after a start passes zero. The
 * animation scale is shared state, which the fixture resets before and after each test.
 */
#include "platform/anim/animation_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/anim/animation_scale.h"
#include "platform/anim/manual_ticker_testing.h"
#include "platform/anim/spring.h"

namespace qv::anim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAnimationScaleForTests(); }
  void TearDown() override { resetAnimationScaleForTests(); }

};

TEST_F(ControllerTest, ForwardAndReverseRunTheirDurationsAndReportEveryStatus) {
  auto ticker = std::make_unique<ManualTicker>();
  auto* frames = ticker.get();
  AnimationController c(std::move(ticker), {.duration = 200ms, .reverseDuration = 100ms});
  std::vector<std::string> statuses;
  c.signalStatusChanged().connect([&](AnimationStatus s) { statuses.push_back(toString(s)); });

  c.forward();
  EXPECT_TRUE(c.isAnimating());
  frames->frame(0us);
  frames->frame(50ms);
  // 50 of 200 ms along a straight tween from 0 to 1.
  EXPECT_NEAR(c.value(), 0.25, 1e-9);
  EXPECT_NEAR(c.velocity(), 5.0, 1e-6);  // one range per 200 ms
  // 50 + 150 ms reaches the full 200 ms, so the run ends on this frame.
  frames->frame(150ms);
  EXPECT_EQ(c.value(), 1.0);
  EXPECT_FALSE(c.isAnimating());

  c.reverse();
  frames->frame(0us);
  frames->frame(50ms);
  // The reverse run has its own 100 ms, so 50 ms is already halfway down.
  EXPECT_NEAR(c.value(), 0.5, 1e-9);
  frames->frame(50ms);
  EXPECT_EQ(c.value(), 0.0);
  EXPECT_THAT(statuses, ElementsAre("forward", "completed", "reverse", "dismissed"));
}

TEST_F(ControllerTest, ARunFromMidwayTakesItsShareOfTheDuration) {
  auto ticker = std::make_unique<ManualTicker>();
  auto* frames = ticker.get();
  // From 1.0 the remaining distance is half the range, so the run takes 200 of the 400 ms and 100
  // ms brings it to 1.5.
  AnimationController c(std::move(ticker), {.duration = 400ms, .lowerBound = 0.0, .upperBound = 2.0, .value = 1.0});
  c.forward();
  frames->frame(0us);
  frames->frame(100ms);
  EXPECT_NEAR(c.value(), 1.5, 1e-9);
  frames->frame(100ms);
  EXPECT_EQ(c.value(), 2.0);
  EXPECT_EQ(c.status(), AnimationStatus::completed);

  // The 100 ms passed in are not cut to the distance, which is 1.5 of 2. The value falls from 2.0,
  // so the eased share of 1.5 is subtracted.
  c.animateTo(0.5, 100ms, curves::easeOut);
  frames->frame(0us);
  frames->frame(50ms);
  EXPECT_NEAR(c.value(), 2.0 - 1.5 * curves::easeOut.transform(0.5), 1e-9);
  // At 110 ms the run is past its end, and the value must still be exactly 0.5.
  frames->frame(60ms);
  EXPECT_EQ(c.value(), 0.5);
  EXPECT_EQ(c.status(), AnimationStatus::completed);  // animateTo runs "forward" in status
}

TEST_F(ControllerTest, ScaleStretchesTimeAndZeroJumpsToTheEnd) {
  auto ticker = std::make_unique<ManualTicker>();
  auto* frames = ticker.get();
  AnimationController c(std::move(ticker), {.duration = 100ms});
  std::vector<std::string> statuses;
  c.signalStatusChanged().connect([&](AnimationStatus s) { statuses.push_back(toString(s)); });

  // Set before forward(), as a run keeps the scale it started with. The 100 ms run now lasts 200
  // ms, so 100 ms is halfway.
  setAnimationScale(2.0);
  c.forward();
  frames->frame(0us);
  frames->frame(100ms);
  EXPECT_NEAR(c.value(), 0.5, 1e-9);

  // Motion reduced mid-run: the run lands on its end at once.
  setAnimationScale(0.0);
  EXPECT_EQ(c.value(), 1.0);
  EXPECT_EQ(c.status(), AnimationStatus::completed);
  EXPECT_FALSE(c.isAnimating());

  // While reduced, a run never starts ticking.
  c.reverse();
  EXPECT_EQ(c.value(), 0.0);
  EXPECT_FALSE(frames->isActive());
  EXPECT_FALSE(c.isAnimating());
  // A spring also jumps to its final value at scale 0, without a frame.
  c.animateWith(std::make_unique<SpringSimulation>(SpringDescription::withDurationAndBounce(400ms, 0.4), 0.0, 1.0));
  EXPECT_EQ(c.value(), 1.0);
  // Runs that jump still report their start before their end, so listeners see complete pairs.
  EXPECT_THAT(statuses, ElementsAre("forward", "completed", "reverse", "dismissed", "forward", "completed"));
}

TEST_F(ControllerTest, SpringRunsKeepTheirVelocityAndLandExactlyOnTarget) {
  auto ticker = std::make_unique<ManualTicker>();
  auto* frames = ticker.get();
  AnimationController c(std::move(ticker), {.duration = 300ms});
  const auto spring = SpringDescription::withDurationAndBounce(420ms, 0.18);
  c.animateWith(std::make_unique<SpringSimulation>(spring, c.value(), 1.0, 0.0));
  frames->frame(0us);
  frames->frame(60ms);
  // Read while the spring runs, since velocity() gives 0 at rest.
  const double moving = c.velocity();
  EXPECT_GT(moving, 0.0);

  // A new spring from here with the current velocity carries on smoothly (no stop).
  c.animateWith(std::make_unique<SpringSimulation>(spring, c.value(), 1.0, c.velocity()));
  // start() sets the velocity back to 0, but the argument above was read before that call. The new
  // run counts its time from this frame.
  frames->frame(0us);
  frames->frame(16ms);
  EXPECT_GT(c.velocity(), 0.0);
  bool overshot = false;
  // The bound of 200 frames, 3.2 seconds of animation time, keeps a spring that never settles from
  // hanging the test.
  for (int i = 0; i < 200 && c.isAnimating(); ++i) {
    frames->frame(16ms);
    overshot = overshot || c.value() >= 1.0;
  }
  EXPECT_TRUE(overshot);  // clamped at the bound, but it got there before settling
  EXPECT_FALSE(c.isAnimating());
  EXPECT_EQ(c.value(), 1.0);
  EXPECT_EQ(c.velocity(), 0.0);
  EXPECT_EQ(c.status(), AnimationStatus::completed);
}

TEST_F(ControllerTest, SetValueStopsAndClampsAndAHandlerMayDestroyTheController) {
  auto ticker = std::make_unique<ManualTicker>();
  auto* frames = ticker.get();
  auto c = std::make_unique<AnimationController>(std::move(ticker), AnimationController::Options{.duration = 100ms});
  c->forward();
  frames->frame(0us);
  // 7.0 is clamped to the upper bound, which makes the status completed.
  c->setValue(7.0);
  EXPECT_EQ(c->value(), 1.0);
  EXPECT_EQ(c->status(), AnimationStatus::completed);
  EXPECT_FALSE(c->isAnimating());
  // Between the bounds there is no status for rest, so forward is reported with nothing running.
  c->setValue(0.4);
  EXPECT_EQ(c->status(), AnimationStatus::forward);

  // Connected only now, because the jump to 1.0 above would already have destroyed the controller.
  c->signalValueChanged().connect([&] {
    if (c->value() > 0.5) c.reset();
  });
  // From 0.4 the run takes 60 of the 100 ms, so the 90 ms frame ends it. The handler fires inside
  // finishRun(), which must then return without setting the status. The ticker dies with the
  // controller, so the frames pointer is not to be used after that.
  c->forward();
  frames->frame(0us);
  frames->frame(90ms);  // crosses 0.5: the handler destroys the controller mid-frame
  EXPECT_EQ(c, nullptr);
}

}  // namespace
}  // namespace qv::anim
