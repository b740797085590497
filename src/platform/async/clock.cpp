/*
 * Implements the timers beneath delay, timeout and Timer twice: on GLib main-loop sources for real
 * time, and on an ordered table that moves only through advance() for tests. Both take a timer off
 * their books before running it, report what it throws, release the callback and then drain
 * microtasks, so awaiters see the same order under either clock. A TestClock installs itself as
 * the current clock and puts the previous one back when it goes.
 */
#include <new>
#include <stdexcept>
#include <unordered_map>

#include <glib.h>

#include "platform/async/clock.h"
#include "platform/async/microtask.h"
#include "platform/async/test_clock.h"

namespace qv::async {
namespace {

// A main-loop source per timer, woken at its monotonic ready time (microsecond precision).
struct TimerSource {
  // Must stay the first member: GLib allocates the block and hands back a GSource pointer that is
  // cast to TimerSource.
  GSource base;
  Clock::TimerId id;
  std::function<void()>* fn;
};

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonoTime monotonicNow() const override {
    return MonoTime(std::chrono::duration_cast<MonoTime::duration>(std::chrono::microseconds(g_get_monotonic_time())));
  }

  TimerId scheduleTimer(MonoTime due, std::function<void()> fn) override {
    const TimerId id = nextId_++;
    auto* source = reinterpret_cast<TimerSource*>(g_source_new(&funcs_, sizeof(TimerSource)));
    source->id = id;
    source->fn = new std::function<void()>(std::move(fn));
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
    // GLib reads a ready time of -1 as never, so a negative due time becomes 0, which fires at
    // once.
    g_source_set_ready_time(&source->base, micros < 0 ? 0 : micros);
    g_source_set_priority(&source->base, G_PRIORITY_DEFAULT);
    g_source_set_name(&source->base, "qv-timer");
    g_source_attach(&source->base, g_main_context_default());
    // The map owns the reference from g_source_new; cancelTimer() or dispatch() releases it,
    // whichever comes first.
    sources_.emplace(id, &source->base);
    return id;
  }

  void cancelTimer(TimerId id) override {
    auto it = sources_.find(id);
    if (it == sources_.end()) return;
    GSource* source = it->second;
    sources_.erase(it);
    g_source_destroy(source);
    g_source_unref(source);
  }

 private:
  static gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
    auto* source = reinterpret_cast<TimerSource*>(base);
    auto& self = static_cast<SystemClock&>(systemClock());
    auto it = self.sources_.find(source->id);
    if (it != self.sources_.end()) {
      self.sources_.erase(it);
      g_source_unref(base);  // the context keeps its own reference until we return
    }
    auto fn = std::move(*source->fn);
    try {
      fn();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
    // Frees the captures before the drain, so futures failed by a dropped completer reach their
    // awaiters in this same pass.
    fn = nullptr;
    drainMicrotasks();
    return G_SOURCE_REMOVE;
  }
  static void finalize(GSource* base) {
    auto* source = reinterpret_cast<TimerSource*>(base);
    delete source->fn;
    source->fn = nullptr;
  }

  static inline GSourceFuncs funcs_ = {nullptr, nullptr, dispatch, finalize, nullptr, nullptr};
  TimerId nextId_ = 1;
  std::unordered_map<TimerId, GSource*> sources_;
};

Clock* installed = nullptr;

}  // namespace

Clock& systemClock() {
  // Never deleted, so the clock stays usable while static objects are destroyed at exit.
  static SystemClock* instance = new SystemClock;
  return *instance;
}

Clock& currentClock() { return installed ? *installed : systemClock(); }

Clock* detail::installClock(Clock* clock) { return std::exchange(installed, clock); }

// ---- TestClock ----

TestClock::TestClock(WallTime start)
    : wall_(start), mono_(MonoTime(std::chrono::hours(1))), previous_(detail::installClock(this)) {}

TestClock::~TestClock() {
  if (&currentClock() == this) detail::installClock(previous_);
  // Dropping the callbacks releases what they hold (a delay's completer fails its future);
  // the awaiters run now, while their test is still on.
  auto timers = std::move(timers_);
  timers_.clear();
  dueById_.clear();
  // The tables are already empty here, so a destroyed callback that cancels a timer on this clock
  // finds nothing to erase.
  timers.clear();
  drainMicrotasks();
}

Clock::TimerId TestClock::scheduleTimer(MonoTime due, std::function<void()> fn) {
  const TimerId id = nextId_++;
  timers_.emplace(Key{due, id}, std::move(fn));
  dueById_.emplace(id, due);
  return id;
}

void TestClock::cancelTimer(TimerId id) {
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return;
  timers_.erase(Key{it->second, id});
  dueById_.erase(it);
}

void TestClock::advance(Duration d) {
  if (d < Duration::zero()) throw std::invalid_argument("TestClock::advance: negative duration");
  drainMicrotasks();
  const MonoTime target = mono_ + d;
  // Rechecked after each timer, so timers armed by a callback or a microtask count too. With
  // advance(10s), a 3 s timer that arms a 2 s one fires them at 3 s and 5 s, and the clock ends at
  // 10 s.
  while (!timers_.empty() && timers_.begin()->first.due <= target) {
    auto it = timers_.begin();
    const Key key = it->first;
    auto fn = std::move(it->second);
    timers_.erase(it);
    dueById_.erase(key.id);
    if (key.due > mono_) {
      wall_ += std::chrono::duration_cast<WallTime::duration>(key.due - mono_);
      mono_ = key.due;
    }
    try {
      fn();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
    fn = nullptr;
    drainMicrotasks();
  }
  wall_ += std::chrono::duration_cast<WallTime::duration>(target - mono_);
  mono_ = target;
  drainMicrotasks();
}

std::optional<Duration> TestClock::nextTimerIn() const {
  if (timers_.empty()) return std::nullopt;
  const auto due = timers_.begin()->first.due;
  return due > mono_ ? Duration(due - mono_) : Duration::zero();
}

}  // namespace qv::async
