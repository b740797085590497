// The step runner on the virtual clock: a body past its 8 s is a skipped row, as is one that
// throws, and the run goes on; rows are replaced one by one and everything else is kept.
#include "features/diagnostics/self_test/self_test_controller.h"

#include <gtest/gtest.h>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using S = SelfTestStatus;
using Id = SelfTestStepId;

// Drives single steps without a connection: runSelfTestStep and setSelfTestRow do not ask whether
// a tunnel is up, only runSelfTest does.
class SelfTestStepRunnerTest : public ::testing::Test {
 protected:
  // Seeds a run in progress with three rows. realtime has none, which the last test relies on, and
  // the tests address dns as rows[1] and clock as rows[2].
  void SetUp() override {
    resetAppLogForTests();
    controller().setState(SelfTestState{true,
                                        {{std::nullopt, Id::tunnel, S::pass}, {std::nullopt, Id::dns, S::pending},
                                         {std::nullopt, Id::clock, S::pending}},
                                        std::nullopt,
                                        {}});
  }
  SelfTestController& controller() { return *container.read(selfTestStateProvider.notifier()); }
  SelfTestState state() { return container.read(selfTestStateProvider); }

  // Declared before the container, so it is built first and destroyed after it.
  async::TestClock clock;
  state::ProviderContainer container;
};

TEST_F(SelfTestStepRunnerTest, ABodyPastItsLimitOrOneThatThrowsIsSkippedAndLoggedAtInfo) {
  // Its future is never completed, so only the step limit can end the step.
  async::Completer<SelfTestStepResult> never;
  bool sawRunning = false;
  auto stepping = controller().runSelfTestStep(Id::dns, [&] {
    // The body runs within the call itself and finds its row already at running, which shows that
    // the state is published before measuring begins.
    sawRunning = state().rows[1].status == S::running;
    return never.future();
  });
  EXPECT_TRUE(sawRunning);
  // The limit is tested to the millisecond: after 7999 ms the step is still waiting, and one more
  // reaches 8000 ms and ends it.
  clock.advance(7999ms);
  EXPECT_FALSE(stepping.isReady());
  clock.advance(1ms);
  async::runUntil(stepping, 1s);
  EXPECT_EQ(state().rows[1], (SelfTestRow{"timed out", Id::dns, S::skipped}));

  // Throws before there is any future to await; the exception's message becomes the row's detail.
  auto throwing = controller().runSelfTestStep(Id::clock, []() -> async::Future<SelfTestStepResult> {
    throw std::runtime_error("no clock to read");
  });
  async::runUntil(throwing, 1s);
  EXPECT_EQ(state().rows[2], (SelfTestRow{"no clock to read", Id::clock, S::skipped}));
  EXPECT_EQ(test::appLogLines(), (std::vector<std::string>{"info [self-test] dns: skipped — timed out",
                                                           "info [self-test] clock: skipped — no clock to read"}));
}

// The first result has both a detail and a note, the second neither, so the line for the pass ends
// after the status.
TEST_F(SelfTestStepRunnerTest, TheNoteGoesToTheLogAndAFailureIsAnError) {
  auto failing = controller().runSelfTestStep(Id::dns, [] {
    return async::makeReady(SelfTestStepResult{"no addresses returned", "asked cp.cloudflare.com", S::fail});
  });
  async::runUntil(failing, 1s);
  auto passing = controller().runSelfTestStep(Id::clock, [] {
    return async::makeReady(SelfTestStepResult{std::nullopt, std::nullopt, S::pass});
  });
  async::runUntil(passing, 1s);
  EXPECT_EQ(test::appLogLines(), (std::vector<std::string>{"error [self-test] dns: fail — asked cp.cloudflare.com",
                                                           "info [self-test] clock: pass"}));
  // The row shows the detail and leaves the note out.
  EXPECT_EQ(state().rows[1], (SelfTestRow{"no addresses returned", Id::dns, S::fail}));
}

TEST_F(SelfTestStepRunnerTest, ARowIsReplacedAloneAndAnIdWithoutARowChangesNothing) {
  const SelfTestState before = state();
  controller().setSelfTestRow(Id::realtime, S::warn, "down");
  // Compares the complete state, so an added row or a changed flag would be noticed too.
  EXPECT_EQ(state(), before);
  controller().setSelfTestRow(Id::dns, S::pass, "1.1.1.1 in 3ms");
  SelfTestState expected = before;
  expected.rows[1] = {"1.1.1.1 in 3ms", Id::dns, S::pass};
  EXPECT_EQ(state(), expected);
  // Replacing a row does not end the run.
  EXPECT_TRUE(state().running);
}

}  // namespace
}  // namespace qv
