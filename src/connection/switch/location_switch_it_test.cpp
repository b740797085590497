// Location picks and settings restarts on real sessions: the connect pipeline over a loopback
// HTTPS subscription, the real configuration builder and core runner with the fake core as a
// child process, proxy mode, settings in a private folder; the 350 ms wait on virtual time.
#include <gtest/gtest.h>

#include <chrono>

#include "connection/controller/connection_controller.h"
#include "connection/controller/kill_switch_toggle.h"
#include "connection/controller/session_testing.h"
#include "connection/switch/live_server_switcher.h"
#include "connection/switch/location_switch.h"
#include "connection/switch/pipeline_session_testing.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/async.h"
#include "support/app_log_lines.h"
#include "support/side_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::appLogHas;

// Checks what a location pick or a settings change does to a session that is up, down or being
// stopped. The fixture collects status changes in statuses_, and the tests read them with the
// runner pointer, generation() and the app log to tell a real reconnect from a change that is only
// shown. side_ moves the switcher's clock by hand, while connects and stops run for real and are
// awaited with time limits. The usual course is to connect on Amsterdam, act, advance side_, then
// let the switcher or the operation chain come to rest.
class LocationSwitchTest : public testing::Test {
 protected:
  void SetUp() override {
    auto overrides = rig_.overrides([](state::ProviderContainer& c, ConnectionControllerHooks base) {
      return liveSwitchHooks(c, std::move(base));
    });
    // Only the switcher's clock is replaced, so advancing side_ ends the wait after a pick without
    // touching the timing of the connect itself.
    overrides.push_back(liveSwitchClockProvider.overrideWithValue(static_cast<async::Clock*>(&side_.clock())));
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    container_->read(currentSubscriptionProvider.notifier())->setState(subscription());
    watch_ = container_->listen(connectionControllerProvider, [this](const VpnStatus& s) { statuses_.push_back(s); });
  }

  // The listener goes before the container, so statuses sent while the container is torn down no
  // longer reach statuses_.
  void TearDown() override {
    watch_.cancel();
    container_.reset();
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }
  LiveServerSwitcher& switcher() { return *container_->read(liveServerSwitcherProvider); }
  RoutingProfileNotifier& routing() { return *container_->read(routingProfileProvider.notifier()); }
  Subscription subscription() const { return rig_.subscription(7); }

  // A failed ASSERT in here returns from this helper only, which is why callers check
  // HasFatalFailure() before going on. The statuses of the connect are dropped at the end, so a
  // test sees just what follows it.
  void connectOnAmsterdam() {
    async::runUntil(controller().connect(subscription(), "Amsterdam"), 60s);
    ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
    ASSERT_EQ(controller().currentLocationName(), "Amsterdam");
    statuses_.clear();
  }

  bool pick(const std::string& location, ConnectSource source = ConnectSource::user) {
    return async::runUntil(selectLocation(*container_, location, source), 20s);
  }

  static std::size_t switchLines() { return test::appLogLinesWith("[vpn] server switch → ").size(); }

  // Members are destroyed in reverse order: the container, which holds a pointer to side_'s clock,
  // must go before side_, and the rig with its folder, server and cores goes last.
  test::PipelineSessionRig rig_{"qv-switch-"};
  test::SideClock side_;
  std::vector<VpnStatus> statuses_;
  async::Subscription watch_;
  std::unique_ptr<state::ProviderContainer> container_;
};

TEST_F(LocationSwitchTest, ThreePicksWithin300MsCostOneReconnectToTheLast) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  // The runner's identity is the proof used below: the same pointer means the core was not
  // replaced, a different one means a reconnect took place.
  const auto first = controller().coreRunner();
  for (const char* location : {"Frankfurt", "Paris", "Vienna"}) {
    EXPECT_TRUE(pick(location));
    // Shown at once, remembered for the subscription, the session not touched yet.
    EXPECT_EQ(controller().state().location, location);
    EXPECT_EQ(controller().state().status, ConnectionStatus::connected);
    EXPECT_EQ(routing().rememberedLocationFor(7), location);
    // The picks fall at 0, 100 and 200 ms, and the loop ends at 300 ms. A new pick starts the 350
    // ms wait again, so the switch is due at 200 + 350 = 550 ms.
    side_.advance(100ms);
  }
  EXPECT_EQ(controller().coreRunner(), first);
  EXPECT_EQ(switcher().pendingLocation(), "Vienna");
  // 350 ms after the third pick, not before.
  side_.advance(249ms);
  // The clock stands at 549 ms here, well past the 350 ms at which Frankfurt would have been due
  // had the later picks not moved the wait.
  EXPECT_TRUE(switcher().isSwitchPending());
  EXPECT_EQ(switchLines(), 0u);
  side_.advance(1ms);
  EXPECT_EQ(switchLines(), 1u);
  // From here the switch is a real stop and connect, so it is waited for rather than advanced to.
  async::waitFor([&] { return !switcher().isSwitchPending(); }, 60s);
  EXPECT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_EQ(controller().currentLocationName(), "Vienna");
  EXPECT_EQ(controller().state().location, "Vienna");
  EXPECT_NE(controller().coreRunner(), first);
  // The first connect was generation 1, so 2 means exactly one reconnect for three picks.
  EXPECT_EQ(controller().generation(), 2u);
  EXPECT_EQ(test::appLogLinesWith("[vpn] server switch → "),
            std::vector<std::string>{"info [vpn] server switch → reconnecting to \"Vienna\""});
  EXPECT_TRUE(appLogHas("connecting via xray-tun (by=user, 4 servers, selected=Vienna"));
  EXPECT_FALSE(switcher().pendingLocation());
}

TEST_F(LocationSwitchTest, PicksWhileTheSwitchWaitsOnTheChainCollapseIntoOneMore) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  // An operation holds the chain, as a running connect would.
  async::Completer<void> held;
  auto holding = controller().enqueueOperation([&] { return held.future(); });
  EXPECT_TRUE(pick("Frankfurt"));
  // Frankfurt's wait ends and its switch starts, but the reconnect queues behind the held
  // operation.
  side_.advance(350ms);
  ASSERT_TRUE(switcher().running());
  EXPECT_TRUE(pick("Paris"));
  EXPECT_TRUE(pick("Vienna"));
  // The wait for Paris and Vienna also runs out while the first switch is still stuck, so both
  // picks are in before it can go on.
  side_.advance(350ms);
  held.complete();
  async::runUntil(holding, 20s);
  async::waitFor([&] { return !switcher().isSwitchPending(); }, 90s);
  // Frankfurt was already taken by the running switch and is still connected to. Paris was
  // overtaken by Vienna before the switcher came back for more, so it never gets a reconnect.
  EXPECT_EQ(test::appLogLinesWith("[vpn] server switch → "),
            (std::vector<std::string>{"info [vpn] server switch → reconnecting to \"Frankfurt\"",
                                      "info [vpn] server switch → reconnecting to \"Vienna\""}));
  EXPECT_EQ(controller().currentLocationName(), "Vienna");
  // One connect at the start and two switches make generation 3.
  EXPECT_EQ(controller().generation(), 3u);
}

TEST_F(LocationSwitchTest, APickOfTheLocationInUseOnlyRemembersAndShows) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  // The remembered location is moved away from the running one first; otherwise the pick of
  // Amsterdam would find it remembered already and the check below would prove nothing.
  async::runUntil(routing().setSelectedLocation("Paris", 7));
  EXPECT_TRUE(pick("Amsterdam"));
  EXPECT_EQ(routing().rememberedLocationFor(7), "Amsterdam");
  // The single status is the pick being shown; a reconnect would have added stopping and
  // connecting phases.
  ASSERT_EQ(statuses_.size(), 1u);
  EXPECT_EQ(statuses_.back().location, "Amsterdam");
  EXPECT_EQ(statuses_.back().status, ConnectionStatus::connected);
  EXPECT_FALSE(switcher().isSwitchPending());
  side_.advance(1s);
  EXPECT_EQ(switchLines(), 0u);
  EXPECT_EQ(controller().generation(), 1u);
}

TEST_F(LocationSwitchTest, APickWhileDisconnectedRemembersShowsAndResetsTheLimiter) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  async::runUntil(controller().disconnect(), 20s);
  ASSERT_EQ(controller().state().status, ConnectionStatus::disconnected);
  // One row for each source of a pick. All of them clear the spent core-death recovery, but a pick
  // made by failoverRevert leaves the failover budget spent, while those of the user and the tray
  // give it back.
  struct Case {
    ConnectSource source;
    const char* location;
    bool failoverStillSpent;
  };
  for (const auto& k : {Case{ConnectSource::user, "Frankfurt", false},
                        Case{ConnectSource::tray, "Paris", false},
                        Case{ConnectSource::failoverRevert, "Vienna", true}}) {
    auto& limiter = controller().limiter();
    // Spent again in each round, since the pick of the round before may have given it back.
    limiter.spendFailoverBudget();
    const auto ticket = limiter.tryStartRecovery(RecoveryReason::coreDeath);
    ASSERT_TRUE(ticket) << k.location;
    // Releasing the ticket ends the recovery but does not refund it: the next line requires
    // coreDeath to count as spent still.
    limiter.releaseRecoveryTicket(*ticket);
    ASSERT_TRUE(limiter.isRecoverySpent(RecoveryReason::coreDeath)) << k.location;

    EXPECT_TRUE(pick(k.location, k.source)) << k.location;
    EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected) << k.location;
    EXPECT_EQ(controller().state().location, k.location) << k.location;
    EXPECT_EQ(routing().rememberedLocationFor(7), k.location) << k.location;
    // The memo's subscription is the current one, so the next connect asks for the pick.
    EXPECT_EQ(controller().memo().requestedLocation, k.location) << k.location;
    EXPECT_FALSE(limiter.isRecoverySpent(RecoveryReason::coreDeath)) << k.location;
    EXPECT_EQ(limiter.isRecoverySpent(RecoveryReason::failover), k.failoverStillSpent) << k.location;
    EXPECT_FALSE(switcher().isSwitchPending()) << k.location;
  }
  // Goes far beyond the 350 ms wait and then drains the chain, so a switch wrongly queued by one
  // of the picks would show up in the checks below.
  side_.advance(1s);
  async::runUntil(controller().chainIdle(), 20s);
  EXPECT_EQ(switchLines(), 0u);
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected);
  EXPECT_EQ(controller().generation(), 1u);
}

TEST_F(LocationSwitchTest, ADisconnectWithin350MsOfAPickLeavesTheLoopIdle) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(pick("Frankfurt"));
  side_.advance(200ms);
  auto stopping = controller().disconnect();
  // Checked before the stop is awaited: asking for the disconnect is enough to drop the pick.
  EXPECT_FALSE(switcher().pendingLocation());
  // The pick had 150 ms left to wait; passing that point while the stop runs must not start a
  // reconnect.
  side_.advance(1s);
  async::runUntil(stopping, 20s);
  EXPECT_FALSE(switcher().isSwitchPending());
  EXPECT_EQ(switchLines(), 0u);
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected);
  EXPECT_EQ(controller().generation(), 1u);
}

TEST_F(LocationSwitchTest, APickOnALiveTunnelWithNothingToRebuildFromIsRefused) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  // Empties the remembered subscription and keeps the requested location, so the tunnel stays up
  // with nothing to rebuild it from.
  test::SessionDriver::remember(controller(), std::nullopt, controller().memo().requestedLocation);
  EXPECT_FALSE(pick("Frankfurt"));
  EXPECT_TRUE(appLogHas("[vpn] location \"Frankfurt\" picked on a live tunnel with no subscription to rebuild it "
                        "from — it stays on \"Amsterdam\""));
  EXPECT_EQ(controller().state().location, "Amsterdam");
  // The location that runs is the selected one again.
  EXPECT_EQ(container_->read(routingProfileProvider).selectedServer, "Amsterdam");
  EXPECT_FALSE(switcher().isSwitchPending());
}

TEST_F(LocationSwitchTest, ATransportChangeWhileConnectedRestartsOnTheCurrentSubscription) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  const auto first = controller().coreRunner();
  // A pick still waiting is dropped by the restart, which connects to the remembered pick.
  EXPECT_TRUE(pick("Paris"));
  // Drops the status in which the pick was shown, so that phases[0] below is the first one of the
  // restart.
  statuses_.clear();
  async::runUntil(reconnectToApply(*container_, ConnectSource::transportSwitch), 60s);
  EXPECT_FALSE(switcher().pendingLocation());
  // Passes the time at which the pick's own switch would have been due, to show that Paris is
  // connected to once and not a second time.
  side_.advance(1s);
  EXPECT_EQ(switchLines(), 0u);
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_NE(controller().coreRunner(), first);
  EXPECT_EQ(controller().currentLocationName(), "Paris");
  EXPECT_EQ(controller().generation(), 2u);
  EXPECT_TRUE(appLogHas("connecting via xray-tun (by=transportSwitch, 4 servers, selected=Paris"));
  std::vector<ConnectionStatus> phases;
  for (const auto& s : statuses_) phases.push_back(s.status);
  // The number of phases between the stop and the final connected status is left open; only the
  // first two and the last are fixed.
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases[0], ConnectionStatus::stopping);
  EXPECT_EQ(phases[1], ConnectionStatus::disconnected);
  EXPECT_EQ(phases.back(), ConnectionStatus::connected);
  // The old core must be gone, not merely replaced: either the runner holds no process or its
  // process has exited.
  EXPECT_TRUE(!first->process() || first->process()->hasExited());
}

TEST_F(LocationSwitchTest, ReconnectToApplyDoesNothingWhileTheSessionIsDown) {
  // Covers a session that was never up; the call after the disconnect below covers one that was
  // taken down.
  async::runUntil(reconnectToApply(*container_, ConnectSource::proxySettings), 20s);
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  async::runUntil(controller().disconnect(), 20s);
  statuses_.clear();
  async::runUntil(reconnectToApply(*container_, ConnectSource::advancedSettings), 20s);
  // A restart would run as a queued operation, so the chain is emptied before its absence is
  // checked.
  async::runUntil(controller().chainIdle(), 20s);
  EXPECT_TRUE(statuses_.empty());
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected);
  EXPECT_EQ(controller().generation(), 1u);
  EXPECT_FALSE(appLogHas("by=proxySettings"));
  EXPECT_FALSE(appLogHas("by=advancedSettings"));
}

TEST_F(LocationSwitchTest, TheKillSwitchToggleIsAppliedInPlaceWithoutARestart) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  const auto runner = controller().coreRunner();
  const auto before = container_->read(killSwitchProvider);
  // Both directions are tried, so a restart caused by either arming or releasing would change the
  // runner.
  async::runUntil(applyKillSwitchOnChain(controller(), true), 20s);
  async::runUntil(applyKillSwitchOnChain(controller(), false), 20s);
  // No helper enforces a block on this platform: nothing changes, the session goes on.
  EXPECT_EQ(container_->read(killSwitchProvider), before);
  EXPECT_EQ(controller().coreRunner(), runner);
  EXPECT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_TRUE(statuses_.empty());
}

}  // namespace
}  // namespace qv
