// The root container as the start-up builds it, with the fake core as a real child process
// started through the connection controller: the shell follows the controller's status and the
// quit reaches the controller and stops its core.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/fake_core_session_testing.h"
#include "core/config/plan/core_config_builder.h"
#include "core/runner/core_runner_providers.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/app/shell_inputs.h"
#include "shell/lifecycle/quit_ports.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/log/app_log.h"
#include "shell/log_viewer/tech_log_links.h"
#include "shell/settings/package_info.h"
#include "shell/startup/integration_bindings.h"
#include "shell/startup/root_container.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the root container with the application's real bindings, replacing just the shutdown
// coordinator and the config builder, so that a quit can run to its end inside the test process.
class RootSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test counts a log line exactly, so lines from earlier tests must be gone.
    resetAppLogForTests();
    fs::create_directories(dir_.path() / "configs");
    ShutdownOptions options;
    // Records the exit status instead of ending the test process.
    options.exitAction = [this](int status) { exits_.push_back(status); };
    // The cleanup, kill and flush steps do nothing here, so the core's exit checked later cannot
    // be credited to them; it has to come from the quit reaching the controller.
    options.coreCleanup = [] { return async::makeReady(); };
    options.killAction = [] {};
    options.logFlush = [] { return async::makeReady(); };
    auto bindings = integrationBindings();
    // appQuitProvider reads this provider, so the quit in the test runs through this coordinator
    // and its options.
    bindings.push_back(appShutdownProvider.overrideWith(
        [options](state::Ref& ref) { return std::make_shared<ShutdownCoordinator>(ref, options); }));
    bindings.push_back(coreConfigBuilderProvider.overrideWith([dir = dir_.path()](state::Ref&) {
      return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dir] { return dir; }}, defaultCoreBuildHooks());
    }));
    // With a store given, the settings providers get it at once and the late-load path is not
    // taken.
    root_ = buildRootContainer(false, PackageInfo{}, std::optional<PrefsStorePtr>(store_), std::move(bindings));
  }

  void TearDown() override {
    test::endFakeCoreSession(HasFailure(), rig_, *store_, [this] { root_.reset(); });
  }

  // Order matters: the store and the rig take their paths from dir_, and members are destroyed in
  // reverse, so the container goes before the exit list, rig, store and folder it uses.
  files::TempDir dir_{"qv-root-session-"};
  std::shared_ptr<prefs::PrefsStore> store_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
  test::FakeCoreSessionRig rig_{QV_FAKE_CORE, dir_.path() / "configs"};
  std::vector<int> exits_;
  std::unique_ptr<state::ProviderContainer> root_;
};

TEST_F(RootSessionTest, TheShellFollowsTheControllerAndTheQuitStopsItsSession) {
  std::vector<bool> connected;
  auto connectedWatch = root_->listen(connectionConnectedProvider, [&](bool c) { connected.push_back(c); });
  std::vector<ConnectionStatus> logPhases;
  auto logWatch =
      root_->listen(techLogVpnStatusProvider, [&](const VpnStatus& s) { logPhases.push_back(s.status); });
  EXPECT_FALSE(root_->read(connectionConnectedProvider));

  // Reading the notifier creates the controller, so this comes before the quit port is asked
  // whether one exists.
  auto& controller = *root_->read(connectionControllerProvider.notifier());
  EXPECT_TRUE(root_->read(quitSessionPortProvider)->controllerExists());
  async::runUntil(rig_.startSession(controller), 30s);
  ASSERT_EQ(controller.state().status, ConnectionStatus::connected);
  EXPECT_TRUE(root_->read(connectionConnectedProvider));
  EXPECT_EQ(root_->read(techLogVpnStatusProvider).status, ConnectionStatus::connected);
  EXPECT_EQ(root_->read(techLogVpnStatusProvider).location, controller.state().location);
  // Taken before the quit, so the process can still be asked about its exit whatever the
  // controller then does with its runner.
  auto core = controller.coreRunner()->process();
  ASSERT_TRUE(core);
  EXPECT_EQ(root_->read(activeCoreRunnerProvider), controller.coreRunner());

  auto quit = root_->read(appQuitProvider);
  async::runUntil(quit->quit("SIGTERM", false), 20s);
  // Exactly one entry: a quit that ran the exit action twice would give {0, 0} and fail.
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(controller.quitting());
  EXPECT_TRUE(controller.stoppedByUser());
  EXPECT_TRUE(core->hasExited());
  EXPECT_EQ(test::appLogCount("quitting: SIGTERM"), 1);
  EXPECT_FALSE(root_->read(connectionConnectedProvider));
  EXPECT_NE(root_->read(techLogVpnStatusProvider).status, ConnectionStatus::connected);
  // Checks the history as well as the end state: {true, false} passes, {false} fails because the
  // connection was not announced, and {true} fails because its end was not.
  ASSERT_FALSE(connected.empty());
  EXPECT_FALSE(connected.back());
  EXPECT_NE(std::find(connected.begin(), connected.end(), true), connected.end());
  EXPECT_NE(std::find(logPhases.begin(), logPhases.end(), ConnectionStatus::connected), logPhases.end());

  // A connect after the quit is ignored, so nothing comes back up.
  async::runUntil(controller.connect(test::FakeCoreSessionRig::subscription(7)), 5s);
  // An empty queue shows the connect was not put off until later, and the flag below that it did
  // not take effect.
  EXPECT_EQ(controller.queuedOperations(), 0);
  EXPECT_FALSE(root_->read(connectionConnectedProvider));
}

}  // namespace
}  // namespace qv
