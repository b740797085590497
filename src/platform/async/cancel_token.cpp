/*
 * Keeps one shared state behind the copies of a token, so a cancel through one copy is seen by the
 * others. cancel() sets the flag and reason, runs the registered callbacks in place, then
 * completes the signal, whose waiters resume later as microtasks. From then on onCancel() and
 * whenCancelled() answer at once instead of registering.
 */
#include "platform/async/cancel_token.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/errors.h"
#include "platform/async/microtask.h"

namespace qv::async {

struct CancelToken::State {
  bool cancelled = false;
  std::string reason;
  std::optional<Completer<void>> cancelledSignal;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  std::uint64_t nextId = 1;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel(std::string reason) const {
  if (state_->cancelled) return;
  state_->cancelled = true;
  state_->reason = std::move(reason);
  auto keep = state_;
  // Taken out of the state before the loop, so a callback that touches the token's list cannot
  // invalidate the iteration.
  auto callbacks = std::move(state_->callbacks);
  state_->callbacks.clear();
  for (auto& [id, fn] : callbacks) {
    try {
      fn();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
  }
  if (state_->cancelledSignal) state_->cancelledSignal->complete();
}

bool CancelToken::isCancelled() const { return state_->cancelled; }

const std::string& CancelToken::reason() const { return state_->reason; }

void CancelToken::throwIfCancelled() const {
  if (state_->cancelled) throw CancelledError(state_->reason);
}

Future<void> CancelToken::whenCancelled() const {
  if (state_->cancelled) return makeReady();
  if (!state_->cancelledSignal) state_->cancelledSignal.emplace();
  return state_->cancelledSignal->future();
}

Subscription CancelToken::onCancel(std::function<void()> fn) const {
  if (state_->cancelled) {
    try {
      fn();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
    return Subscription();
  }
  const auto id = state_->nextId++;
  state_->callbacks.emplace_back(id, std::move(fn));
  // The weak reference keeps a subscription from holding the state; otherwise a whenCancelled()
  // future could not break once the last token copy is gone.
  return Subscription([weak = std::weak_ptr<State>(state_), id] {
    auto state = weak.lock();
    if (!state) return;
    auto& list = state->callbacks;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == id) {
        list.erase(it);
        return;
      }
    }
  });
}

}  // namespace qv::async
