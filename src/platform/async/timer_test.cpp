/*
 * Checks timers, delays and timeouts, mostly on virtual time, where advance() decides what fires
 * and hours pass at once. Tests on the fixture share its clock and a log that records the order of
 * callbacks. The last two tests use no fixture: one destroys a TestClock while work is pending,
 * the other runs on the real clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"

namespace qv::async {
namespace {

using namespace std::chrono_literals;

class TimerTest : public AsyncTest {
 protected:
  // Being the current clock while it lives, it is picked up by the default clock argument of each
  // timer and delay made in a test body.
  TestClock clock_;
  std::vector<std::string> log_;
};

TEST_F(TimerTest, AdvanceFiresDueTimersInOrderAtTheirOwnInstants) {
  const auto start = clock_.monotonicNow();
  std::vector<Duration> firedAt;
  auto note = [&](std::string name) {
    // `name` is copied because note's parameter is gone by the time the timer fires; the rest
    // outlives the timers.
    return [&, name] {
      log_.push_back(name);
      firedAt.push_back(clock_.monotonicNow() - start);
    };
  };
  auto late = Timer::oneShot(10min, note("late"));
  auto early = Timer::oneShot(2min, note("early"));
  auto tieA = Timer::oneShot(5min, note("tieA"));
  auto tieB = Timer::oneShot(5min, note("tieB"));
  // Covers the dues at 2, 5 and 5 minutes but not the one at 10. The recorded instants show that
  // callbacks see their own due time, not the 9 minutes being advanced to.
  clock_.advance(9min);
  EXPECT_EQ(log_, (std::vector<std::string>{"early", "tieA", "tieB"}));
  EXPECT_EQ(firedAt, (std::vector<Duration>{2min, 5min, 5min}));
  EXPECT_TRUE(late.isActive());
  EXPECT_FALSE(early.isActive());
  // Reaches exactly 10 minutes: a timer due at the very end of an advance still fires.
  clock_.advance(1min);
  EXPECT_EQ(log_.back(), "late");
  EXPECT_EQ(clock_.monotonicNow() - start, 10min);
}

TEST_F(TimerTest, WallTimeMovesWithAdvanceButJumpsAlone) {
  const auto wall = clock_.now();
  const auto mono = clock_.monotonicNow();
  clock_.advance(7 * 24h);
  EXPECT_EQ(clock_.now() - wall, 7 * 24h);
  clock_.setWallTime(wall);
  EXPECT_EQ(clock_.now(), wall);
  EXPECT_EQ(clock_.monotonicNow() - mono, 7 * 24h);
  EXPECT_EQ(&currentClock(), &clock_);
}

TEST_F(TimerTest, TimersScheduledWhileAdvancingFireWhenTheyFallInside) {
  // Declared outside the callback, because a Timer local to it would be cancelled on return.
  Timer second;
  auto first = Timer::oneShot(1s, [&] {
    log_.push_back("first");
    second = Timer::oneShot(1s, [&] { log_.push_back("second"); });
  });
  // The second timer is set at 1 s and due at 2 s, still inside the 3 s of this one call.
  clock_.advance(3s);
  EXPECT_EQ(log_, (std::vector<std::string>{"first", "second"}));
}

TEST_F(TimerTest, MicrotasksDrainBetweenTimers) {
  auto a = Timer::oneShot(1s, [&] {
    log_.push_back("a");
    scheduleMicrotask([&] { log_.push_back("a-micro"); });
  });
  auto b = Timer::oneShot(1s, [&] { log_.push_back("b"); });
  clock_.advance(1s);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "a-micro", "b"}));
}

TEST_F(TimerTest, PeriodicTicksUntilCancelledAndCountsTicks) {
  auto flush = Timer::periodic(3s, [&] { log_.push_back("tick"); });
  // Ticks fall at 3, 6 and 9 s; the next, at 12 s, stays pending.
  clock_.advance(10s);
  EXPECT_EQ(flush.tick(), 3u);
  EXPECT_TRUE(flush.isActive());
  flush.cancel();
  clock_.advance(1h);
  EXPECT_EQ(flush.tick(), 3u);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(TimerTest, RestartDebouncesAndDestructionCancels) {
  auto debounce = Timer::oneShot(400ms, [&] { log_.push_back("apply"); });
  // Each restart comes 300 ms into a 400 ms wait, so nothing fires in 1500 ms. The last restart
  // moves the due time to 1900 ms, which the next advance reaches.
  for (int edit = 0; edit < 5; ++edit) {
    clock_.advance(300ms);
    debounce.restart();
  }
  EXPECT_TRUE(log_.empty());
  clock_.advance(400ms);
  EXPECT_EQ(log_.size(), 1u);
  debounce.restart();  // a fired one-shot can be armed again
  clock_.advance(400ms);
  EXPECT_EQ(log_.size(), 2u);
  {
    auto gone = Timer::oneShot(1s, [&] { log_.push_back("never"); });
  }
  auto replaced = Timer::oneShot(1s, [&] { log_.push_back("replaced"); });
  // Assigning over the handle cancels the timer it held, so of these two only the 2 s one logs,
  // making three entries with the two "apply".
  replaced = Timer::oneShot(2s, [&] { log_.push_back("replacement"); });
  clock_.advance(5s);
  EXPECT_EQ(log_.back(), "replacement");
  EXPECT_EQ(log_.size(), 3u);
}

TEST_F(TimerTest, CallbackMayDestroyItsOwnTimerAndThrowingGoesToTheHandler) {
  auto self = std::make_unique<Timer>();
  *self = Timer::oneShot(1s, [&] {
    // Drops the last handle while the callback is running. The next line still uses the closure's
    // captures, which works because fire() holds the Impl until the callback returns.
    self.reset();
    log_.push_back("destroyed itself");
  });
  auto periodic = Timer::periodic(1s, [] { throw std::runtime_error("tick failed"); });
  clock_.advance(3s);
  EXPECT_EQ(log_, std::vector<std::string>{"destroyed itself"});
  EXPECT_EQ(uncaught_.size(), 3u) << "a throwing periodic timer keeps ticking";
  EXPECT_EQ(periodic.tick(), 3u);
}

// Turns a timeout into its message so a test can compare text; other errors pass through to the
// returned future. Both parameters are by value, since the coroutine outlives the call.
Future<std::string> fetchWithin(Future<std::string> work, Duration limit) {
  try {
    co_return co_await timeout(std::move(work), limit);
  } catch (const TimeoutError& e) {
    co_return std::string(e.what());
  }
}

TEST_F(TimerTest, TimeoutFailsOnVirtualTimeAndTheWorkGoesOn) {
  Completer<std::string> slow;
  auto result = fetchWithin(slow.future(), 10s);
  clock_.advance(9s);
  EXPECT_FALSE(result.isReady());
  clock_.advance(1s);
  EXPECT_EQ(result.value(), "TimeoutError: after 10000 ms");
  // Returns true because the timeout completed a completer of its own, leaving the one behind the
  // work open. The error after it comes too late to count.
  EXPECT_TRUE(slow.complete("late")) << "the awaited work itself is not cancelled";
  slow.completeError(std::runtime_error("ignored"));
  drainMicrotasks();

  Completer<std::string> fast;
  auto quick = fetchWithin(fast.future(), 10s);
  clock_.advance(1s);
  fast.complete("body");
  drainMicrotasks();
  EXPECT_EQ(quick.value(), "body");
  // 9 s of the limit were left, so zero pending timers means that completing the work cancelled
  // the timer.
  EXPECT_EQ(clock_.pendingTimers(), 0u) << "the timer is dropped with the result";

  Completer<std::string> failing;
  auto failed = timeout(failing.future(), 10s);
  failing.completeError(std::runtime_error("refused"));
  drainMicrotasks();
  EXPECT_EQ(textOf(failed.error()), "refused");
  EXPECT_TRUE(uncaught_.empty());
}

TEST_F(TimerTest, DelayWithTokenEndsEarlyOnCancel) {
  CancelToken token;
  auto waited = delay(2s, token);
  auto plain = delay(2s);
  clock_.advance(1s);
  token.cancel("network changed");
  drainMicrotasks();
  ASSERT_TRUE(waited.hasError());
  EXPECT_EQ(textOf(waited.error()), "CancelledError: network changed");
  // The cancelled delay has taken its timer off the clock; the one left belongs to `plain`.
  EXPECT_EQ(clock_.pendingTimers(), 1u);
  clock_.advance(1s);
  EXPECT_TRUE(plain.hasValue());
  EXPECT_TRUE(delay(1s, token).hasError()) << "an already cancelled token fails at once";
}

TEST(TestClockLifetime, DroppingTheClockFailsPendingDelaysAndRestoresTheRealClock) {
  Future<void> pending;
  Timer outlives;
  {
    // A local clock instead of the fixture's, so that it can be destroyed mid-test with a delay
    // and a timer pending.
    TestClock clock;
    pending = delay(1h);
    outlives = Timer::oneShot(1h, [] {});
  }
  EXPECT_EQ(&currentClock(), &systemClock());
  ASSERT_TRUE(pending.isReady());
  EXPECT_THROW(pending.value(), BrokenPromiseError);
  outlives.cancel();  // its clock is gone; this must not touch it
  outlives.restart();
  EXPECT_FALSE(outlives.isActive());
}

TEST(RealClock, TimersAndDelaysRunOnTheMainLoop) {
  std::vector<std::string> log;
  auto slow = Timer::oneShot(20ms, [&] { log.push_back("slow"); });
  auto fast = Timer::oneShot(1ms, [&] { log.push_back("fast"); });
  // Due as early as `fast`, so if cancelling failed it would be likely to show up in the log
  // before `slow`.
  auto cancelled = Timer::oneShot(1ms, [&] { log.push_back("cancelled"); });
  cancelled.cancel();
  waitFor([&] { return log.size() == 2; });
  // Under load both may come due in one iteration, so only the set is certain.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"fast", "slow"}));
  EXPECT_NO_THROW(runUntil(delay(1ms)));
  // The temporary completer lives to the end of the full expression, so the future stays pending
  // during the wait and the 20 ms limit ends it, not a broken promise.
  EXPECT_THROW(runUntil(Completer<int>().future(), 20ms), TimeoutError);
}

}  // namespace
}  // namespace qv::async
