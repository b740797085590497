#include "shell/log/best_effort.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"

namespace qv {
namespace {

class BestEffortFuture : public async::AsyncTest {};

// However the step ends, the quiet future waits for it, then succeeds, and nothing reaches the
// uncaught-error handler, whether the quiet future is awaited or detached.
TEST_F(BestEffortFuture, WaitsForTheStepAndNeverFails) {
  struct Case {
    const char* name;
    std::function<void(std::optional<async::Completer<int>>&)> settle;
  };
  const Case cases[] = {
      {"value", [](auto& step) { step->complete(7); }},
      {"failure", [](auto& step) { step->completeError(std::runtime_error("disk full")); }},
      {"broken promise", [](auto& step) { step.reset(); }},
  };
  for (const auto& c : cases) {
    for (const bool detached : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (detached ? ", detached" : ", awaited"));
      std::optional<async::Completer<int>> step(std::in_place);
      auto quiet = bestEffort("test", "a step", step->future());
      if (detached) quiet.detach();
      async::runPending();
      EXPECT_FALSE(quiet.isReady());
      c.settle(step);
      async::runUntil(quiet);
      EXPECT_TRUE(quiet.hasValue());
      EXPECT_TRUE(uncaught_.empty()) << textOf(uncaught_.front());
      uncaught_.clear();
    }
  }
}

// Callers pass texts they build on the spot; the failure that comes later must not read them.
TEST_F(BestEffortFuture, KeepsItsOwnCopyOfTheTexts) {
  async::Completer<void> step;
  auto quiet = [&] {
    std::string tag(40, 't');
    std::string attempted = "remove the file " + std::string(60, 'x');
    return bestEffort(tag, attempted, step.future());
  }();
  step.completeError(std::runtime_error("gone"));
  async::runUntil(quiet);
  EXPECT_TRUE(quiet.hasValue());
  EXPECT_TRUE(uncaught_.empty());
}

}  // namespace
}  // namespace qv
