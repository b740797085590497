#pragma once
// Virtual time for tests: a rule over minutes or days runs in microseconds of real time.

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "platform/async/clock.h"

namespace qv::async {

// While it lives, a TestClock is the current clock (currentClock()), so delay, timeout and
// every Timer made meanwhile run on virtual time. Time moves only through advance().
// Destroying it drops its pending timers (their delays fail with BrokenPromiseError).
class TestClock : public Clock {
 public:
  // 2026-01-01T00:00:00Z
  static WallTime defaultStart() { return WallTime(std::chrono::seconds(1767225600)); }

  explicit TestClock(WallTime start = defaultStart());
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  WallTime now() const override { return wall_; }
  MonoTime monotonicNow() const override { return mono_; }
  TimerId scheduleTimer(MonoTime due, std::function<void()> fn) override;
  void cancelTimer(TimerId id) override;

  // Moves both clocks forward by `d`. Microtasks already queued run first; then every timer
  // due within `d` fires in order of due time (ties in the order they were scheduled), each
  // with the clocks set to its own due time and followed by a drain of the microtasks, so
  // timers scheduled on the way fire too when they fall inside `d`.
  void advance(Duration d);
  // Fires what is due now and drains the microtasks, without moving time.
  void flush() { advance(Duration::zero()); }
  // A jump of the wall clock alone (the user changed the time); intervals and timers stay.
  void setWallTime(WallTime t) { wall_ = t; }

  std::size_t pendingTimers() const { return timers_.size(); }
  // How long until the next timer is due, when one is pending.
  std::optional<Duration> nextTimerIn() const;

 private:
  struct Key {
    MonoTime due;
    TimerId id;
    bool operator<(const Key& other) const { return std::pair(due, id) < std::pair(other.due, other.id); }
  };
  WallTime wall_;
  MonoTime mono_;
  TimerId nextId_ = 1;
  std::map<Key, std::function<void()>> timers_;
  std::map<TimerId, MonoTime> dueById_;
  Clock* previous_ = nullptr;
};

}  // namespace qv::async
