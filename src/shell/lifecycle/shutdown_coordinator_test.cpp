#include "shell/lifecycle/shutdown_coordinator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "shell/lifecycle/quit_ports.h"
#include "shell/lifecycle/signal_hooks.h"
#include "shell/lifecycle/spawned_cores.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A session whose core stop and proxy revert the test controls.
class FakeSession final : public QuitSessionPort {
 public:
  bool controllerExists() const override { return exists; }
  void markControllerQuitting() override { steps.push_back("mark"); }
  bool coreActive() const override { return core; }
  void abortStartIfStarting() override { steps.push_back("abort"); }
  async::Future<void> stopCore() override {
    steps.push_back("stop");
    if (stopHangs) return stopGate.future();
    return async::makeReady();
  }
  async::Future<void> revertSystemProxy() override {
    steps.push_back("revert");
    if (revertFails) return async::makeFailed<void>(std::runtime_error("no proxy service"));
    return async::makeReady();
  }
  bool exists = true;
  bool core = true;
  bool stopHangs = false;
  bool revertFails = false;
  async::Completer<void> stopGate;
  std::vector<std::string> steps;
};

class ShutdownTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
    lifecycle::resetSpawnedCorePidsForTests();
  }

  std::shared_ptr<ShutdownCoordinator> make() {
    ShutdownOptions o;
    o.deadline = 5s;
    o.exitAction = [this](int status) {
      steps().push_back("exit");
      exits.push_back(status);
    };
    o.coreCleanup = [this] {
      steps().push_back("sweep");
      return async::makeReady();
    };
    o.killAction = [this] { steps().push_back("kill"); };
    o.firstExtraHook = [this] { steps().push_back("hook1"); };
    o.secondExtraHook = [this] { steps().push_back("hook2"); };
    o.logFlush = [this] {
      steps().push_back("flush");
      return async::makeReady();
    };
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        quitSessionPortProvider.overrideWithValue(std::static_pointer_cast<QuitSessionPort>(session)),
        appShutdownProvider.overrideWith([o](state::Ref& ref) { return std::make_shared<ShutdownCoordinator>(ref, o); }),
    });
    return container->read(appShutdownProvider);
  }

  std::vector<std::string>& steps() { return session->steps; }


  async::TestClock clock;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::unique_ptr<state::ProviderContainer> container;
  std::vector<int> exits;
};

TEST_F(ShutdownTest, RunsEveryStepInOrderAndExitsWithZero) {
  auto quit = make();
  quit->bindWindowHooks(
      [&] {
        steps().push_back("tray");
        return async::makeReady();
      },
      [&] {
        steps().push_back("close");
        return async::makeReady();
      });
  auto done = quit->quit("tray Quit");
  clock.flush();
  EXPECT_EQ(steps(), (std::vector<std::string>{"tray", "mark", "abort", "stop", "revert", "sweep", "flush", "close",
                                               "flush", "hook1", "kill", "hook2", "exit"}));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(test::appLogLinesWith("quitting: "), std::vector<std::string>{"info [shutdown] quitting: tray Quit"});
  // The deadline was cancelled: nothing more happens later.
  clock.advance(10s);
  EXPECT_EQ(exits.size(), 1u);
}

TEST_F(ShutdownTest, SecondQuitIsIgnored) {
  auto quit = make();
  auto first = quit->quit("tray Quit");
  auto second = quit->quit("SIGTERM", false);
  clock.flush();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(test::appLogLinesWith("quitting: ").size(), 1u);
}

TEST_F(ShutdownTest, WithoutWindowSkipsTrayAndCloseAndFlushesOnce) {
  auto quit = make();
  int tray = 0;
  quit->bindWindowHooks(
      [&] {
        ++tray;
        return async::makeReady();
      },
      [&] {
        ++tray;
        return async::makeReady();
      });
  auto done = quit->quit("SIGTERM", false);
  clock.flush();
  EXPECT_EQ(tray, 0);
  EXPECT_EQ(steps(), (std::vector<std::string>{"mark", "abort", "stop", "revert", "sweep", "flush", "hook1", "kill",
                                               "hook2", "exit"}));
}

TEST_F(ShutdownTest, CoreThatDoesNotStopIsKilledAfterTwoSeconds) {
  session->stopHangs = true;
  auto quit = make();
  auto done = quit->quit("tray Quit");
  clock.advance(1999ms);
  EXPECT_TRUE(exits.empty());
  clock.advance(1ms);
  EXPECT_EQ(test::appLogLinesWith("did not finish").size(), 1u);
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(steps(), (std::vector<std::string>{"mark", "abort", "stop", "kill", "revert", "sweep", "flush", "hook1",
                                               "kill", "hook2", "exit"}));
}

TEST_F(ShutdownTest, HungTrayDisposeIsCutAtTheDeadline) {
  auto quit = make();
  async::Completer<void> never;
  quit->bindWindowHooks([&] { return never.future(); }, [] { return async::makeReady(); });
  auto done = quit->quit("tray Quit");
  clock.advance(4999ms);
  EXPECT_TRUE(exits.empty());
  clock.advance(1ms);
  EXPECT_EQ(test::appLogLinesWith("deadline"),
            std::vector<std::string>{"warning [shutdown] quit() hit 5s deadline — forcing core cleanup + exit(0)"});
  EXPECT_EQ(steps(), (std::vector<std::string>{"hook1", "kill", "hook2", "exit"}));
  // The tray completing late does not run the rest of the sequence after the exit.
  never.complete();
  clock.advance(10s);
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ShutdownTest, NoCoreAndAFailingRevertStillReachTheExit) {
  session->core = false;
  session->exists = false;
  session->revertFails = true;
  auto quit = make();
  auto done = quit->quit("window close");
  clock.flush();
  EXPECT_EQ(steps(), (std::vector<std::string>{"revert", "sweep", "flush", "hook1", "kill", "hook2", "exit"}));
  EXPECT_EQ(test::appLogLinesWith("revert on quit failed"),
            std::vector<std::string>{"warning [shutdown] system proxy revert on quit failed: no proxy service"});
}

TEST_F(ShutdownTest, UnboundQuitFails) {
  state::ProviderContainer bare;
  auto quit = bare.read(appQuitProvider);
  auto done = quit->quit("tray Quit");
  clock.flush();
  ASSERT_TRUE(done.isReady());
  EXPECT_THROW(async::runUntil(done), std::logic_error);
}

TEST_F(ShutdownTest, KillActionKillsEverySpawnedCore) {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  lifecycle::rememberSpawnedCorePid(child);
  lifecycle::killSpawnedCores();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(lifecycle::spawnedCorePids().empty());
}

TEST_F(ShutdownTest, SignalHooksLogAndQuitOnce) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
    SCOPED_TRACE(name);
    resetAppLogForTests();
    std::vector<std::string> reasons;
    SignalHooks hooks([&](const std::string& reason) { reasons.push_back(reason); });
    hooks.install();
    ::raise(signal);
    async::waitFor([&] { return hooks.delivered() == 1; });
    ::raise(SIGTERM);
    async::waitFor([&] { return hooks.delivered() == 2; });
    EXPECT_EQ(reasons, std::vector<std::string>{name});
    EXPECT_EQ(test::appLogLinesWith("received"), std::vector<std::string>{"info [linux-lifecycle] received " + name +
                                                           " — tearing down the tunnel before exit"});
  }
}

// Installed at the entry, before the start has a quit to bind: the signal waits for it, or
// ends the process once the grace is over when no quit ever comes.
TEST_F(ShutdownTest, ASignalBeforeTheQuitIsBoundQuitsOnceItIs) {
  std::vector<std::string> reasons;
  int exits = 0;
  SignalHooks hooks;
  hooks.setUnboundExit([&] { ++exits; });
  hooks.install();
  ::raise(SIGHUP);
  async::waitFor([&] { return hooks.delivered() == 1; });
  EXPECT_TRUE(reasons.empty());
  clock.advance(SignalHooks::kUnboundGrace - std::chrono::milliseconds(1));
  hooks.bindQuit([&](const std::string& reason) { reasons.push_back(reason); });
  EXPECT_EQ(reasons, std::vector<std::string>{"SIGHUP"});
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(exits, 0);

  SignalHooks unbound;
  unbound.setUnboundExit([&] { ++exits; });
  unbound.install();
  ::raise(SIGTERM);
  async::waitFor([&] { return unbound.delivered() == 1; });
  clock.advance(SignalHooks::kUnboundGrace);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(test::appLogLinesWith("never bound"),
            std::vector<std::string>{"warning [linux-lifecycle] the quit was never bound — exiting without it"});
}

}  // namespace
}  // namespace qv
