#pragma once
// One injectable source of time: wall time for what is shown or stored, monotonic time for
// intervals, and the timers that Timer, delay and timeout run on.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/async/alive_token.h"

namespace qv::async {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonoTime monotonicNow() const = 0;

  // Runs `fn` once on the main loop when monotonic time reaches `due` (soon, when it already
  // has), followed by a drain of the microtasks. Timer, delay and timeout are built on this.
  virtual TimerId scheduleTimer(MonoTime due, std::function<void()> fn) = 0;
  // Drops a scheduled timer; ids that fired or were cancelled are ignored.
  virtual void cancelTimer(TimerId id) = 0;

  // False once the clock is gone; timers check it before cancelling on a clock that died first.
  AliveHandle lifetime() const { return alive_.handle(); }

 private:
  AliveToken alive_;
};

// The real clock: system_clock for wall time, the GLib monotonic clock and main-loop sources
// for intervals and timers.
Clock& systemClock();

// The clock that delay, timeout and Timer use unless given one: the real clock, or the
// TestClock that is alive at the moment.
Clock& currentClock();

namespace detail {
// Installs `clock` as the current one and returns the previous; nullptr means the real clock.
Clock* installClock(Clock* clock);
}  // namespace detail

}  // namespace qv::async
