/*
 * Drives the resend countdown and the link-time text on a hand-advanced TestClock, so seconds pass
 * without waiting. A Recorder listens to the countdown and keeps each announced value, so the
 * tests check both the value and who was told. Start, restart, stop and dispose are each followed
 * by more clock time, which would expose a timer still running.
 */
#include "auth/controls/countdowns.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/async/test_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  ResendCountdown& countdown;
  std::vector<int> heard;
  // Declared last: the listener fills heard, so heard must exist before it and be destroyed after
  // it. The lambda holds this, so a Recorder has to stay where it was built.
  async::Subscription sub = countdown.addListener([this] { heard.push_back(countdown.value()); });
};

TEST(ResendCountdown, CountsDownOnceASecondAndStops) {
  async::TestClock clock;
  ResendCountdown countdown(clock);
  Recorder r{countdown};
  startResendCountdown(countdown, 3);
  EXPECT_EQ(countdown.value(), 3);
  // Two steps more than the three needed: a timer still alive would add values after the 0.
  for (int i = 0; i < 5; ++i) clock.advance(1s);
  EXPECT_EQ(r.heard, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_FALSE(countdown.running());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ResendCountdown, NegativeZeroRestartAndStop) {
  async::TestClock clock;
  ResendCountdown countdown(clock);
  Recorder r{countdown};
  startResendCountdown(countdown, -5);
  EXPECT_EQ(countdown.value(), 0);
  EXPECT_FALSE(countdown.running());
  EXPECT_TRUE(r.heard.empty());  // 0 was already the value: nobody told

  startResendCountdown(countdown, 60);
  clock.advance(10s);
  EXPECT_EQ(countdown.value(), 50);
  startResendCountdown(countdown, 30);
  EXPECT_EQ(countdown.value(), 30);
  clock.advance(1s);
  EXPECT_EQ(countdown.value(), 29);  // one timer only: no double tick
  stopResendCountdown(countdown);
  EXPECT_EQ(countdown.value(), 0);
  EXPECT_FALSE(countdown.running());
  clock.advance(5s);
  EXPECT_EQ(countdown.value(), 0);
}

TEST(ResendCountdown, DisposeEndsItInAnyState) {
  async::TestClock clock;
  ResendCountdown countdown(clock);
  startResendCountdown(countdown, 10);
  disposeResendCountdown(countdown);
  EXPECT_FALSE(countdown.running());
  clock.advance(3s);
  // Dispose keeps the value at 10, where stop sets 0, and a later start is ignored.
  EXPECT_EQ(countdown.value(), 10);
  startResendCountdown(countdown, 5);
  EXPECT_EQ(countdown.value(), 10);
}

TEST(LinkValidityTime, MinutesAndTwoDigitSeconds) {
  const std::pair<long, std::optional<std::string>> cases[] = {
      {0, std::nullopt}, {-3, std::nullopt}, {1, "0:01"},   {59, "0:59"},
      {247, "4:07"},     {900, "15:00"},     {901, std::nullopt}, {1200, std::nullopt},
  };
  // 247 s is 4 × 60 + 7, so "4:07"; 900 is the last value with a text.
  for (const auto& [s, text] : cases) EXPECT_EQ(linkValidityTimeText(std::chrono::seconds(s)), text) << s;
  const auto now = async::TestClock::defaultStart();
  EXPECT_EQ(countdownRemaining(now - 5s, now), 0s);
  // Part seconds are cut, not rounded.
  EXPECT_EQ(countdownRemaining(now + 1500ms, now), 1s);
}

}  // namespace
}  // namespace qv
