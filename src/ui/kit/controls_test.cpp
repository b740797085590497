// The pure rules of the small controls: the counter's text, the elapsed clock and the info
// panel's width limit.

#include <gtest/gtest.h>

#include <chrono>

#include "ui/kit/badges.h"
#include "ui/kit/value_controls.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(CounterBadgeText, ShowsTheCountUpTo99ThenCapsIt) {
  const struct {
    long long count;
    const char* text;
  } rows[] = {{0, "0"}, {7, "7"}, {99, "99"}, {100, "99+"}, {2500, "99+"}};
  for (const auto& r : rows) EXPECT_EQ(counterBadgeText(r.count), r.text) << r.count;
}

TEST(FormatElapsedClock, ZeroPaddedNeverNegativeAndHoursUncapped) {
  const struct {
    std::chrono::nanoseconds d;
    const char* text;
  } rows[] = {
      {-5s, "00:00:00"},           {0s, "00:00:00"},
      {59min + 59s, "00:59:59"},   {60min, "01:00:00"},
      {3725s, "01:02:05"},         {100h + 5s, "100:00:05"},
      {1999ms, "00:00:01"},  // whole seconds only
  };
  for (const auto& r : rows) EXPECT_EQ(formatElapsedClock(r.d), r.text) << r.d.count();
}

TEST(InfoTooltipWidth, AtMost300AndNeverWiderThanTheScreenLess32) {
  EXPECT_EQ(InfoTooltip::panelWidthFor(480), 300);
  EXPECT_EQ(InfoTooltip::panelWidthFor(320), 288);
  EXPECT_EQ(InfoTooltip::panelWidthFor(20), 0);
}

}  // namespace
}  // namespace qv
