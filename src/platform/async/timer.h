#pragma once
// Timers on the current clock, and the waits built on them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv::async {

// A one-shot or periodic timer on a Clock. It is cancelled when the handle is destroyed or
// assigned over. A callback that throws goes to the uncaught-error handler (a periodic timer
// keeps ticking). The callback may cancel, restart or destroy its own timer.
// [[nodiscard]]: a timer dropped at once would be cancelled at once.
class [[nodiscard]] Timer {
 public:
  using Callback = std::function<void()>;

  // An inactive timer.
  Timer() = default;
  static Timer oneShot(Duration after, Callback fn, Clock& clock = currentClock());
  // Fires every `every`, the first time `every` from now. A late tick does not make up for
  // missed ones: the next is due `every` after the late one.
  static Timer periodic(Duration every, Callback fn, Clock& clock = currentClock());

  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel();
  // Arms the timer again from now with its interval and callback (a debounce), whether it
  // was pending, fired or cancelled. Does nothing on a timer that was never set.
  void restart();
  bool isActive() const;
  // How often the timer has fired.
  std::uint64_t tick() const;

 private:
  struct Impl;
  static std::shared_ptr<Impl> make(Duration d, bool periodic, Callback fn, Clock& clock);
  std::shared_ptr<Impl> impl_;
};

// Completes after `d`.
Future<void> delay(Duration d, Clock& clock = currentClock());
// Completes after `d`, or fails with CancelledError as soon as `token` is cancelled.
Future<void> delay(Duration d, const CancelToken& token, Clock& clock = currentClock());

namespace detail {
std::string describeDuration(Duration d);
}

// The outcome of `work`, or TimeoutError when it is not complete within `limit`. The work
// itself goes on; its late outcome is dropped.
template <class T>
Future<T> timeout(Future<T> work, Duration limit, Clock& clock = currentClock()) {
  if (work.isReady()) return work;
  struct Race {
    Completer<T> out;
    Timer timer;
  };
  auto race = std::make_shared<Race>();
  race->timer = Timer::oneShot(
      limit,
      [weak = std::weak_ptr<Race>(race), limit] {
        if (auto r = weak.lock()) r->out.completeError(TimeoutError("after " + detail::describeDuration(limit)));
      },
      clock);
  auto result = race->out.future();
  work.onComplete([race](const Future<T>& done) mutable {
    race->timer.cancel();
    if (race->out.isCompleted()) return;
    race->out.completeFrom(done);
  });
  return result;
}

}  // namespace qv::async
