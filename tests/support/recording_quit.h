#pragma once
// The application's quit recorded in place of the process's exit: each reason it was asked
// with, in order, and a refusal on demand for the triggers that report a failed quit.
//
//   auto quit = std::make_shared<test::RecordingQuit>();
//   overrides.push_back(appQuitProvider.overrideWith([quit](state::Ref&) -> std::shared_ptr<AppQuit> { return quit; }));
//   ... EXPECT_EQ(quit->reasons, std::vector<std::string>{"window close"});

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "shell/lifecycle/shutdown_coordinator.h"

namespace qv::test {

class RecordingQuit final : public AppQuit {
 public:
  async::Future<void> quit(std::string reason, bool) override {
    reasons.push_back(std::move(reason));
    if (fails) return async::makeFailed<void>(std::runtime_error("the exit was refused"));
    return async::makeReady();
  }
  void bindWindowHooks(Action, Action) override {}

  std::vector<std::string> reasons;
  bool fails = false;  // the exit is refused: the quit's work fails
};

}  // namespace qv::test
