#pragma once
// Async operations one after another, without locks.

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"

namespace qv::async {

// Each enqueued operation starts only after everything enqueued before it has settled,
// successfully or not. An operation always starts in a later microtask, never inside
// enqueue(). Its failure reaches only its own caller; the chain goes on. Nothing is ever
// dropped: an operation that should no longer run decides so itself when its turn comes.
// Operations still queued keep running when the SerialChain object goes away.
class SerialChain {
 public:
  SerialChain() : core_(std::make_shared<Core>()) {}

  // `op()` returns a Future<R> (or a plain R, or nothing); the result is that operation's own
  // outcome.
  template <class F>
  auto enqueue(F op) {
    using Raw = std::invoke_result_t<F&>;
    using R = typename detail::ThenResult<Raw>::Type;
    ++core_->queued;
    Future<R> link = runLink<R>(core_->tail, std::move(op));
    Completer<void> settled;
    core_->tail = settled.future();
    detail::FutureAccess::whenSettled(link, [core = core_, settled] {
      --core->queued;
      settled.complete();
    });
    return link;
  }

  // Operations enqueued and not yet settled.
  int queued() const { return core_->queued; }
  // Completes once everything enqueued so far has settled; never fails.
  Future<void> whenIdle() const { return core_->tail; }

 private:
  struct Core {
    Future<void> tail = makeReady();
    int queued = 0;
  };

  template <class R, class F>
  static Future<R> runLink(Future<void> previous, F op) {
    if (previous.isReady()) {
      auto yielded = yieldNow();
      co_await yielded;
    } else {
      co_await previous;  // the tail never fails
    }
    using Raw = std::invoke_result_t<F&>;
    if constexpr (detail::IsFuture<Raw>::value) {
      auto running = op();
      co_return co_await running;
    } else if constexpr (std::is_void_v<Raw>) {
      op();
    } else {
      co_return op();
    }
  }

  std::shared_ptr<Core> core_;
};

}  // namespace qv::async
