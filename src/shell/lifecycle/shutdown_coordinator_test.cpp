/*
 * Tests the quit sequence, its time bounds and the signal hooks that trigger a quit. Most cases
 * use a fake session and options whose hooks append a word to one shared list, so a single
 * comparison checks both which steps ran and in what order. A test clock drives the timeouts, and
 * the exit action records its status instead of ending the process. The real exit is exercised in
 * a child run of this same program, whose exit status and settings file the parent inspects.
 */
#include "shell/lifecycle/shutdown_coordinator.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/lifecycle/quit_ports.h"
#include "shell/lifecycle/signal_hooks.h"
#include "shell/lifecycle/spawned_cores.h"
#include "shell/log/app_log.h"
#include "shell/settings/prefs_access.h"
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
    // The gate is not completed by the tests here, so a hanging stop can end only through the
    // coordinator's timeout.
    if (stopHangs) return stopGate.future();
    return async::makeReady();
  }
  async::Future<void> revertSystemProxy() override {
    steps.push_back("revert");
    // Fails through the future and not by a throw at the call, so the error reaches the
    // coordinator at its co_await.
    if (revertFails) return async::makeFailed<void>(std::runtime_error("no proxy service"));
    return async::makeReady();
  }
  bool exists = true;
  bool core = true;
  bool stopHangs = false;
  bool revertFails = false;
  async::Completer<void> stopGate;
  // The fixture's hooks write here too, which puts session steps and coordinator steps into one
  // order.
  std::vector<std::string> steps;
};

class ShutdownTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // The log and the remembered pids are process-wide; leftovers from an earlier test would upset
    // the line counts and could be killed by a later kill.
    resetAppLogForTests();
    lifecycle::resetSpawnedCorePidsForTests();
  }

  // Builds a fresh container and reads the coordinator from it. The session's flags are read when
  // a step runs, so a test may set them before or after this call, as long as it does so before
  // the quit.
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
    o.settingsFlush = [this] {
      steps().push_back("settings");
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
  // Declared before the container, so the container and its coordinator are destroyed first, while
  // the session and the clock still exist.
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
  // "flush" stands on both sides of "close", and "kill" appears even though the core stopped
  // properly, because it belongs to the final hooks.
  EXPECT_EQ(steps(), (std::vector<std::string>{"tray", "mark", "abort", "stop", "revert", "sweep", "settings", "flush", "close",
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
  // Returns at the quitting check: its reason is not logged, and its false for the window does not
  // alter the quit already under way.
  auto second = quit->quit("SIGTERM", false);
  clock.flush();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(test::appLogLinesWith("quitting: ").size(), 1u);
}

// Both window hooks raise the same counter, so a zero shows that neither the teardown nor the
// close was called.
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
  EXPECT_EQ(steps(), (std::vector<std::string>{"mark", "abort", "stop", "revert", "sweep", "settings", "flush", "hook1", "kill",
                                               "hook2", "exit"}));
}

TEST_F(ShutdownTest, CoreThatDoesNotStopIsKilledAfterTwoSeconds) {
  session->stopHangs = true;
  auto quit = make();
  auto done = quit->quit("tray Quit");
  // One millisecond short of kStopWait the quit is still waiting; the next millisecond ends the
  // stop and the remaining steps finish without more clock time.
  clock.advance(1999ms);
  EXPECT_TRUE(exits.empty());
  clock.advance(1ms);
  EXPECT_EQ(test::appLogLinesWith("did not finish").size(), 1u);
  EXPECT_EQ(exits, std::vector<int>{0});
  // The first "kill" is the reaction to the timeout and comes before the revert; the second is the
  // usual one of the final hooks.
  EXPECT_EQ(steps(), (std::vector<std::string>{"mark", "abort", "stop", "kill", "revert", "sweep", "settings", "flush", "hook1",
                                               "kill", "hook2", "exit"}));
}

TEST_F(ShutdownTest, HungTrayDisposeIsCutAtTheDeadline) {
  auto quit = make();
  async::Completer<void> never;
  quit->bindWindowHooks([&] { return never.future(); }, [] { return async::makeReady(); });
  auto done = quit->quit("tray Quit");
  // The tray step never returns, so this is the timer armed in quit() itself; the core steps that
  // would replace it are not reached.
  clock.advance(4999ms);
  EXPECT_TRUE(exits.empty());
  clock.advance(1ms);
  EXPECT_EQ(test::appLogLinesWith("deadline"),
            std::vector<std::string>{"warning [shutdown] quit() hit 5s deadline — forcing core cleanup + exit(0)"});
  // The deadline goes straight to the final hooks: no stop, revert, settings wait or flush is in
  // the list.
  EXPECT_EQ(steps(), (std::vector<std::string>{"hook1", "kill", "hook2", "exit"}));
  // The tray completing late does not run the rest of the sequence after the exit.
  never.complete();
  // Completing the tray's future resumes quit(), which finds exited_ set and returns before the
  // core steps.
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
  // No "mark" without a controller and no "abort" or "stop" without an active core, while the
  // revert is still tried and its failure only costs a log line.
  EXPECT_EQ(steps(), (std::vector<std::string>{"revert", "sweep", "settings", "flush", "hook1", "kill", "hook2", "exit"}));
  EXPECT_EQ(test::appLogLinesWith("revert on quit failed"),
            std::vector<std::string>{"warning [shutdown] system proxy revert on quit failed: no proxy service"});
}

TEST_F(ShutdownTest, UnboundQuitFails) {
  state::ProviderContainer bare;
  auto quit = bare.read(appQuitProvider);
  auto done = quit->quit("tray Quit");
  clock.flush();
  // The unbound quit fails at once, so the future is ready without a clock step; the error type is
  // caught as a std::logic_error.
  ASSERT_TRUE(done.isReady());
  EXPECT_THROW(async::runUntil(done), std::logic_error);
}

TEST_F(ShutdownTest, KillActionKillsEverySpawnedCore) {
  const pid_t child = fork();
  if (child == 0) {
    // The child sleeps until a signal arrives, so its end must come from the kill. _exit keeps it
    // from running the parent's exit handlers and test code.
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  lifecycle::rememberSpawnedCorePid(child);
  lifecycle::killSpawnedCores();
  int status = 0;
  // Collects the child before its status is examined and leaves no zombie; termination by SIGKILL,
  // not an ordinary exit, is the proof.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(lifecycle::spawnedCorePids().empty());
}

// A change made just before the quit is written by a worker thread; the quit waits for it
// (bounded) instead of ending the process under it. The quit exits, so a run of this program of
// its own does it (the child test below), with the real quit of the root container.
constexpr const char* kChildSettingsFile = "QV_TEST_SHUTDOWN_SETTINGS_FILE";

TEST_F(ShutdownTest, ASettingsWriteStillOnItsWayIsInTheFileAfterTheExit) {
  files::TempDir dir{"qv-shutdown-settings-"};
  const auto file = dir.path() / "shared_preferences.json";
  // The link names the running executable, so the child is this same test program wherever it was
  // built.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child test is disabled to keep it out of ordinary runs; it needs both the flag that allows
  // disabled tests and a filter that selects it alone.
  const char* argv[] = {self.c_str(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=ShutdownTest.DISABLED_ChildQuitsRightAfterAChange", nullptr};
  // Changes a copy of the environment, so the variable reaches the child but not this process. The
  // call takes over the array it is given, and the returned one is freed after the spawn.
  char** envp = g_environ_setenv(g_get_environ(), kChildSettingsFile, file.c_str(), TRUE);
  int status = -1;
  GError* error = nullptr;
  const gboolean spawned =
      g_spawn_sync(nullptr, const_cast<char**>(argv), envp, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                   nullptr, &status, &error);
  g_strfreev(envp);
  ASSERT_TRUE(spawned) << (error ? error->message : "");
  // Checked before the exit status, which has a meaning only when the child ended by exiting and
  // not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  // A child that reaches its FAIL line ends with a nonzero status from the test runner, so 0 tells
  // the two ends apart.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0 is the quit's exit";
  ASSERT_TRUE(std::filesystem::exists(file)) << "the exit came before the write";
  // The child sets "quor.kill_switch" in a store opened with the prefix "qv", which gives the key
  // "qv.quor.kill_switch" in the file.
  EXPECT_NE(files::readFile(file).find("\"qv.quor.kill_switch\":true"), std::string::npos) << files::readFile(file);
}

// Uses the provider's own coordinator with its default options, so the quit really calls
// std::exit. Run by hand without the variable it stops at the first assertion.
TEST_F(ShutdownTest, DISABLED_ChildQuitsRightAfterAChange) {
  const char* file = std::getenv(kChildSettingsFile);
  ASSERT_NE(file, nullptr);
  prefs::PrefsOptions options;
  // A slow disk: the write is still on its way when the rest of the quit is done.
  options.beforeRename = [](const std::filesystem::path&) { std::this_thread::sleep_for(300ms); };
  auto store = prefs::PrefsStore::openNow(file, "qv", options);
  // No active core means no stop to wait for, which leaves the settings write as the slow part of
  // the quit.
  session->core = false;
  state::ProviderContainer root(std::vector<state::Override>{
      quitSessionPortProvider.overrideWithValue(std::static_pointer_cast<QuitSessionPort>(session)),
      preferencesOverrideProvider.overrideWithValue(std::optional<std::shared_ptr<prefs::PrefsStore>>(store)),
  });
  // Detached, so nothing in this test waits for the write; only the quit's settings step does.
  store->setBool("quor.kill_switch", true).detach();
  auto done = root.read(appShutdownProvider)->quit("tray Quit", false);
  // The test clock runs no faster than the real one, so the quit's bounds cannot run out
  // before the slow write ends; the quit's exit ends this loop.
  for (int i = 0; i < 5000; ++i) {
    async::runPending();
    std::this_thread::sleep_for(1ms);
    clock.advance(1ms);
  }
  FAIL() << "the quit never exited";
}

TEST_F(ShutdownTest, SignalHooksLogAndQuitOnce) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
    SCOPED_TRACE(name);
    resetAppLogForTests();
    std::vector<std::string> reasons;
    // A fresh set of hooks for each signal, so the count of delivered signals starts from zero
    // each time.
    SignalHooks hooks([&](const std::string& reason) { reasons.push_back(reason); });
    hooks.install();
    ::raise(signal);
    // The handler's work is seen only once the loop has run, so the test waits for the delivered
    // count before it raises the next signal.
    async::waitFor([&] { return hooks.delivered() == 1; });
    ::raise(SIGTERM);
    async::waitFor([&] { return hooks.delivered() == 2; });
    // Two signals were delivered, but only the first one's name reaches the quit; the later
    // SIGTERM adds neither a reason nor a log line.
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
  // Stops 1 ms before the grace ends, the last moment at which a bound quit must still win over
  // the unbound exit.
  clock.advance(SignalHooks::kUnboundGrace - std::chrono::milliseconds(1));
  hooks.bindQuit([&](const std::string& reason) { reasons.push_back(reason); });
  // Binding hands over the waiting signal at once, with no further loop run or clock step.
  EXPECT_EQ(reasons, std::vector<std::string>{"SIGHUP"});
  // Goes well past the end of the grace to show that the bind also called off the unbound exit.
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(exits, 0);

  // The other outcome: no quit is bound, so the full grace runs out and the shared counter goes
  // from 0 to 1.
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
