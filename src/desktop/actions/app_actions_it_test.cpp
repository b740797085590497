// The application's actions on their own, over a real session: the connect pipeline over a
// loopback HTTPS subscription with the fake core as a child process, settings in a private
// folder, the quit recorded in place of the process's exit.
#include "desktop/actions/app_actions.h"

#include <gtest/gtest.h>

#include "connection/controller/connection_controller.h"
#include "connection/switch/live_server_switcher.h"
#include "connection/switch/pipeline_session_testing.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/async.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "support/app_log_lines.h"
#include "support/recording_quit.h"
#include "support/side_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Gives each test a fresh container with its own actions, over the rig's session. The members that
// the overrides point to, the rig, the side clock and the recorded quit, are declared before the
// container, so they are destroyed after it.
class AppActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto overrides = rig_.overrides([](state::ProviderContainer& c, ConnectionControllerHooks base) {
      return liveSwitchHooks(c, std::move(base));
    });
    // The switch's pause runs on the side clock, so it passes only when a test advances that
    // clock, however slow the machine is.
    overrides.push_back(liveSwitchClockProvider.overrideWithValue(static_cast<async::Clock*>(&side_.clock())));
    overrides.push_back(appQuitProvider.overrideWith([this](state::Ref&) -> std::shared_ptr<AppQuit> { return quit_; }));
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    actions_ = container_->read(appActionsProvider);
  }
  void TearDown() override {
    // Released before the container, to which the actions hold a plain reference.
    actions_.reset();
    container_.reset();
  }

  ConnectionController& controller() { return *container_->read(connectionControllerProvider.notifier()); }
  void setSubscription() { container_->read(currentSubscriptionProvider.notifier())->setState(rig_.subscription(7)); }
  bool waitForStatus(ConnectionStatus status) {
    // The wait's own result is not used. The status is read again afterwards, so a timeout of 60 s
    // becomes a false that the caller can assert on.
    async::waitFor([&] { return controller().state().status == status; }, 60s);
    return controller().state().status == status;
  }

  test::PipelineSessionRig rig_{"qv-actions-"};
  test::SideClock side_;
  std::shared_ptr<test::RecordingQuit> quit_ = std::make_shared<test::RecordingQuit>();
  std::unique_ptr<state::ProviderContainer> container_;
  std::shared_ptr<AppActions> actions_;
};

// Each parameter is a floating variant used exactly once. activate() takes it over whether or not
// it fits, so the refused cases need no cleanup.
TEST_F(AppActionsTest, AnActionRunsOnlyWithTheParameterItTakes) {
  struct Case {
    const char* name;
    const char* action;
    GVariant* parameter;
    bool runs;
  };
  const std::vector<Case> cases{
      {"unknown action", "reboot", nullptr, false},
      {"connect without its source", kConnectAction, nullptr, false},
      {"connect with a number", kConnectAction, g_variant_new_int32(1), false},
      {"disconnect with a parameter", kDisconnectAction, g_variant_new_string("tray"), false},
      {"quit without its reason", kQuitAction, nullptr, false},
      {"location pick with only a name", kSelectLocationAction, g_variant_new_string("Paris"), false},
      {"location pick with a name and a source", kSelectLocationAction, g_variant_new("(ss)", "Paris", "tray"), true},
      {"quit with its reason", kQuitAction, g_variant_new_string("tray Quit"), true},
  };
  // The fitting location pick counts as run although no subscription is set: the result tells
  // whether the parameter fitted, not what came of the command.
  for (const auto& c : cases) EXPECT_EQ(actions_->activate(c.action, c.parameter), c.runs) << c.name;
  EXPECT_EQ(quit_->reasons, std::vector<std::string>{"tray Quit"}) << "only the fitting quit ran";
  // The show-window action is only looked up, not activated, since that would call for the main
  // window.
  EXPECT_TRUE(g_action_group_has_action(actions_->group(), kShowWindowAction));
}

TEST_F(AppActionsTest, RunGivesTheWorkTheActionStarted) {
  quit_->fails = true;
  auto refused = actions_->run(kQuitAction, g_variant_new_string("window close"));
  // Checked with no turn of the event loop in between: the recorded quit fails at once, and that
  // failure must already be in the future handed back.
  ASSERT_TRUE(refused.isReady());
  ASSERT_TRUE(refused.error()) << "the quit's own failure reaches the trigger";
  EXPECT_EQ(async::errorMessage(refused.error()), "the exit was refused");

  // Nothing started: no action, a parameter that does not fit, a connect without a subscription.
  struct Case {
    const char* name;
    const char* action;
    GVariant* parameter;
  };
  const std::vector<Case> cases{
      {"unknown action", "reboot", nullptr},
      {"quit without its reason", kQuitAction, nullptr},
      {"connect without a subscription", kConnectAction, g_variant_new_string("tray")},
  };
  // Ready without an error is what a trigger sees when there is nothing to wait for, unlike the
  // refused quit above, which is ready with one.
  for (const auto& c : cases) {
    auto work = actions_->run(c.action, c.parameter);
    EXPECT_TRUE(work.isReady() && !work.error()) << c.name;
  }
  // The refused exit still left its reason in the record, and the quit without a parameter added
  // none.
  EXPECT_EQ(quit_->reasons, std::vector<std::string>{"window close"});
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected);
}

TEST_F(AppActionsTest, ConnectNeedsASubscriptionAndCarriesItsSourceDisconnectEndsTheSession) {
  // True even without a subscription, because the string fits the action. The handler then returns
  // before it reaches the controller.
  EXPECT_TRUE(actions_->activate(kConnectAction, g_variant_new_string("tray")));
  // Gives work that was started by mistake the chance to show before the status is checked.
  async::runPending();
  EXPECT_EQ(controller().state().status, ConnectionStatus::disconnected) << "no subscription, no connect";
  EXPECT_TRUE(test::appLogLinesWith("connecting via").empty());

  struct Case {
    const char* source;
    const char* logged;
  };
  // A source no trigger may give counts as the user's.
  for (const Case& c : std::vector<Case>{{"tray", "(by=tray"}, {"banana", "(by=user"}}) {
    SCOPED_TRACE(c.source);
    // Each pass is judged by its own log lines, not by those of the connect before it.
    resetAppLogForTests();
    setSubscription();
    EXPECT_TRUE(actions_->activate(kConnectAction, g_variant_new_string(c.source)));
    ASSERT_TRUE(waitForStatus(ConnectionStatus::connected));
    EXPECT_TRUE(test::appLogHas(c.logged)) << testing::PrintToString(test::appLogLinesWith("connecting via"));
    EXPECT_TRUE(actions_->activate(kDisconnectAction));
    // The session has to be down before the next pass, or that pass would find the connected
    // status left over from this one.
    ASSERT_TRUE(waitForStatus(ConnectionStatus::disconnected));
  }
}

// Covers a pick in both states: without a tunnel it is only remembered for the subscription, and
// with one it also leads to a reconnect.
TEST_F(AppActionsTest, ALocationPickTakesTheConnectionsOwnSwitch) {
  setSubscription();
  auto& routing = *container_->read(routingProfileProvider.notifier());
  EXPECT_TRUE(actions_->activate(kSelectLocationAction, g_variant_new("(ss)", "Paris", "tray")));
  // The pick's work is detached, so there is no future to await and the remembered name is polled
  // instead.
  async::waitFor([&] { return routing.rememberedLocationFor(7) == "Paris"; }, 20s);
  ASSERT_EQ(routing.rememberedLocationFor(7), "Paris");

  // On a live tunnel a quick run of picks makes one switch, to the last.
  ASSERT_TRUE(actions_->activate(kConnectAction, g_variant_new_string("user")));
  ASSERT_TRUE(waitForStatus(ConnectionStatus::connected));
  // The connect started from the remembered pick, which makes Paris the location that the later
  // picks move away from.
  EXPECT_EQ(controller().currentLocationName(), "Paris");
  resetAppLogForTests();
  auto& switcher = *container_->read(liveServerSwitcherProvider);
  for (const char* name : {"Frankfurt", "Vienna"}) {
    EXPECT_TRUE(actions_->activate(kSelectLocationAction, g_variant_new("(ss)", name, "tray")));
    // The clock may move only once the switcher holds this pick; advancing earlier would spend the
    // time before its pause began.
    async::waitFor([&] { return switcher.pendingLocation() == name; }, 20s);
    EXPECT_EQ(controller().state().location, name) << "shown at once";
    // Frankfurt is 100 ms old when Vienna replaces it, so the pause must be longer than that, or
    // Frankfurt would get a reconnect of its own.
    side_.advance(100ms);
  }
  // With the 100 ms from the loop, 450 ms have passed since Vienna was picked, enough for the
  // pause to end.
  side_.advance(350ms);
  async::waitFor([&] { return controller().currentLocationName() == "Vienna"; }, 60s);
  ASSERT_EQ(controller().currentLocationName(), "Vienna");
  // Comparing the whole list proves the count as well as the target: a reconnect to Frankfurt
  // would add a second line.
  EXPECT_EQ(test::appLogLinesWith("[vpn] server switch → "),
            std::vector<std::string>{"info [vpn] server switch → reconnecting to \"Vienna\""});
}

TEST_F(AppActionsTest, InstalledActionsAnswerInTheMapAndLeaveItWithTheirOwner) {
  GSimpleActionGroup* app = g_simple_action_group_new();
  // A separate instance and not the fixture's, so that the test can destroy it while the map lives
  // on. It uses the same container and so reaches the same recorded quit.
  auto own = std::make_unique<AppActions>(*container_);
  own->installInto(G_ACTION_MAP(app));
  for (const char* name : {kConnectAction, kDisconnectAction, kShowWindowAction, kQuitAction, kSelectLocationAction}) {
    EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(app), name)) << name;
  }
  // Through the map, the same command: the quit is the recorded one.
  g_action_group_activate_action(G_ACTION_GROUP(app), kQuitAction, g_variant_new_string("window"));
  EXPECT_EQ(quit_->reasons, std::vector<std::string>{"window"});

  // The application replaced one action meanwhile: that one stays, the rest go with the owner.
  GSimpleAction* replaced = g_simple_action_new(kShowWindowAction, nullptr);
  // Adding an action under a name already in the map drops the old one, so the map now holds an
  // action that the owner did not make.
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(replaced));
  own.reset();
  // The pointers are compared, because a lookup by name alone could not tell the replacement from
  // the original.
  EXPECT_EQ(g_action_map_lookup_action(G_ACTION_MAP(app), kShowWindowAction), G_ACTION(replaced));
  for (const char* name : {kConnectAction, kDisconnectAction, kQuitAction, kSelectLocationAction}) {
    EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(app), name)) << name;
  }
  // Drops the test's own reference from the creation; the map holds another.
  g_object_unref(replaced);

  // A map that goes first leaves nothing dangling behind.
  auto again = std::make_unique<AppActions>(*container_);
  GSimpleActionGroup* shortLived = g_simple_action_group_new();
  again->installInto(G_ACTION_MAP(shortLived));
  // The map goes while its installer still lives. The weak pointer is cleared by this, so the
  // destructor run by the next reset finds no map to clean up.
  g_object_unref(shortLived);
  again.reset();
  g_object_unref(app);
}

}  // namespace
}  // namespace qv
