// The connect at launch on real sessions: the connect pipeline over a loopback HTTPS
// subscription with the fake core as a child process, the sign-in state and the setting in a
// private folder; the 2 s between the attempts on virtual time.
#include <gtest/gtest.h>

#include <chrono>

#include "auth/session/session_controller.h"
#include "connection/controller/connection_controller.h"
#include "connection/launch_connect/launch_auto_connect.h"
#include "connection/switch/pipeline_session_testing.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/async.h"
#include "probes/readings/sweep_controller.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/side_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::appLogHas;

// Drives the launch connect against the real connection controller and pipeline. Only the wait
// between the attempts runs on side_, so a test moves that wait by hand while the connects
// themselves take real time.
class LaunchAutoConnectTest : public testing::Test {
 protected:
  void start(bool settingOn, AuthState auth = SignedInAuthState{}) {
    // The setting is stored before the container exists, so the first read of it already sees the
    // wanted value.
    async::runUntil(rig_.store().setBool(settings::autoConnectOnLaunch.key, settingOn));
    // The hooks pass through unchanged, which keeps the rig's own connect pipeline in place.
    auto overrides = rig_.overrides([](state::ProviderContainer&, ConnectionControllerHooks base) { return base; });
    overrides.push_back(autoConnectClockProvider.overrideWithValue(static_cast<async::Clock*>(&side_.clock())));
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    container_->read(sessionProvider.notifier())->setAuthState(std::move(auth));
    // Collects the status changes from here on; an empty list later proves that no connect was
    // even begun.
    watch_ = container_->listen(connectionControllerProvider, [this](const VpnStatus& s) { statuses_.push_back(s); });
  }

  // The first test also calls this between its cases, so it has to bear the second call that the
  // framework makes at the end. The watch goes before the container it listens to.
  void TearDown() override {
    watch_.cancel();
    container_.reset();
  }

  void current(std::optional<Subscription> s) {
    container_->read(currentSubscriptionProvider.notifier())->setState(std::move(s));
  }
  // The cast holds because makeLaunchAutoConnect, which the provider uses, builds a
  // LaunchAutoConnect.
  LaunchAutoConnect& port() { return static_cast<LaunchAutoConnect&>(*container_->read(autoConnectPortProvider)); }
  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }
  void run() { async::runUntil(port().runAutoConnect(), 60s); }

  // The prefix matches the attempt line as well as the skip lines, so comparing the whole list
  // also proves that nothing else was logged.
  static std::vector<std::string> autoConnectLines() { return test::appLogLinesWith("[vpn] auto-connect"); }

  test::PipelineSessionRig rig_{"qv-auto-connect-"};
  test::SideClock side_;
  std::vector<VpnStatus> statuses_;
  async::Subscription watch_;
  std::unique_ptr<state::ProviderContainer> container_;
};

// Both kinds of session pass isSignedInOrGuest, and each gets exactly one connect.
TEST_F(LaunchAutoConnectTest, SignedInOrGuestWithAnActiveSubscriptionConnectsOnce) {
  struct Case {
    const char* what;
    AuthState auth;
  };
  for (auto& k : std::vector<Case>{{"signed in", SignedInAuthState{}}, {"guest", GuestAuthState{}}}) {
    // Without this the second case would also find the attempt line of the first.
    resetAppLogForTests();
    start(true, k.auth);
    current(rig_.subscription(7));
    run();
    EXPECT_EQ(controller().state().status, ConnectionStatus::connected) << k.what;
    EXPECT_EQ(autoConnectLines(), std::vector<std::string>{"info [vpn] auto-connect: attempt 1/2"}) << k.what;
    EXPECT_TRUE(appLogHas("connecting via xray-tun (by=autoLaunch, 4 servers")) << k.what;
    EXPECT_TRUE(port().autoConnectDone()) << k.what;
    EXPECT_EQ(port().attempts(), 1) << k.what;
    // Decided for this launch: a later run does nothing.
    run();
    // The pipeline takes a new launch for each connect it begins, so a generation still at 1 shows
    // that the second run did not connect.
    EXPECT_EQ(controller().generation(), 1u) << k.what;
    // The session is ended before its container goes, so that the next case starts without a
    // running core.
    async::runUntil(controller().disconnect(), 20s);
    TearDown();
  }
}

// The first run finds the setting off and sets done_. Turning the setting on afterwards changes
// nothing, because the next pass returns at its first line.
TEST_F(LaunchAutoConnectTest, TheSettingOffDoesNothingAndNeverTriesAgain) {
  start(false);
  current(rig_.subscription(7));
  run();
  async::runUntil(rig_.store().setBool(settings::autoConnectOnLaunch.key, true));
  run();
  EXPECT_TRUE(port().autoConnectDone());
  EXPECT_EQ(port().attempts(), 0);
  EXPECT_TRUE(statuses_.empty());
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected);
  EXPECT_TRUE(autoConnectLines().empty());
}

// Walks one port through three runs: the first two skip and leave done_ false, the third finds a
// tunnel and sets it. No attempt is counted in any of them.
TEST_F(LaunchAutoConnectTest, SkipsThatWaitForALaterChangeAndSkipsThatEndTheLaunch) {
  // Not signed in: logged, and a later run may still connect.
  start(true, SignedOutAuthState{});
  current(rig_.subscription(7));
  run();
  EXPECT_EQ(autoConnectLines(), std::vector<std::string>{"info [vpn] auto-connect skipped: signed out before the pref read"});
  EXPECT_FALSE(port().autoConnectDone());

  // Signed in with an inactive subscription: the same, until it becomes active.
  container_->read(sessionProvider.notifier())->setAuthState(SignedInAuthState{});
  auto inactive = rig_.subscription(7);
  inactive.isActive = false;
  current(inactive);
  run();
  EXPECT_EQ(autoConnectLines().back(), "info [vpn] auto-connect skipped: no active subscription yet");
  EXPECT_FALSE(port().autoConnectDone());
  EXPECT_EQ(port().attempts(), 0);

  // A tunnel already up ends the launch's connect.
  async::runUntil(controller().connect(rig_.subscription(7)), 60s);
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  current(rig_.subscription(7));
  run();
  EXPECT_EQ(autoConnectLines().back(), "info [vpn] auto-connect skipped: tunnel already connected");
  EXPECT_TRUE(port().autoConnectDone());
  EXPECT_EQ(port().attempts(), 0);
  // The single launch is the direct connect above; the skipped run added none.
  EXPECT_EQ(controller().generation(), 1u);
}

// The subscription has no link, so the pipeline fails with seatProvisioning before it fetches
// anything, and the launch connect stops after one attempt.
TEST_F(LaunchAutoConnectTest, AnErrorARetryCannotClearIsNotRetried) {
  start(true);
  current(rig_.subscription(21, std::nullopt));
  run();
  EXPECT_EQ(errorCodeOf(controller().state()), VpnErrorCode::seatProvisioning);
  EXPECT_EQ(port().attempts(), 1);
  EXPECT_EQ(autoConnectLines(),
            (std::vector<std::string>{"info [vpn] auto-connect: attempt 1/2",
                                      "info [vpn] auto-connect skipped: the error (seatProvisioning) is not one a retry "
                                      "can clear"}));
  // Well past the 2 s gap: had a retry been scheduled, it would fire now and raise the count to 2.
  side_.advance(5s);
  async::runUntil(controller().chainIdle(), 20s);
  EXPECT_EQ(port().attempts(), 1);
}

TEST_F(LaunchAutoConnectTest, AnotherErrorIsRetriedOnce2SecondsAfterTheFirstEnds) {
  // The server answers 503 and nothing is cached for this subscription, so each attempt ends in
  // noCachedConfig, an error that is worth a retry.
  rig_.server().on("GET", "/sub/down", test::Reply::text(503, "down"));
  start(true);
  current(rig_.subscription(22, "/sub/down"));
  auto running = port().runAutoConnect();
  // Waits for the error and not for the run, which stays suspended in its 2 s gap until side_ is
  // moved.
  async::waitFor([&] { return controller().state().status == ConnectionStatus::error; }, 60s);
  EXPECT_EQ(errorCodeOf(controller().state()), VpnErrorCode::noCachedConfig);
  EXPECT_EQ(port().attempts(), 1);
  // Taken after the first attempt has ended, so a change in the count can come only from a second
  // one.
  const auto firstEnd = statuses_.size();
  // Not before 2 s have passed.
  side_.advance(1999ms);
  async::runUntil(controller().chainIdle(), 20s);
  EXPECT_EQ(port().attempts(), 1);
  EXPECT_EQ(statuses_.size(), firstEnd);
  side_.advance(1ms);
  async::runUntil(running, 60s);
  EXPECT_EQ(port().attempts(), 2);
  EXPECT_GT(statuses_.size(), firstEnd);
  EXPECT_EQ(errorCodeOf(controller().state()), VpnErrorCode::noCachedConfig);
  EXPECT_EQ(autoConnectLines(),
            (std::vector<std::string>{"info [vpn] auto-connect: attempt 1/2",
                                      "info [vpn] auto-connect skipped: both attempts failed, giving up for this launch"}));
  // The attempt line is written once, before the loop, so these two pipeline lines are what proves
  // that both attempts ran.
  EXPECT_EQ(test::appLogLinesWith("connect aborted: no cached config for sub 22").size(), 2u);
}

// During the gap another subscription is connected by hand. When the gap ends the phase is
// connected, neither disconnected nor error, so the loop leaves without a second attempt and
// without a log line.
TEST_F(LaunchAutoConnectTest, AManualConnectDuringTheRetryWaitEndsTheAttempts) {
  rig_.server().on("GET", "/sub/down", test::Reply::text(503, "down"));
  start(true);
  current(rig_.subscription(22, "/sub/down"));
  auto running = port().runAutoConnect();
  async::waitFor([&] { return controller().state().status == ConnectionStatus::error; }, 60s);
  async::runUntil(controller().connect(rig_.subscription(7)), 60s);
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  side_.advance(2s);
  async::runUntil(running, 60s);
  EXPECT_EQ(port().attempts(), 1);
  // The session still belongs to the subscription connected by hand, not to number 22 from the
  // launch.
  EXPECT_EQ(controller().memo().subscription->id, 7);
  EXPECT_EQ(autoConnectLines(), std::vector<std::string>{"info [vpn] auto-connect: attempt 1/2"});
}

TEST_F(LaunchAutoConnectTest, RunsDuringARunConnectNoMore) {
  start(true);
  current(rig_.subscription(7));
  // The first run's pass is connecting; the runs asked for meanwhile end at once and the pass
  // after it finds the launch decided.
  auto first = port().runAutoConnect();
  // The run has to be suspended at this point, or the next two calls would start runs of their
  // own.
  ASSERT_TRUE(port().running());
  auto second = port().runAutoConnect();
  auto third = port().runAutoConnect();
  // A call during a run returns a ready future at once; it does not wait for the run it joined.
  EXPECT_TRUE(second.isReady());
  EXPECT_TRUE(third.isReady());
  async::runUntil(first, 60s);
  EXPECT_FALSE(port().running());
  EXPECT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_EQ(controller().generation(), 1u);
  EXPECT_EQ(port().attempts(), 1);
  // done_ was set before the connect, so the loop in runPasses ends although again_ is true.
  EXPECT_EQ(autoConnectLines(), std::vector<std::string>{"info [vpn] auto-connect: attempt 1/2"});
}

TEST(HasAnyPingReading, OnlyAMeasuredReadingCounts) {
  LocationReading measured;
  measured.latencyMs = 40;
  measured.available = true;
  measured.measuredAt = async::systemClock().now();
  // Builds a map with the keys L0, L1 and so on; an empty optional becomes a null pointer, a
  // location without any reading.
  const auto of = [](std::vector<std::optional<LocationReading>> readings) {
    ReadingsMap map;
    int i = 0;
    for (auto& r : readings) {
      map["L" + std::to_string(i++)] = r ? std::make_shared<const LocationReading>(*r) : nullptr;
    }
    return map;
  };
  EXPECT_FALSE(hasAnyPingReading(of({})));
  // Neither a null entry nor a default reading counts as measured, so the pass would still wait
  // for the sweep.
  EXPECT_FALSE(hasAnyPingReading(of({std::nullopt, LocationReading{}})));
  // One measured reading among the others is enough.
  EXPECT_TRUE(hasAnyPingReading(of({LocationReading{}, measured})));
}

}  // namespace
}  // namespace qv
