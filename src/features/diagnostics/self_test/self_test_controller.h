#pragma once
// The connection self-test: while the connection is up, measures the live tunnel step by step
// (nine steps on this platform), publishes every row as it goes and the verdict at the end,
// and writes each step and the verdict to the log under "self-test". It changes nothing: it
// writes no setting and starts or stops nothing.
//
//   auto test = container.read(selfTestStateProvider.notifier());
//   async::spawn(test->runSelfTest());     // refused at once while a run is under way or offline
//   watch = container.listen(selfTestStateProvider, [](const SelfTestState& s) { ... });

#include <optional>
#include <string>

#include "features/diagnostics/self_test/self_test_steps.h"
#include "features/diagnostics/self_test/self_test_types.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class SelfTestController : public state::Notifier<SelfTestState> {
 public:
  SelfTestState build() override { return {}; }

  // Completes when the run ends, or at once when it is refused; the outcome is in the state
  // and the log only.
  async::Future<void> runSelfTest();
  // Replaces the row of `id`, everything else kept; an id without a row changes nothing.
  void setSelfTestRow(SelfTestStepId id, SelfTestStatus status, std::optional<std::string> detail);
  // The row goes running, then to the body's result; a body past its limit or one that
  // throws is a skipped row, and the run goes on.
  async::Future<void> runSelfTestStep(SelfTestStepId id, std::function<async::Future<SelfTestStepResult>()> body);

  // The other platforms' "Start the service" runs; nothing sets it here.
  bool serviceStartBusy() const { return serviceStartBusy_; }

 private:
  bool connected();
  async::Future<void> runSteps();

  bool serviceStartBusy_ = false;
};

extern const state::NotifierProvider<SelfTestController> selfTestStateProvider;

}  // namespace qv
