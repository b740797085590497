#pragma once
// Starting async work from plain code.

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"

namespace qv::async {

// Calls fn() (a coroutine lambda returning a Future) and keeps fn, with its captures, alive
// until that future completes. A coroutine lambda's captures live in the lambda object, not in
// the coroutine frame, so calling a temporary lambda directly would leave the frame pointing
// at destroyed captures after its first suspension.
template <class F>
auto launch(F fn) -> std::invoke_result_t<F&> {
  auto holder = std::make_shared<F>(std::move(fn));
  auto future = (*holder)();
  detail::FutureAccess::whenSettled(future, [holder] {});
  return future;
}

// launch() for work nobody awaits: a failure goes to the uncaught-error handler.
template <class F>
  requires std::is_invocable_v<F&>
void spawn(F fn) {
  launch(std::move(fn)).detach();
}
template <class T>
void spawn(const Future<T>& future) {
  future.detach();
}

}  // namespace qv::async
