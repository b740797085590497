// "Switch back" on a failover toast, end to end: a session of the fake core on the real connect
// pipeline, a live switch to another location, the failover's notice shown by the home's
// listeners in a real window, and a real click that takes the session back through the
// application's own binding to the location switch.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/failover/failover_notice.h"
#include "connection/switch/live_server_switcher.h"
#include "connection/switch/location_switch.h"
#include "connection/switch/pipeline_session_testing.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "platform/async/async.h"
#include "shell/l10n/app_l.h"
#include "shell/startup/failover_notice_bindings.h"
#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/home/banners/home_banner_texts.h"
#include "ui/home/banners/home_notices.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

ToastCard* currentCard() {
  auto entry = currentToastEntry();
  return entry ? entry->state : nullptr;
}

TEST(FailoverSwitchBack, TheToastsActionTakesTheSessionBackToTheLocationTheFailoverLeft) {
  // The click goes through the X server to whatever window is on top at that point: on a
  // display shared with other tests that can be theirs.
  test::PrivateDisplay display;
  ASSERT_TRUE(test::useAppFonts());
  resetToastsForTests();
  test::PipelineSessionRig rig("qv-switch-back-");
  auto overrides = rig.overrides([](state::ProviderContainer& c, ConnectionControllerHooks base) {
    return liveSwitchHooks(c, std::move(base));
  });
  for (auto& binding : failoverNoticeBindings()) overrides.push_back(std::move(binding));
  auto container = std::make_unique<state::ProviderContainer>(std::move(overrides));
  container->read(currentSubscriptionProvider.notifier())->setState(rig.subscription(7));
  auto& controller = *container->read(connectionControllerProvider.notifier());
  auto& routing = *container->read(routingProfileProvider.notifier());

  test::TestWindow window(480, 900);
  auto* host = Gtk::manage(new OverlayHost());
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  host->setView(*page);
  applyAppTheme(lightTheme());
  setPaletteScope(*host, AppPalette::light());
  setAppLScope(*host, appLEn());
  window.setChild(GTK_WIDGET(host->gobj()));
  auto listeners = std::make_unique<HomeNoticeListeners>(*page, *container, HomeNoticeActions{});
  ASSERT_TRUE(window.showAndWait());

  async::runUntil(controller.connect(rig.subscription(7), "Amsterdam"), 60s);
  ASSERT_EQ(controller.state().status, ConnectionStatus::connected);
  ASSERT_EQ(controller.currentLocationName(), "Amsterdam");
  // The failover's own move: Frankfurt takes over, and its notice is posted.
  async::runUntil(selectLocation(*container, "Frankfurt", ConnectSource::failover), 20s);
  ASSERT_TRUE(test::pumpUntil([&] { return controller.currentLocationName() == "Frankfurt"; }, 60s));
  const auto beforeBack = controller.coreRunner();
  container->read(failoverToastProvider.notifier())->post(SwitchedNotice{"Amsterdam", "Frankfurt"});

  const std::string text = "Amsterdam isn't responding — switched to Frankfurt";
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard() && currentCard()->message() == text; }));
  ASSERT_NE(currentCard()->actionButton(), nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return currentCard()->visibility().value() >= 0.99; }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  ASSERT_TRUE(test::clickWidget(*currentCard()->actionButton()));

  ASSERT_TRUE(test::pumpUntil(
      [&] {
        return controller.currentLocationName() == "Amsterdam" && controller.coreRunner() != beforeBack &&
               controller.state().status == ConnectionStatus::connected;
      },
      60s));
  EXPECT_EQ(controller.state().location, "Amsterdam");
  EXPECT_EQ(routing.rememberedLocationFor(7), "Amsterdam");
  EXPECT_TRUE(test::pumpUntil([&] { return currentCard() == nullptr || currentCard()->dismissed(); }));

  listeners.reset();
  async::runUntil(controller.disconnect(), 30s);
  async::runUntil(controller.chainIdle(), 30s);
  resetToastsForTests();
}

}  // namespace
}  // namespace qv
