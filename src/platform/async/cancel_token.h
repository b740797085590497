#pragma once
// Co-operative cancellation shared between who asks and who works.

#include <functional>
#include <memory>
#include <string>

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

  // Completes when the token is cancelled.
  Future<void> whenCancelled() const;
  // Runs `fn` when the token is cancelled (at once when it already is); cancelling the
  // returned subscription removes it.
  Subscription onCancel(std::function<void()> fn) const;

  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::async
