// The kit's small operations behind the sign-in code input and checkbox, on virtual time.

#include <gtest/gtest.h>

#include <vector>

#include "platform/anim/repeat_simulation.h"
#include "platform/async/test_clock.h"
#include "ui/kit/code_caret_blink.h"
#include "ui/kit/rejected_input_flash.h"
#include "ui/kit/with_tap_haptic.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(FlashRejectedInput, ShowsForFourSecondsAfterTheLastRefusal) {
  async::TestClock clock;
  RejectedInputFlash flash;
  bool shown = true;
  int rebuilds = 0;
  auto isShown = [&] { return shown; };
  auto rebuild = [&] { ++rebuilds; };
  // The first call shows the flash at once and rebuilds once. The second, at 3 s, rebuilds again
  // and moves the end from 4 s to 7 s. That is why the flag is still set at 6 s and cleared at 7
  // s, with the third rebuild.
  flashRejectedInput(flash, true, isShown, rebuild, clock);
  EXPECT_TRUE(flash.visible);
  clock.advance(3s);
  flashRejectedInput(flash, true, isShown, rebuild, clock);  // the timer starts again
  clock.advance(3s);
  EXPECT_TRUE(flash.visible);
  clock.advance(1s);
  EXPECT_FALSE(flash.visible);
  EXPECT_EQ(rebuilds, 3);

  // Without a hint text, or while not shown: nothing.
  RejectedInputFlash quiet;
  flashRejectedInput(quiet, false, isShown, rebuild, clock);
  shown = false;
  flashRejectedInput(quiet, true, isShown, rebuild, clock);
  EXPECT_FALSE(quiet.visible);
  // A refused call must not leave a timer behind either.
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // Gone before the timer: the flag is left as it is and nothing is rebuilt.
  shown = true;
  // This call rebuilds at once, the fourth time in all. When its timer ends, isShown is false, so
  // no fifth rebuild follows.
  flashRejectedInput(quiet, true, isShown, rebuild, clock);
  shown = false;
  clock.advance(5s);
  EXPECT_TRUE(quiet.visible);
  EXPECT_EQ(rebuilds, 4);
}

TEST(WithTapHaptic, PulsesBeforeTheCallback) {
  std::vector<std::string> order;
  // The handler is global and captures a local vector by reference, so the previous one must be
  // put back before the test ends.
  auto previous = setHapticHandler([&](HapticKind kind) {
    order.push_back(kind == HapticKind::selection ? "tap" : "other");
  });
  auto changed = withTapHaptic<bool>([&](bool value) { order.push_back(value ? "on" : "off"); });
  changed(true);
  changed(false);
  setHapticHandler(previous);
  EXPECT_EQ(order, (std::vector<std::string>{"tap", "on", "tap", "off"}));
}

TEST(CodeCaretBlink, BlinksOnlyFocusedEnabledAndNotFull) {
  // The caret blinks while there is room for one more character: at 5 of 6 it does, at 6 of 6 it
  // stops.
  const std::pair<CodeCaretFacts, bool> cases[] = {
      {{.hasFocus = true, .enabled = true, .textLength = 0, .codeLength = 6}, true},
      {{.hasFocus = true, .enabled = true, .textLength = 5, .codeLength = 6}, true},
      {{.hasFocus = true, .enabled = true, .textLength = 6, .codeLength = 6}, false},
      {{.hasFocus = false, .enabled = true, .textLength = 2, .codeLength = 6}, false},
      {{.hasFocus = true, .enabled = false, .textLength = 2, .codeLength = 6}, false},
  };
  for (const auto& [facts, blinks] : cases) EXPECT_EQ(shouldCodeCaretBlink(facts), blinks) << facts.textLength;
}

TEST(RepeatSimulation, RunsForwardAndBackForever) {
  // A full cycle takes 1.2 s: down to 0 at 0.6 s, then up again, passing 0.5 at 0.3 s and at 0.9 s
  // with opposite slopes.
  const anim::RepeatSimulation blink(0.0, 1.0, 600ms, true, 1.0);  // starts at the top, going down
  EXPECT_NEAR(blink.x(0.0), 1.0, 1e-9);
  EXPECT_NEAR(blink.x(0.3), 0.5, 1e-9);
  EXPECT_NEAR(blink.x(0.6), 0.0, 1e-9);
  EXPECT_NEAR(blink.x(0.9), 0.5, 1e-9);
  EXPECT_LT(blink.dx(0.3), 0.0);
  EXPECT_GT(blink.dx(0.9), 0.0);
  EXPECT_FALSE(blink.isDone(1e6));
  // Without the way back the value jumps to the start after each period, so 1.25 s gives the same
  // as 0.25 s.
  const anim::RepeatSimulation turn(0.0, 1.0, 1s, false, 0.0);
  EXPECT_NEAR(turn.x(0.25), 0.25, 1e-9);
  EXPECT_NEAR(turn.x(1.25), 0.25, 1e-9);
  EXPECT_EQ(turn.finalValue(), 1.0);
}

}  // namespace
}  // namespace qv
