// The install flow with the real service client over the fake service: this platform's
// installer, the error table, the outcomes (the quit through the application's quit binding),
// one install at a time, and the installer channel through a real messenger pair.
#include "desktop/updater/update_install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/actions/app_actions.h"
#include "desktop/updater/updater_test_support.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "support/action_activations.h"
#include "support/gtk_test.h"
#include "support/recording_quit.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Phase = UpdateInstallPhase;
using test::UpdaterHarness;

// Drives one install to its end: starts it, runs the async loop until the returned future
// completes (at most 20 s), then reads the state back. The outcome is judged from that state,
// since the flow turns an installer's errors into phases. It may be called again on the same
// harness to press the button twice.
UpdateInstallState installWith(UpdaterHarness& h) {
  auto install = h.container->read(updateInstallProvider.notifier());
  auto running = install->startInstall();
  async::runUntil(running, 20s);
  return h.container->read(updateInstallProvider);
}

// Overrides the platform installer with one that fails. The co_return makes the lambda a
// coroutine, so what raise throws comes out through the returned future. The coroutine reads raise
// from the lambda object and not from its own frame, so that object has to live until raise has
// run. The cancel function stays empty, so tests using this must not cancel a download.
state::Override installerThatFails(std::function<void()> raise) {
  return platformInstallerProvider.overrideWithValue(PlatformInstaller{
      [raise](InstallerRequest) -> async::Future<int> {
        raise();
        co_return 0;
      },
      {}});
}

TEST(UpdateInstall, ThisPlatformEndsInNoInstallerAtOnce) {
  UpdaterHarness h;
  std::vector<UpdateInstallState> seen;
  // fireImmediately also records the state before the install, which is why the idle state is
  // seen[0].
  auto watch = h.container->listen(updateInstallProvider, [&](const UpdateInstallState& s) { seen.push_back(s); },
                                   {.fireImmediately = true});
  const auto end = installWith(h);
  EXPECT_EQ(end, (UpdateInstallState{Phase::failed, 0, 0, std::nullopt, UpdateFailure::noInstaller}));
  // Idle, preparing, failed: the phase passes through preparing even when the installer raises at
  // once.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], UpdateInstallState{});
  EXPECT_EQ(seen[1], UpdateInstallState{Phase::preparing});
  EXPECT_EQ(updateFailureText(*appLEn(), end.failure), "Couldn't find the update installer.");
  // Nothing was fetched for it.
  EXPECT_EQ(h.asked(), 0u);
  // Pressed again after the failure: a new install, the same end.
  EXPECT_EQ(installWith(h), end);
  // The second run adds two states, preparing and failed, to the first three; the flow does not
  // pass through idle again between them.
  EXPECT_EQ(seen.size(), 5u);
}

TEST(UpdateInstall, ErrorsEndTheFlowByTheirType) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    UpdateInstallState end;
  };
  // The fields are given in declaration order: phase, received, total, rate, failure. A failure
  // leaves the byte counts at 0 here because no progress was reported.
  const auto failed = [](UpdateFailure kind) { return UpdateInstallState{Phase::failed, 0, 0, std::nullopt, kind}; };
  // Cancellation returns to idle and a missing permission has a phase of its own, so neither
  // carries a failure kind. A 503 from the service ends in noInstaller, while a lost connection
  // ends in network. Several of these types derive from std::runtime_error, as does the plain
  // error of the last case, so the specific types must be recognised before the general one.
  const Case cases[] = {
      {"cancelled", [] { throw UpdateCancelledException(); }, UpdateInstallState{}},
      {"permission", [] { throw InstallPermissionNeededException(); }, UpdateInstallState{Phase::permissionNeeded}},
      {"integrity", [] { throw UpdateFailedException(UpdateFailure::integrity, "digest"); },
       failed(UpdateFailure::integrity)},
      {"network", [] { throw ApiNetworkException("offline", ApiErrorKind::noConnection); },
       failed(UpdateFailure::network)},
      {"server", [] { throw ApiServerException("boom", 503); }, failed(UpdateFailure::noInstaller)},
      {"file system",
       [] {
         throw std::filesystem::filesystem_error("write", std::make_error_code(std::errc::no_space_on_device));
       },
       failed(UpdateFailure::storage)},
      {"other", [] { throw std::runtime_error("odd"); }, failed(UpdateFailure::unknown)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case starts from idle, so no end state carries over to the next.
    UpdaterHarness h("1.4.0", "140", {installerThatFails(c.raise)});
    EXPECT_EQ(installWith(h), c.end);
  }
}

TEST(UpdateInstall, OutcomesAndTheQuit) {
  // 5 stands for the indexes above 2, which must end the same way as 2 does.
  for (int outcome : {0, 1, 2, 5}) {
    SCOPED_TRACE(outcome);
    auto quit = std::make_shared<test::RecordingQuit>();
    // Declared before the harness because the installer lambda writes to it by reference; it
    // outlives the container that holds the lambda.
    std::optional<InstallerRequest> given;
    UpdaterHarness h("1.4.0", "140",
                     {appQuitProvider.overrideWithValue(std::shared_ptr<AppQuit>(quit)),
                      platformInstallerProvider.overrideWithValue(PlatformInstaller{
                          [&given, outcome](InstallerRequest request) {
                            given = std::move(request);
                            return async::makeReady(outcome);
                          },
                          {}})});
    // Has to be attached before the install starts, or the quit command of outcome 1 would be
    // missed.
    test::ActionActivations commands(G_ACTION_MAP(h.container->read(appActionsProvider)->group()));
    const auto end = installWith(h);
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->services.package.buildNumber, "140");
    EXPECT_FALSE(given->language.empty());
    if (outcome == 0) {
      EXPECT_EQ(end, UpdateInstallState{Phase::handedOff});
    }
    // The quit must pass through the action group and reach AppQuit once, with the same reason in
    // both places. The phase stays at preparing, as the process is expected to end.
    if (outcome == 1) {
      // The application's one quit command, as the tray's Quit and the window's close run it.
      EXPECT_EQ(commands.names(), std::vector<std::string>{"quit('installing an update')"});
      EXPECT_EQ(quit->reasons, std::vector<std::string>{"installing an update"});
      EXPECT_EQ(end, UpdateInstallState{Phase::preparing});
    } else {
      EXPECT_TRUE(quit->reasons.empty());
      EXPECT_TRUE(commands.names().empty());
    }
    if (outcome >= 2) {
      EXPECT_EQ(end, UpdateInstallState{Phase::installerClosed});
    }
  }
}

TEST(UpdateInstall, OneInstallAtATimeWithItsReportsAndCancel) {
  // Left open until the test completes it, which keeps the first install running while the second
  // press, the reports and the cancel are tried.
  async::Completer<int> outcome;
  std::optional<InstallerRequest> given;
  int runs = 0;
  int cancels = 0;
  UpdaterHarness h("1.4.0", "140",
                   {platformInstallerProvider.overrideWithValue(PlatformInstaller{
                       [&](InstallerRequest request) {
                         ++runs;
                         given = std::move(request);
                         return outcome.future();
                       },
                       [&](const UpdateServices&) { ++cancels; }})});
  auto install = h.container->read(updateInstallProvider.notifier());
  auto first = install->startInstall();
  // The request may reach the installer some turns of the loop after startInstall returns, so the
  // test waits for it before pressing again.
  ASSERT_TRUE(test::pumpUntil([&] { return given.has_value(); }, 20s));
  auto second = install->startInstall();  // a second press while preparing
  async::runPending();
  // The ignored press gives a future that is already complete while the first install is still
  // open; it does not wait for that install.
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(runs, 1);
  install->cancelUpdateDownload();  // not downloading: nothing asked
  // Index 0 moves the phase from preparing to downloading. The report after it is published
  // because the total changes from 0 to 1 000, and it carries no rate, since a single sample gives
  // none.
  given->onInstallerPhase(0);
  given->onDownloadProgress(500, 1'000);
  EXPECT_EQ(h.container->read(updateInstallProvider), (UpdateInstallState{Phase::downloading, 500, 1'000}));
  install->cancelUpdateDownload();
  // The installer's cancel function may be called on a later turn of the loop, so the count is
  // waited for.
  EXPECT_TRUE(test::pumpUntil([&] { return cancels == 1; }, 10s));
  // Here the test plays the installer: the install ends when its future fails with the
  // cancellation, and the state then returns to idle with the byte counts cleared.
  outcome.completeError(std::make_exception_ptr(UpdateCancelledException()));
  async::runUntil(first, 10s);
  EXPECT_EQ(h.container->read(updateInstallProvider), UpdateInstallState{});
  EXPECT_EQ(runs, 1);
}

TEST(InstallerChannel, UnansweredAndAnsweredCalls) {
  // No engine at all, and an engine where nothing answers the channel: both count as no.
  EXPECT_FALSE(async::runUntil(installerCanInstall(nullptr), 5s));
  EXPECT_FALSE(async::runUntil(requestInstallSettings(nullptr), 5s));
  engine::MessengerPair pair;
  // The app end has a messenger now, but no handler is registered on the host end yet.
  EXPECT_FALSE(async::runUntil(installerCanInstall(&pair.app()), 5s));
  EXPECT_FALSE(async::runUntil(requestInstallSettings(&pair.app()), 5s));

  struct Case {
    engine::MethodResponse answer;
    bool canInstall;
    bool settingsOpened;
  };
  // A null success separates the two calls: it is no permission to install, yet it counts as
  // settings opened. An error answer is false for both and does not reach the caller as an
  // exception.
  const Case cases[] = {
      {engine::MethodResponse::success(nullptr), false, true},
      {engine::MethodResponse::success(true), true, true},
      {engine::MethodResponse::success(false), false, false},
      {engine::MethodResponse::error("PlatformException", "no"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.toString());
    engine::MethodChannel host(pair.host(), kInstallerChannel);
    std::vector<std::string> methods;
    // The handler holds methods and c by reference, so both calls have to finish within this turn
    // of the loop.
    host.setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
      methods.push_back(call.method);
      result.respond(c.answer);
    });
    EXPECT_EQ(async::runUntil(installerCanInstall(&pair.app()), 5s), c.canInstall);
    EXPECT_EQ(async::runUntil(requestInstallSettings(&pair.app()), 5s), c.settingsOpened);
    // The method names are the contract with the host side of the channel; each call sends one
    // message.
    EXPECT_EQ(methods, (std::vector<std::string>{"canInstall", "openInstallSettings"}));
  }
}

}  // namespace
}  // namespace qv
