/*
 * Checks the kit's motion constants, dialog and page transforms, palettes, text markup, tab
 * indicator and box overlap. The tests call value functions with fixed inputs and compare the
 * results, so they share no state and can run in any order. Near comparisons allow for
 * floating-point rounding, while exact ones pin end points and whole-pixel results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ui/kit/app_palette.h"
#include "ui/kit/frames.h"
#include "ui/kit/motion.h"
#include "ui/kit/tab_bar.h"

namespace qv {
namespace {

// The spring is held by reference, which works because the tokens are process-wide constants that
// outlive the table.
struct SpringRow {
  const char* name;
  const anim::SpringDescription& spring;
  double seconds;
  double bounce;
};

// Samples a run from 0 to 1 every millisecond for three seconds and returns the highest position,
// so a result above 1 means the spring overshot.
double peak(const anim::SpringDescription& spring) {
  anim::SpringSimulation sim(spring, 0.0, 1.0);
  double top = 0.0;
  for (double t = 0.0; t < 3.0; t += 0.001) top = std::max(top, sim.x(t));
  return top;
}

TEST(MotionTokens, SpringsFollowTheirDurationAndBounce) {
  const SpringRow rows[] = {
      {"quick", MotionTokens::springQuick(), 0.200, 0.0},
      {"smooth", MotionTokens::springSmooth(), 0.380, 0.0},
      {"bouncy", MotionTokens::springBouncy(), 0.420, 0.18},
      {"playful", MotionTokens::springPlayful(), 0.520, 0.4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The factor is 4π², so k is (2π / duration)² for a mass of 1. For 0.200 s that gives about
    // 987.
    const double k = 39.47841760435743 / (row.seconds * row.seconds);
    EXPECT_DOUBLE_EQ(row.spring.mass, 1.0);
    EXPECT_NEAR(row.spring.stiffness, k, 1e-9 * k);
    EXPECT_NEAR(row.spring.dampingRatio(), 1.0 - row.bounce, 1e-12);
    // Damping is the ratio times the critical value 2√k. The playful spring has √k of about 12.08
    // and a ratio of 0.6, which gives about 14.5.
    EXPECT_NEAR(row.spring.damping, 2.0 * (1.0 - row.bounce) * std::sqrt(k), 1e-9);
    // Only the bouncy springs pass their target.
    if (row.bounce > 0) {
      EXPECT_GT(peak(row.spring), 1.001);
    } else {
      // At a damping ratio of 1 the spring approaches its target from below, so the margin covers
      // rounding alone.
      EXPECT_LE(peak(row.spring), 1.0 + 1e-9);
    }
  }
}

TEST(MotionTokens, SheetOpensAlongTheSettledSpringAndClosesOnItsCubic) {
  EXPECT_EQ(MotionTokens::sheetSettleTime(), std::chrono::milliseconds(775));
  const auto& style = MotionTokens::sheetStyle();
  EXPECT_EQ(style.forwardDuration, std::chrono::milliseconds(775));
  EXPECT_EQ(style.reverseDuration, std::chrono::milliseconds(240));
  // The curve has to meet both ends exactly, or the sheet would start or come to rest slightly off
  // its place.
  EXPECT_DOUBLE_EQ(style.forwardCurve.transform(0.0), 0.0);
  EXPECT_DOUBLE_EQ(style.forwardCurve.transform(1.0), 1.0);
  // The extra parentheses keep the preprocessor from splitting the braced control points into
  // separate macro arguments.
  EXPECT_DOUBLE_EQ(style.reverseCurve.transform(0.5), (anim::Cubic{0.215, 0.61, 0.355, 1.0}.transform(0.5)));
}

TEST(MotionTokens, CurvesAreTheKitsControlPoints) {
  EXPECT_EQ(MotionTokens::enterScale, (anim::Cubic{0.05, 0.7, 0.1, 1.0}));
  EXPECT_EQ(MotionTokens::pageFade, (anim::Cubic{0.0, 0.0, 0.58, 1.0}));
  EXPECT_EQ(MotionTokens::sheetClose, (anim::Cubic{0.215, 0.61, 0.355, 1.0}));
  EXPECT_EQ(MotionTokens::toastFadeOut, (anim::Cubic{0.3, 0.0, 0.8, 0.15}));
}

TEST(DialogScale, OpensFromAboveItsSizeAndClosesBelowIt) {
  EXPECT_DOUBLE_EQ(dialogScaleValue(0.0, false), 1.08);
  EXPECT_DOUBLE_EQ(dialogScaleValue(1.0, false), 1.0);
  EXPECT_DOUBLE_EQ(dialogScaleValue(1.0, true), 1.0);
  EXPECT_DOUBLE_EQ(dialogScaleValue(0.0, true), 0.96);
  // Closing is linear: 0.96 + 0.04 × 0.5 = 0.98.
  EXPECT_DOUBLE_EQ(dialogScaleValue(0.5, true), 0.98);
  // The sweep covers the values between the end points: opening may not dip below full size, and
  // closing may not rise above it.
  for (double a = 0.0; a <= 1.0; a += 0.01) {
    EXPECT_GE(dialogScaleValue(a, false), 1.0 - 1e-12) << a;
    EXPECT_LE(dialogScaleValue(a, true), 1.0 + 1e-12) << a;
  }
}

// The rows also fix the precedence: reduced motion wins over everything, then television turns
// android from mobile to desktop.
TEST(PageTransitions, ChosenByPlatformTelevisionAndReducedMotion) {
  struct Row {
    TargetPlatform platform;
    bool tv;
    bool reduce;
    PageTransitionKind want;
  } rows[] = {
      {TargetPlatform::linuxDesktop, false, false, PageTransitionKind::desktop},
      {TargetPlatform::windows, false, false, PageTransitionKind::desktop},
      {TargetPlatform::fuchsia, false, false, PageTransitionKind::desktop},
      {TargetPlatform::android, false, false, PageTransitionKind::mobile},
      {TargetPlatform::ios, false, false, PageTransitionKind::mobile},
      {TargetPlatform::android, true, false, PageTransitionKind::desktop},
      {TargetPlatform::linuxDesktop, false, true, PageTransitionKind::still},
      {TargetPlatform::android, true, true, PageTransitionKind::still},
  };
  for (const auto& r : rows) EXPECT_EQ(pageTransitionFor(r.platform, r.tv, r.reduce), r.want) << toString(r.want);
}

TEST(PageTransitions, DesktopFadesByTheFirstSixtyPercentAndScalesInFromNinetyFive) {
  const auto start = pageTransform(PageTransitionKind::desktop, 0.0, 0.0, false);
  EXPECT_DOUBLE_EQ(start.opacity, 0.0);
  EXPECT_DOUBLE_EQ(start.enteringScale, 0.95);
  EXPECT_DOUBLE_EQ(start.coveredScale, 1.0);
  // The fade is finished at 0.6 of the route animation, while at 0.3 it must still be under way.
  EXPECT_DOUBLE_EQ(pageTransform(PageTransitionKind::desktop, 0.6, 0.0, false).opacity, 1.0);
  EXPECT_LT(pageTransform(PageTransitionKind::desktop, 0.3, 0.0, false).opacity, 1.0);
  // A fully covered page has grown to 103 %, so the page beneath appears to move towards the
  // viewer.
  EXPECT_DOUBLE_EQ(pageTransform(PageTransitionKind::desktop, 1.0, 1.0, false).coveredScale, 1.03);
  // With reduced motion and for the still transition a page is shown as it is.
  EXPECT_EQ(pageTransform(PageTransitionKind::desktop, 0.2, 0.7, true), PageTransform{});
  EXPECT_EQ(pageTransform(PageTransitionKind::still, 0.2, 0.7, false), PageTransform{});
  // The mobile transition keeps its fade under reduced motion but drops movement: even a covered
  // value of 0.9 leaves scale and shift at rest.
  const auto mobileReduced = pageTransform(PageTransitionKind::mobile, 0.5, 0.9, true);
  EXPECT_DOUBLE_EQ(mobileReduced.opacity, MotionTokens::pageFade.transform(0.5));
  EXPECT_DOUBLE_EQ(mobileReduced.coveredScale, 1.0);
  EXPECT_DOUBLE_EQ(mobileReduced.shiftX, 0.0);
}

TEST(AppPalette, InverseRolesMirrorThePageAndOnlyTheTintsAreTranslucent) {
  const auto& light = AppPalette::light();
  const auto& dark = AppPalette::dark();
  EXPECT_EQ(light.inverseFill, light.textPrimary);
  EXPECT_EQ(dark.inverseFill, dark.textPrimary);
  // Text on an inverse fill takes the other palette's text colour, which ties the two palettes
  // together: changing textPrimary in one means changing onInverse in the other.
  EXPECT_EQ(light.onInverse, dark.textPrimary);
  EXPECT_EQ(dark.onInverse, light.textPrimary);
  EXPECT_FALSE(light.isDark());
  EXPECT_TRUE(dark.isDark());
  for (const auto* p : {&light, &dark}) {
    EXPECT_FALSE(p->border.isOpaque());
    EXPECT_FALSE(p->borderStrong.isOpaque());
    EXPECT_FALSE(p->overlay.isOpaque());
    for (Argb c : {p->background, p->surface, p->textPrimary, p->success, p->danger, p->skeletonHighlight})
      EXPECT_TRUE(c.isOpaque()) << c.toString();
  }
}

// The half-way example rounds up in each channel: alpha 0x14 and 0xFF are 20 and 255, whose mean
// 137.5 becomes 138 (0x8A), and 255 with 0 gives 127.5, which becomes 128 (0x80).
TEST(AppPalette, LerpIsChannelWiseWithAlpha) {
  const auto& light = AppPalette::light();
  const auto& dark = AppPalette::dark();
  EXPECT_EQ(lerpPalette(light, dark, 0.0), light);
  EXPECT_EQ(lerpPalette(light, dark, 1.0), dark);
  // With no second palette the first comes back unchanged, whatever the position.
  EXPECT_EQ(lerpPalette(light, std::nullopt, 0.7), light);
  // A translucent border and an opaque colour meet half-way in alpha too.
  EXPECT_EQ(lerpArgb(Argb{0x14FFFFFF}, Argb{0xFF000000}, 0.5), Argb{0x8A808080});
  const AppPalette mid = lerpPalette(light, dark, 0.5);
  EXPECT_EQ(mid.background, lerpArgb(light.background, dark.background, 0.5));
  EXPECT_EQ(mid.border, Argb{0x14858688});
}

TEST(AppPalette, CssCarriesThePaletteColours) {
  const std::string css = paletteCss(AppPalette::light());
  EXPECT_NE(css.find(AppPalette::light().background.css()), std::string::npos);
  EXPECT_NE(css.find(".qv-toast"), std::string::npos);
  // Alpha is written as a fraction with four decimals: 138 / 255 = 0.5412.
  EXPECT_EQ(Argb{0x8A000000}.css(), "rgba(0,0,0,0.5412)");
}

TEST(MonoTextStyle, MarkupEscapesTheText) {
  MonoTextStyle style{"JetBrains Mono", 11.5, 600, 0.0, Argb{0xFF0B0C0F}, 1.1};
  const std::string m = style.markup("a<b & c");
  EXPECT_NE(m.find("a&lt;b &amp; c"), std::string::npos);
  EXPECT_NE(m.find("weight=\"600\""), std::string::npos);
  EXPECT_NE(m.find("#0B0C0F"), std::string::npos);
}

// The bar is 400 px wide with four tabs, so a resting indicator is 100 px. A speed of 2 adds 6 %,
// and the extra 6 px are shared by both sides, which moves the left edge from 150 to 147.
TEST(SegmentIndicator, StretchesWithSpeedUpToTwentyTwoPercentAndStaysInside) {
  const double W = 400, H = 50;
  const int n = 4;
  EXPECT_EQ(segmentIndicatorBox(W, H, n, 1.0, 0.0), (IndicatorBox{100, 100, 50}));
  EXPECT_EQ(segmentIndicatorBox(W, H, n, 1.5, 2.0), (IndicatorBox{150 - 3, 106, 50}));
  // Very fast: capped at 22 %.
  EXPECT_EQ(segmentIndicatorBox(W, H, n, 1.0, 100.0), (IndicatorBox{89, 122, 50}));
  // At the ends the stretch is cut by the bar's edges.
  EXPECT_EQ(segmentIndicatorBox(W, H, n, 0.0, -100.0), (IndicatorBox{0, 111, 50}));
  // Uncut, the box would run from 289 to 411. The bar ends at 400, which leaves a width of 111.
  EXPECT_EQ(segmentIndicatorBox(W, H, n, 3.0, 100.0), (IndicatorBox{289, 111, 50}));
  // Overshooting springs never push it out of the bar.
  const auto past = segmentIndicatorBox(W, H, n, 3.4, 5.0);
  // At position 3.4 even an unstretched box would run from 340 to 440, so the right side must be
  // cut without the width turning negative.
  EXPECT_LE(past.left + past.width, W);
  EXPECT_GE(past.width, 0.0);
}

TEST(ViewportOverlap, TouchingIsNotOverlapping) {
  const ViewBox view{0, 0, 100, 100};
  EXPECT_TRUE(boxesOverlap({10, 10, 20, 20}, view));
  // This box reaches 10 px into the view across and 1 px down, which is enough to count.
  EXPECT_TRUE(boxesOverlap({-10, 99, 20, 20}, view));
  // The box starts at 100, exactly where the view ends, so they share an edge but no area.
  EXPECT_FALSE(boxesOverlap({0, 100, 50, 30}, view));
  EXPECT_FALSE(boxesOverlap({0, -30, 50, 30}, view));
  EXPECT_FALSE(boxesOverlap({100, 0, 10, 10}, view));
  EXPECT_FALSE(boxesOverlap({-10, 0, 10, 10}, view));
}

}  // namespace
}  // namespace qv
