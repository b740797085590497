// The connect at launch waiting for the first latency sweep: the real sweep over a loopback
// location that never answers, on the virtual clock; the connect the pass asks for is recorded
// with the virtual time it was asked at.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "auth/session/session_controller.h"
#include "connection/controller/connection_controller.h"
#include "connection/launch_connect/launch_auto_connect.h"
#include "features/subscriptions/state/subscription_state.h"
#include "probes/sweep/sweep_testing.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/loopback_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing_samples::loopbackLocation;

// Puts the launch connect on the virtual clock of the sweep tests. The connect itself is replaced
// by a recorder, so the time between asking and connecting consists only of the wait for the
// sweep.
class AutoConnectFirstSweepTest : public testing_samples::SweepTest {
 protected:
  // A failed ASSERT leaves only this helper, so the tests check HasFatalFailure after calling it.
  void startWithAutoConnect() {
    ASSERT_TRUE(drive([f = prefs->setBool(settings::autoConnectOnLaunch.key, true)] { return f.isReady(); }));
    ConnectionControllerHooks hooks;
    // Stands in for the pipeline: it notes the time and source and returns at once. The status
    // never becomes an error, so the pass ends after one attempt.
    hooks.runConnect = [this](ConnectionController&, ConnectSource source, Subscription, std::optional<std::string>,
                              std::optional<RecoveryReason>) {
      connects.push_back({clock.monotonicNow(), source});
      return async::makeReady();
    };
    start({
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs)),
        connectionControllerHooksProvider.overrideWithValue(hooks),
        currentSubscriptionProvider.overrideWith([] {
          return std::make_shared<state::StateController<std::optional<Subscription>>>(
              [](state::Ref&) { return std::optional<Subscription>(Subscription{.id = 7, .isActive = true}); });
        }),
    });
    container->read(sessionProvider.notifier())->setAuthState(SignedInAuthState{});
    // What the pass awaits before the sweep is had already, so the wait is the sweep's alone.
    auto setting = container->read(autoConnectOnLaunchProvider.future());
    auto restore = container->read(activeSubscriptionChoiceProvider.notifier())->activeSubscriptionLoaded();
    ASSERT_TRUE(drive([&] { return setting.isReady() && restore.isReady(); }));
  }
  AutoConnectPort& port() { return *container->read(autoConnectPortProvider); }

  struct Connect {
    async::MonoTime at;
    ConnectSource source;
  };
  std::vector<Connect> connects;
  test::UnansweredListener silent;
};

// The location never answers, so no reading arrives and only the time limit can release the
// connect.
TEST_F(AutoConnectFirstSweepTest, ASlowFirstSweepLetsTheConnectStartAfter1500Ms) {
  startWithAutoConnect();
  if (HasFatalFailure()) return;
  setList({loopbackLocation("Dublin", silent.port())});
  // The sweep must be running before the pass asks, so that there is a first sweep to wait for.
  ASSERT_TRUE(drive([&] { return sweep().sweepRunning(); }));
  const auto asked = clock.monotonicNow();
  auto run = port().runAutoConnect();
  // One millisecond short of the limit: neither a connect nor its log line may exist yet.
  clock.advance(1499ms);
  EXPECT_TRUE(connects.empty());
  EXPECT_FALSE(test::appLogHas("auto-connect: attempt"));
  clock.advance(1ms);
  // The clock must not move further here, since the connect's time is compared exactly: 1499 + 1 =
  // 1500 ms after asking.
  ASSERT_TRUE(drive([&] { return !connects.empty(); }, 0ms));
  EXPECT_EQ(connects.front().at - asked, 1500ms);
  EXPECT_EQ(connects.front().source, ConnectSource::autoLaunch);
  EXPECT_TRUE(sweep().sweepRunning()) << "the sweep itself goes on";
  EXPECT_TRUE(test::appLogHas("[ping] connect did not wait out the first sweep (1500ms budget spent)"));
  EXPECT_TRUE(test::appLogHas("[vpn] auto-connect: attempt 1/2"));
  ASSERT_TRUE(drive([&] { return run.isReady(); }, 0ms));
  EXPECT_EQ(connects.size(), 1u);
}

// The sweep is still running, but one measured reading makes hasAnyPingReading true and the pass
// skips the wait.
TEST_F(AutoConnectFirstSweepTest, AReadingAlreadyHadMeansNoWait) {
  startWithAutoConnect();
  if (HasFatalFailure()) return;
  setList({loopbackLocation("Dublin", silent.port())});
  ASSERT_TRUE(drive([&] { return sweep().sweepRunning(); }));
  auto map = std::make_shared<ReadingsMap>();
  LocationReading reading;
  reading.host = "127.0.0.1";
  reading.available = true;
  reading.latencyMs = 30;
  reading.measuredAt = clock.now();
  (*map)["Dublin"] = std::make_shared<const LocationReading>(reading);
  // Published by hand while the silent location keeps the sweep open, so the reading cannot come
  // from a finished sweep.
  sweep().publishReadings(std::move(map), /*overlay=*/false);
  const auto asked = clock.monotonicNow();
  auto run = port().runAutoConnect();
  ASSERT_TRUE(drive([&] { return !connects.empty(); }, 0ms));
  // Equal times mean a wait of 0 ms.
  EXPECT_EQ(connects.front().at, asked);
  EXPECT_FALSE(test::appLogHas("connect did not wait out the first sweep"));
}

}  // namespace
}  // namespace qv
