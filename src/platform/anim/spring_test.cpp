/*
 * Compares the closed-form spring with figures reached another way: ratios worked out from the
 * bounce, tabulated settle times, and slopes measured from positions. Each table row drives both
 * the settling check and the overshoot check, the latter through a sampled peak. The other tests
 * cover release conditions in all three damping regimes, the curve's mapping, printing and
 * hashing.
 */
#include "platform/anim/spring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace qv::anim {
namespace {

using namespace std::chrono_literals;

// Samples the motion every 0.1 ms, so a top that falls between two samples comes out slightly low.
double peak(const SpringDescription& spring, double seconds = 5.0) {
  const SpringSimulation sim(spring, 0.0, 1.0);
  double best = 0.0;
  for (int i = 0; i <= static_cast<int>(seconds * 10000); ++i) best = std::max(best, sim.x(i / 10000.0));
  return best;
}

TEST(SpringDescription, FromDurationAndBounce) {
  const auto still = SpringDescription::withDurationAndBounce(400ms, 0.0);
  EXPECT_DOUBLE_EQ(still.mass, 1.0);
  // The period enters squared, and 0.4 s squared is 0.16.
  EXPECT_NEAR(still.stiffness, 39.47841760435743 / 0.16, 1e-9);
  EXPECT_NEAR(still.dampingRatio(), 1.0, 1e-12);
  EXPECT_NEAR(still.damping, 2.0 * std::sqrt(still.stiffness), 1e-9);

  // A positive bounce is taken straight off the ratio: 1 − 0.18 = 0.82.
  EXPECT_NEAR(SpringDescription::withDurationAndBounce(420ms, 0.18).dampingRatio(), 0.82, 1e-12);
  EXPECT_NEAR(SpringDescription::withDurationAndBounce(520ms, 0.4).dampingRatio(), 0.6, 1e-12);
  // A negative bounce overdamps: ratio 1 / (1 + b).
  EXPECT_NEAR(SpringDescription::withDurationAndBounce(300ms, -0.5).dampingRatio(), 2.0, 1e-12);
}

struct SettleCase {
  std::string name;
  std::chrono::milliseconds duration;
  double bounce;
  std::chrono::milliseconds settle;  // first millisecond within 0.001 of rest
  bool overshoots;
};

class SpringTable : public testing::TestWithParam<SettleCase> {};

TEST_P(SpringTable, SettlesAndOvershootsOnlyWhenBouncy) {
  const auto& c = GetParam();
  const auto spring = SpringDescription::withDurationAndBounce(c.duration, c.bounce);
  // Exact equality works because the default search moves in 1 ms steps and the result is rounded
  // to whole microseconds.
  EXPECT_EQ(settleTime(spring), std::chrono::microseconds(c.settle));
  const double top = peak(spring);
  if (c.overshoots) {
    // An underdamped spring released at rest peaks at 1 + e^(−πζ/√(1 − ζ²)), with ζ the damping
    // ratio: about 1.011 at 0.82 and 1.095 at 0.6, both clear of this bound.
    EXPECT_GT(top, 1.001);
  } else {
    // Without bounce the position comes up to 1 from below, so only rounding may lift it higher.
    EXPECT_LE(top, 1.0 + 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Springs, SpringTable,
                         testing::Values(SettleCase{"sheet", 400ms, 0.0, 775ms, false},
                                         SettleCase{"quick", 200ms, 0.0, 412ms, false},
                                         SettleCase{"smooth", 380ms, 0.0, 739ms, false},
                                         SettleCase{"bouncy", 420ms, 0.18, 708ms, true},
                                         SettleCase{"playful", 520ms, 0.4, 968ms, true},
                                         SettleCase{"overdamped", 300ms, -0.5, 1552ms, false}),
                         [](const auto& info) { return info.param.name; });

TEST(SpringSimulation, StartsWhereAndHowItWasReleased) {
  // One spring of each kind: critically, over- and underdamped.
  for (const auto& spring : {SpringDescription::withDurationAndBounce(400ms),
                             SpringDescription::withDurationAndBounce(400ms, -0.5),
                             SpringDescription::withDurationAndBounce(400ms, 0.4)}) {
    // A start away from 0 and a nonzero velocity let a mistake in either release condition show at
    // t = 0.
    const SpringSimulation sim(spring, 0.25, 1.0, 0.7);
    EXPECT_NEAR(sim.x(0.0), 0.25, 1e-12) << spring.toString();
    EXPECT_NEAR(sim.dx(0.0), 0.7, 1e-9) << spring.toString();
    // Both the distance of 0.75 and the speed of 0.7 are far above the default tolerance of 0.001.
    EXPECT_FALSE(sim.isDone(0.0));
    EXPECT_TRUE(sim.isDone(5.0));
    EXPECT_NEAR(sim.x(5.0), 1.0, 1e-3);
    // dx is the derivative of x.
    for (double t : {0.05, 0.2, 0.5}) {
      // A central difference over 2 µs checks the separately written velocity formula of each
      // regime against its position formula.
      EXPECT_NEAR(sim.dx(t), (sim.x(t + 1e-6) - sim.x(t - 1e-6)) / 2e-6, 1e-4) << spring.toString() << " at " << t;
    }
    EXPECT_EQ(sim.finalValue(), 1.0);
  }
}

TEST(SpringSimulation, ARunningStartCarriesThePreviousVelocity) {
  const auto spring = SpringDescription::withDurationAndBounce(400ms);
  const SpringSimulation resting(spring, 0.0, 1.0, 0.0);
  const SpringSimulation moving(spring, 0.0, 1.0, 5.0);
  // Both springs share start, target and description, so the lead at 50 ms can come only from the
  // release velocity.
  EXPECT_GT(moving.x(0.05), resting.x(0.05));
}

TEST(SpringCurve, MapsProgressOverTheSettleTime) {
  const auto spring = SpringDescription::withDurationAndBounce(400ms);
  const Curve curve = springCurve(spring);
  const SpringSimulation sim(spring, 0.0, 1.0);
  EXPECT_EQ(curve.transform(0.0), 0.0);
  EXPECT_EQ(curve.transform(1.0), 1.0);
  // This spring settles in 775 ms, so half the progress is 0.5 · 0.775 = 0.3875 s.
  EXPECT_NEAR(curve.transform(0.5), sim.x(0.3875), 1e-12);
}

TEST(SpringDescription, PrintsAndHashesItsFields) {
  const SpringDescription s{1.0, 100.0, 20.0};
  EXPECT_EQ(s.toString(), "SpringDescription(mass: 1, stiffness: 100, damping: 20)");
  EXPECT_EQ(std::hash<SpringDescription>{}(s), std::hash<SpringDescription>{}(SpringDescription{1.0, 100.0, 20.0}));
  // Only the damping differs, so this fails if the last field does not reach the hash.
  EXPECT_NE(std::hash<SpringDescription>{}(s), std::hash<SpringDescription>{}(SpringDescription{1.0, 100.0, 21.0}));
}

}  // namespace
}  // namespace qv::anim
