/*
 * Builds timers and cancellable waits on a Clock's one-shot scheduling. Each arming registers a
 * closure with the clock, and a periodic timer arms itself again whenever it fires. State shared
 * with those closures sits behind shared pointers, and a lifetime handle tells whether the clock
 * may still be called.
 */
#include "platform/async/timer.h"

#include <algorithm>

#include "platform/async/errors.h"
#include "platform/async/microtask.h"

namespace qv::async {

namespace {
// A periodic timer of zero interval would keep a virtual-time advance from ever ending.
constexpr Duration kShortestPeriod = std::chrono::milliseconds(1);
}  // namespace

struct Timer::Impl : std::enable_shared_from_this<Impl> {
  Clock* clock = nullptr;
  AliveHandle clockAlive;
  Duration interval{};
  bool periodic = false;
  Callback fn;
  Clock::TimerId id = 0;
  bool armed = false;
  std::uint64_t ticks = 0;
  MonoTime due{};

  void arm(MonoTime at) {
    due = at;
    armed = true;
    // Held weakly, so a pending entry in the clock does not keep a dropped timer's callback alive.
    id = clock->scheduleTimer(at, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->fire();
    });
  }
  void disarm() {
    if (!armed) return;
    armed = false;
    if (clockAlive) clock->cancelTimer(id);
  }
  void fire() {
    auto keep = shared_from_this();  // the callback may drop the last handle
    armed = false;
    ++ticks;
    // Rearmed before the callback, so a cancel or restart inside it acts on the next tick. With a
    // 3 s interval, a tick due at 3 s but run at 10 s would give 6 s, already past, so the next is
    // due at 13 s.
    if (periodic) {
      auto next = due + interval;
      const auto now = clock->monotonicNow();
      if (next <= now) next = now + interval;
      arm(next);
    }
    try {
      if (fn) fn();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
  }
};

std::shared_ptr<Timer::Impl> Timer::make(Duration d, bool periodic, Callback fn, Clock& clock) {
  auto impl = std::make_shared<Timer::Impl>();
  impl->clock = &clock;
  impl->clockAlive = clock.lifetime();
  impl->interval = periodic ? std::max(d, kShortestPeriod) : d;
  impl->periodic = periodic;
  impl->fn = std::move(fn);
  impl->arm(clock.monotonicNow() + impl->interval);
  return impl;
}

Timer Timer::oneShot(Duration after, Callback fn, Clock& clock) {
  Timer t;
  t.impl_ = make(after, false, std::move(fn), clock);
  return t;
}

Timer Timer::periodic(Duration every, Callback fn, Clock& clock) {
  Timer t;
  t.impl_ = make(every, true, std::move(fn), clock);
  return t;
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void Timer::cancel() {
  if (impl_) impl_->disarm();
}

void Timer::restart() {
  if (!impl_ || !impl_->clockAlive) return;
  impl_->disarm();
  impl_->arm(impl_->clock->monotonicNow() + impl_->interval);
}

bool Timer::isActive() const { return impl_ && impl_->armed; }

std::uint64_t Timer::tick() const { return impl_ ? impl_->ticks : 0; }

Future<void> delay(Duration d, Clock& clock) {
  Completer<void> done;
  // The closure holds the completer, so a clock that drops the timer unrun leaves the future
  // broken, not pending forever.
  clock.scheduleTimer(clock.monotonicNow() + d, [done] { done.complete(); });
  return done.future();
}

Future<void> delay(Duration d, const CancelToken& token, Clock& clock) {
  if (token.isCancelled()) return makeFailed<void>(CancelledError(token.reason()));
  struct Wait {
    Completer<void> done;
    Clock::TimerId id = 0;
    Subscription onCancel;
  };
  auto wait = std::make_shared<Wait>();
  auto result = wait->done.future();
  // The timer's closure owns the Wait and the cancel callback below only observes it, so the state
  // goes away once the timer has fired or been dropped.
  wait->id = clock.scheduleTimer(clock.monotonicNow() + d, [wait] {
    wait->onCancel.cancel();
    wait->done.complete();
  });
  wait->onCancel = token.onCancel([weak = std::weak_ptr<Wait>(wait), &clock, clockAlive = clock.lifetime(), token] {
    auto w = weak.lock();
    if (!w) return;
    // `w` keeps the Wait alive while cancelTimer() drops the closure that owned it.
    w->done.completeError(CancelledError(token.reason()));
    if (clockAlive) clock.cancelTimer(w->id);
  });
  return result;
}

}  // namespace qv::async
