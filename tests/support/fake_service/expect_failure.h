#pragma once
// Awaiting a future that must fail with one kind of error: the error when it does, a test
// failure naming what happened instead otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "platform/async/main_loop.h"

namespace qv::test {

template <class E, class T>
E expectFailure(const async::Future<T>& future, std::chrono::seconds limit = std::chrono::seconds(20)) {
  try {
    async::runUntil(future, limit);
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "failed otherwise: " << e.what();
    throw;
  }
  ADD_FAILURE() << "succeeded";
  throw std::logic_error("the future did not fail");
}

}  // namespace qv::test
