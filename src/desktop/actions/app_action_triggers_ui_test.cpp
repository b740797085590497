// Every trigger of the application's commands runs the command's one action: the home's connect
// card, the tray menu and the window's close, over a real session (the connect pipeline over a
// loopback HTTPS subscription with the fake core as a child process, settings in a private
// folder), the quit recorded in place of the process's exit.
#include <gtest/gtest.h>

#include <gtkmm/box.h>

#include "connection/controller/connection_controller.h"
#include "connection/switch/pipeline_session_testing.h"
#include "desktop/actions/app_actions.h"
#include "desktop/tray/tray_controller.h"
#include "desktop/window/close_decision.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/async.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/settings/settings_list.h"
#include "support/action_activations.h"
#include "support/gtk_test.h"
#include "support/recording_quit.h"
#include "ui/home/card/connect_card.h"
#include "ui/kit/app_palette.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Seen = std::vector<std::string>;

class ActionTriggers : public testing::Test {
 protected:
  void SetUp() override {
    auto overrides = rig_.overrides([](state::ProviderContainer&, ConnectionControllerHooks base) { return base; });
    overrides.push_back(appQuitProvider.overrideWith([this](state::Ref&) -> std::shared_ptr<AppQuit> { return quit_; }));
    container_ = std::make_unique<state::ProviderContainer>(std::move(overrides));
    seen_ = std::make_unique<test::ActionActivations>(G_ACTION_MAP(container_->read(appActionsProvider)->group()));
    container_->read(currentSubscriptionProvider.notifier())->setState(rig_.subscription(7));
  }
  void TearDown() override {
    seen_.reset();
    container_.reset();
  }

  ConnectionStatus phase() { return container_->read(connectionControllerProvider).status; }
  // The phases follow the fake core's process: polled, not awaited as the loop's next event.
  bool waitForPhase(ConnectionStatus status) {
    return test::pumpUntil([&] { return phase() == status; }, 60s);
  }

  test::PipelineSessionRig rig_{"qv-action-triggers-"};
  std::shared_ptr<test::RecordingQuit> quit_ = std::make_shared<test::RecordingQuit>();
  std::unique_ptr<state::ProviderContainer> container_;
  std::unique_ptr<test::ActionActivations> seen_;
};

TEST_F(ActionTriggers, TheConnectCardConnectsAndDisconnectsThroughTheActions) {
  test::TestWindow window(480, 320);
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  setPaletteScope(*page, AppPalette::light());
  setAppLScope(*page, appLEn());
  auto* card = Gtk::manage(new ConnectCard(container_->read(connectionControllerProvider),
                                           container_->read(currentSubscriptionProvider),
                                           appActionCardCalls(*container_)));
  page->pack_start(*card, Gtk::PACK_SHRINK);
  window.setChild(GTK_WIDGET(page->gobj()));
  ASSERT_TRUE(window.showAndWait());
  auto follow = container_->listen(connectionControllerProvider, [card](const VpnStatus& s) { card->setStatus(s); });

  card->button().clicked();
  EXPECT_EQ(seen_->names(), Seen{"connect('user')"});
  ASSERT_TRUE(waitForPhase(ConnectionStatus::connected));
  EXPECT_TRUE(test::appLogHas("(by=user"));
  card->button().clicked();
  EXPECT_EQ(seen_->names(), (Seen{"connect('user')", "disconnect"}));
  ASSERT_TRUE(waitForPhase(ConnectionStatus::disconnected));
  EXPECT_TRUE(quit_->reasons.empty());
}

TEST_F(ActionTriggers, TheTrayMenuConnectsDisconnectsAndQuitsThroughTheActions) {
  TrayController tray(applicationTrayPorts(*container_));
  tray.onCurrentSubscription(rig_.subscription(7));
  tray.onMenuAction("connect");
  EXPECT_EQ(seen_->names(), Seen{"connect('tray')"});
  ASSERT_TRUE(waitForPhase(ConnectionStatus::connected));
  EXPECT_TRUE(test::appLogHas("(by=tray"));
  tray.onConnectionStatus(ConnectionStatus::connected);
  tray.onMenuAction("disconnect");
  ASSERT_TRUE(waitForPhase(ConnectionStatus::disconnected));
  tray.onMenuAction("quit");
  ASSERT_TRUE(test::pumpUntil([&] { return !quit_->reasons.empty(); }));
  EXPECT_EQ(seen_->names(), (Seen{"connect('tray')", "disconnect", "quit('tray Quit')"}));
  EXPECT_EQ(quit_->reasons, Seen{"tray Quit"});
}

TEST_F(ActionTriggers, ClosingTheWindowQuitsThroughTheQuitAction) {
  // The user chose to quit on close: no icon, prompt or tray host is asked.
  auto storing = rig_.store().setBool(settings::closeToTray.key, false);
  ASSERT_TRUE(async::runUntil(storing));
  auto closing = handleWindowClose(async::makeReady(false), {}, applicationTrayPorts(*container_).closeDecision);
  async::runUntil(closing);
  EXPECT_EQ(seen_->names(), Seen{"quit('window close')"});
  EXPECT_EQ(quit_->reasons, Seen{"window close"});
}

}  // namespace
}  // namespace qv
