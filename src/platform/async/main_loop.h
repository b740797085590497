#pragma once
// Driving the main loop from main() and from tests.

#include <chrono>
#include <functional>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv::async {

// Pumps the default main context (microtasks included) until `condition` holds; throws
// TimeoutError when `limit` of real time passes first. Not for use inside the main loop's own
// callbacks of production code: it exists for main() and tests.
void waitFor(const std::function<bool()>& condition, Duration limit = std::chrono::seconds(10));

// waitFor the future, then its value (or its failure, rethrown).
template <class T>
T runUntil(const Future<T>& future, Duration limit = std::chrono::seconds(10)) {
  waitFor([&] { return future.isReady(); }, limit);
  if constexpr (std::is_void_v<T>) {
    future.value();
  } else {
    return future.value();
  }
}

// Runs everything that is ready now (microtasks, idle sources, delivered results, due real
// timers) without blocking, until nothing is left.
void runPending();

}  // namespace qv::async
