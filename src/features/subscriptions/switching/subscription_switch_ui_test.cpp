// A picker tile's tap on real sessions: the connect pipeline over a loopback HTTPS
// subscription server, the real configuration builder and core runner with the fake core as a
// child process in proxy mode, the real toasts of a window; what the tap records, says and
// restarts.
#include <gtest/gtest.h>

#include <gtkmm/label.h>

#include <atomic>

#include "connection/controller/connection_controller.h"
#include "connection/controller/session_testing.h"
#include "connection/switch/pipeline_session_testing.h"
#include "features/subscriptions/state/subscription_state.h"
#include "features/subscriptions/switching/subscription_switching.h"
#include "support/app_log_lines.h"
#include "support/screen_window.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The text after # becomes the location's name, so a tunnel running on these rows reports "Oslo".
// That tells it apart from the "Amsterdam" the tests connect to first.
const std::string kOsloRows =
    "vless://55555555-5555-5555-5555-555555555555@127.0.0.1:11443?security=tls&sni=no.example.com#Oslo\n";

// Each test starts disconnected with subscription 7 as the current one, and then taps tiles
// through the real switch function. The assertions read the choice, the toast, the connection
// status and the runner afterwards.
class SubscriptionSwitchTest : public testing::Test {
 protected:
  void SetUp() override {
    // The current toast is looked up without naming a window, so one left by an earlier test would
    // show up in toast() here.
    resetToastsForTests();
    // The first pull of 8 fails: the one before a switch, which must not stop it.
    rig_.server().on("GET", "/sub/8", [this](const test::CapturedRequest&) {
      // The post-increment makes request one see 0 and get the 503; request two sees 1 and gets
      // the Oslo rows, as does each later one.
      return pullsOf8_++ == 0 ? test::Reply::text(503, "down") : test::Reply::text(200, kOsloRows);
    });
    container_ = std::make_unique<state::ProviderContainer>(
        rig_.overrides([](state::ProviderContainer&, ConnectionControllerHooks base) { return base; }));
    // Set directly, so no list has to load. The switch compares the tapped id with this one.
    container_->read(currentSubscriptionProvider.notifier())->setState(rig_.subscription(7));
    anchor_ = new Gtk::Label("picker");
    ASSERT_TRUE(window_.show(anchor_, false, false));
  }
  void TearDown() override {
    window_.close();
    resetToastsForTests();
    container_.reset();
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }
  // A failed ASSERT only leaves this helper, not the test that called it, so callers check
  // HasFatalFailure() before going on.
  void connectOnAmsterdam() {
    async::runUntil(controller().connect(rig_.subscription(7), "Amsterdam"), 60s);
    ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  }
  // The tap on the tile of `target`; true once the picker was closed.
  bool tap(const Subscription& target) {
    // The callback writes to this local by reference, so the switch has to end within the wait
    // below.
    bool closed = false;
    async::runUntil(switchToSubscription(*anchor_, *container_, target, [&closed] { closed = true; }), 60s);
    return closed;
  }
  std::optional<std::int64_t> chosen() { return container_->read(activeSubscriptionChoiceProvider).subscriptionId; }
  // Empty when no toast is up, which is how the tests check for silence.
  std::string toast() {
    auto entry = currentToastEntry();
    return entry && entry->state ? entry->state->message() : "";
  }

  test::PipelineSessionRig rig_{"qv-sub-switch-"};
  std::unique_ptr<state::ProviderContainer> container_;
  test::LookWindow window_{"subscription-switch"};
  Gtk::Label* anchor_ = nullptr;
  std::atomic<int> pullsOf8_{0};
};

// The tap's own pull takes the 503 and is swallowed; the restart then needs a pull of its own to
// get Oslo, hence at least two requests.
TEST_F(SubscriptionSwitchTest, ConnectedItPullsAndRestartsOnTheNewSubscription) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  const auto first = controller().coreRunner();
  EXPECT_TRUE(tap(rig_.subscription(8, "/sub/8")));
  EXPECT_EQ(chosen(), 8);
  EXPECT_EQ(toast(), "Switching to “Subscription #8”…");
  EXPECT_EQ(currentToastEntry()->state->duration(), 2000ms);
  ASSERT_EQ(controller().state().status, ConnectionStatus::connected);
  // A different runner shows that the core was restarted, not merely that the state still says
  // connected.
  EXPECT_NE(controller().coreRunner(), first);
  EXPECT_EQ(controller().currentLocationName(), "Oslo") << "the fake core runs the new subscription's location";
  EXPECT_TRUE(test::appLogHas("by=picker")) << "the restart's source";
  EXPECT_GE(pullsOf8_.load(), 2) << "the failed pull before the switch did not stop it";
}

TEST_F(SubscriptionSwitchTest, TheCurrentTileAndADownTunnelOnlyRecordTheChoice) {
  EXPECT_TRUE(tap(rig_.subscription(7)));
  EXPECT_EQ(chosen(), 7);
  EXPECT_TRUE(tap(rig_.subscription(8, "/sub/8")));
  EXPECT_EQ(chosen(), 8);
  EXPECT_EQ(toast(), "") << "disconnected: no toast";
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected);

  // The choice is 8 by now, but the tunnel and the current subscription are on 7. The tap on 7
  // therefore counts as the current tile and must stay silent even while connected.
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  const auto runner = controller().coreRunner();
  EXPECT_TRUE(tap(rig_.subscription(7)));
  EXPECT_EQ(toast(), "") << "the subscription in use: nothing to switch";
  EXPECT_EQ(controller().coreRunner(), runner);
}

TEST_F(SubscriptionSwitchTest, ALinkStillBeingPreparedLeavesTheTunnelWhereItIs) {
  connectOnAmsterdam();
  if (HasFatalFailure()) return;
  const auto runner = controller().coreRunner();
  auto preparing = rig_.subscription(9, std::nullopt);
  // An empty key counts as missing, just like an absent one, so the switch stops before it pulls
  // or restarts.
  preparing.key = "";
  EXPECT_TRUE(tap(preparing));
  EXPECT_EQ(chosen(), 9) << "the choice is made anyway";
  EXPECT_EQ(toast(), "The subscription is still connecting. Try again in a few seconds.");
  EXPECT_EQ(controller().state().status, ConnectionStatus::connected);
  EXPECT_EQ(controller().coreRunner(), runner);
  EXPECT_EQ(controller().currentLocationName(), "Amsterdam");
}

}  // namespace
}  // namespace qv
