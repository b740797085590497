/*
 * Pins the easing curves to tabulated values and to properties that must hold whichever
 * root-finding path the solver takes. The table covers the named curves at five times, while the
 * other tests sweep symmetry and monotonicity and probe clamping, hashing and intervals. Progress
 * is compared exactly where the code returns a constant or passes its input through; solved values
 * get a tolerance.
 */
#include "platform/anim/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv::anim {
namespace {

struct CurvePoints {
  std::string name;
  Cubic curve;
  // Progress at t = 0.1, 0.25, 0.5, 0.75, 0.9, solved independently by bisection.
  std::vector<double> expected;
};

class CubicTable : public testing::TestWithParam<CurvePoints> {};

TEST_P(CubicTable, HitsKnownPoints) {
  const auto& p = GetParam();
  // These times pair by index with `expected`, so each row needs five values in this order; a
  // shorter one would be read past its end.
  const double ts[] = {0.1, 0.25, 0.5, 0.75, 0.9};
  for (std::size_t i = 0; i < 5; ++i) {
    // The table is rounded to six decimals, which alone can put an entry 5e-7 off.
    EXPECT_NEAR(p.curve.transform(ts[i]), p.expected[i], 2e-6) << p.name << " at " << ts[i];
  }
  EXPECT_EQ(p.curve.transform(0.0), 0.0);
  EXPECT_EQ(p.curve.transform(1.0), 1.0);
}

// Row names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Standard, CubicTable,
    testing::Values(CurvePoints{"ease", curves::ease, {0.094796, 0.408511, 0.802403, 0.960459, 0.994316}},
                    CurvePoints{"easeIn", curves::easeIn, {0.017027, 0.093465, 0.315357, 0.621862, 0.839428}},
                    CurvePoints{"easeOut", curves::easeOut, {0.160572, 0.378138, 0.684643, 0.906535, 0.982973}},
                    CurvePoints{"easeInOut", curves::easeInOut, {0.019722, 0.129162, 0.5, 0.870838, 0.980278}},
                    CurvePoints{"easeOutCubic", curves::easeOutCubic, {0.275687, 0.6003, 0.875094, 0.976024, 0.996627}},
                    CurvePoints{"emphasizedDecelerate",
                                curves::emphasizedDecelerate,
                                {0.621384, 0.83153, 0.950247, 0.990511, 0.998666}},
                    CurvePoints{"emphasizedAccelerate",
                                curves::emphasizedAccelerate,
                                {0.005538, 0.035343, 0.153998, 0.405586, 0.683301}},
                    CurvePoints{"linear", curves::linear, {0.1, 0.25, 0.5, 0.75, 0.9}}),
    [](const auto& info) { return info.param.name; });

TEST(Cubic, EaseInAndEaseOutMirrorEachOther) {
  for (int i = 0; i <= 100; ++i) {
    const double t = i / 100.0;
    // Turning easeIn half a turn about (0.5, 0.5) gives easeOut's control points: at t = 0.75 the
    // table has 0.906535, which is 1 − 0.093465.
    EXPECT_NEAR(curves::easeOut.transform(t), 1.0 - curves::easeIn.transform(1.0 - t), 1e-9) << t;
  }
}

TEST(Cubic, IsMonotonicEvenWithFlatStretches) {
  // x1 = x2 = 0 and x1 = x2 = 1 make x(u) flat at one end, where Newton's method stalls.
  for (const Cubic c : {Cubic{0.0, 0.5, 0.0, 1.0}, Cubic{1.0, 0.0, 1.0, 0.5}, curves::emphasizedDecelerate}) {
    double previous = 0.0;
    for (int i = 1; i <= 1000; ++i) {
      const double y = c.transform(i / 1000.0);
      // Neighbouring samples are solved separately, so a tiny backward step from rounding is
      // allowed.
      EXPECT_GE(y, previous - 1e-12) << c.toString() << " at " << i;
      previous = y;
    }
  }
}

TEST(Cubic, ClampsTimeOutsideTheUnitRange) {
  EXPECT_EQ(curves::ease.transform(-0.5), 0.0);
  EXPECT_EQ(curves::ease.transform(1.5), 1.0);
  EXPECT_EQ(curves::ease.transform(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(Cubic, PrintsAndHashesItsFields) {
  EXPECT_EQ(curves::easeOut.toString(), "Cubic(x1: 0, y1: 0, x2: 0.58, y2: 1)");
  EXPECT_EQ(std::hash<Cubic>{}(curves::easeOut), std::hash<Cubic>{}(Cubic{0.0, 0.0, 0.58, 1.0}));
  EXPECT_NE(std::hash<Cubic>{}(curves::easeOut), std::hash<Cubic>{}(curves::easeIn));
}

TEST(Curve, IntervalRunsItsCurveInsideTheStretchOnly) {
  const Curve fade = intervalCurve(0.0, 0.6, curves::easeOut);
  EXPECT_EQ(fade.transform(0.0), 0.0);
  // 0.3 is halfway through 0…0.6, so the inner curve is asked for (0.3 − 0) / 0.6 = 0.5.
  EXPECT_NEAR(fade.transform(0.3), curves::easeOut.transform(0.5), 1e-12);
  EXPECT_EQ(fade.transform(0.6), 1.0);
  EXPECT_EQ(fade.transform(0.9), 1.0);
  const Curve late = intervalCurve(0.5, 1.0);
  EXPECT_EQ(late.transform(0.25), 0.0);
  // No curve was given, so the empty default passes (0.75 − 0.5) / 0.5 = 0.5 through unchanged.
  EXPECT_NEAR(late.transform(0.75), 0.5, 1e-12);
}

TEST(Curve, EmptyIsLinearAndClamps) {
  const Curve c;
  EXPECT_EQ(c.transform(0.25), 0.25);
  EXPECT_EQ(c.transform(2.0), 1.0);
  EXPECT_EQ(c.transform(-1.0), 0.0);
}

}  // namespace
}  // namespace qv::anim
