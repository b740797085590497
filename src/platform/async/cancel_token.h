#pragma once
// Co-operative cancellation shared between who asks and who works.

#include <functional>
#include <memory>
#include <string>

#include "platform/async/errors.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"

namespace qv::async {

// Copies share one state. Main thread only.
class CancelToken {
 public:
  // A fresh token, not cancelled.
  CancelToken();

  // Cancels once: marks the token and runs the onCancel callbacks at once, in the order they
  // were added (a callback that throws goes to the uncaught-error handler). Later calls do
  // nothing.
  void cancel(std::string reason = {}) const;
  bool isCancelled() const;
  const std::string& reason() const;
  // Throws CancelledError(reason) when cancelled.
  void throwIfCancelled() const;

  // Completes when the token is cancelled; fails with BrokenPromiseError when every copy of
  // the token is gone uncancelled, as it can then never be cancelled.
  Future<void> whenCancelled() const;
  // Runs `fn` when the token is cancelled (at once when it already is); cancelling the
  // returned subscription removes it.
  Subscription onCancel(std::function<void()> fn) const;

  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The outcome of `work`, or CancelledError as soon as `token` is cancelled, whichever comes
// first ("wait until it has finished or the token is cancelled"). The work itself goes on; its
// late outcome is dropped.
template <class T>
Future<T> untilCancelled(Future<T> work, const CancelToken& token) {
  if (work.isReady()) return work;
  if (token.isCancelled()) return makeFailed<T>(CancelledError(token.reason()));
  struct Race {
    Completer<T> out;
    Subscription onCancel;
  };
  auto race = std::make_shared<Race>();
  auto result = race->out.future();
  race->onCancel = token.onCancel([weak = std::weak_ptr<Race>(race), token] {
    if (auto r = weak.lock()) r->out.completeError(CancelledError(token.reason()));
  });
  work.onComplete([race](const Future<T>& done) {
    race->onCancel.cancel();
    if (!race->out.isCompleted()) race->out.completeFrom(done);
  });
  return result;
}

}  // namespace qv::async
