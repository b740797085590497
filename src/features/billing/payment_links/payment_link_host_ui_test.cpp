// The payment link host around a real router and overlay in a window on the test's own
// display, as the application places it: the launch's payment-complete link and later ones,
// over a signed-in session on the fake service, end in one toast in the interface language.
#include "features/billing/payment_links/payment_link_host.h"

#include <gtest/gtest.h>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "features/billing/payment_links/payment_links_testing.h"
#include "platform/router/router.h"
#include "service/links/app_links_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/theme/app_theme.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;

class PaymentLinkHostTest : public ::testing::Test, protected test::SignedInPayments {
 protected:
  void mount(std::optional<std::string> launch, bool russian = false, bool dark = false) {
    links->launch = std::move(launch);
    start({appLinksSourceProvider.overrideWithValue(std::shared_ptr<AppLinksSource>(links))});
    router::RouterConfig config;
    config.routes.push_back(router::Route{.path = "/", .kind = router::PageKind::plain,
                                          .builder = [](const router::RouteState&) -> Gtk::Widget* {
                                            auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
                                            page->pack_start(*Gtk::manage(new Gtk::Label("Home")), true, true);
                                            return page;
                                          }});
    router = std::make_shared<router::Router>(std::move(config));
    window = std::make_unique<test::TestWindow>(480, 900);
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    setPaletteScope(*root, (dark ? darkTheme() : lightTheme()).palette);
    setAppLScope(*root, russian ? appLRu() : appLEn());
    auto* overlay = Gtk::manage(new OverlayHost());
    overlay->setView(router->view());
    // Outside the overlay, as the application wraps its hosts around it.
    host = Gtk::manage(new PaymentLinkHost(*overlay, *c, *router));
    root->pack_start(*host, Gtk::PACK_EXPAND_WIDGET);
    window->setChild(GTK_WIDGET(root->gobj()));
    ASSERT_TRUE(window->showAndWait());
  }
  void TearDown() override {
    test::settleDisplay();
    resetToastsForTests();
    window.reset();
    test::pumpPending();
    router.reset();
    stop();
  }
  std::string toastShown() {
    auto entry = currentToastEntry();
    return entry && entry->state ? entry->state->message() : "";
  }
  bool toastIs(const std::string& text) {
    return test::pumpUntil([&] { return toastShown() == text; }, 20s);
  }
  void shot(const std::string& name) {
    auto entry = currentToastEntry();
    ASSERT_TRUE(entry && entry->state);
    ASSERT_TRUE(test::pumpUntil([&] { return entry->state && entry->state->visibility().value() >= 1.0; }, 10s));
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), test::shotsDirectory("payment_links") + "/" + name));
  }

  test::PrivateDisplay display{"1280x1024x24"};
  std::shared_ptr<test::ScriptedAppLinks> links = std::make_shared<test::ScriptedAppLinks>();
  std::shared_ptr<router::Router> router;
  std::unique_ptr<test::TestWindow> window;
  PaymentLinkHost* host = nullptr;
};

TEST_F(PaymentLinkHostTest, ALaunchLinkWithAPaymentOfThisRunConfirmedShowsPaymentReceivedAndForgetsIt) {
  pending->record(41);
  payments.setPayments(nlohmann::json::array({FakePayments::payment(41, "success")}));
  mount("quorvane://payment-complete?status=success");
  ASSERT_TRUE(toastIs("Payment received"));
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::neutral);
  EXPECT_EQ(pending->size(), 0u);
  shot("payment_received_en_light.png");
  EXPECT_TRUE(userFetchesReach(1));
}

TEST_F(PaymentLinkHostTest, LaterLinksAreHeardAndOthersPassByInRussianOnDark) {
  pending->record(42);
  mount(std::nullopt, true, true);
  ASSERT_TRUE(host->listening() && test::pumpUntil([&] { return host->listening()->isReady(); }));
  links->open("quorvane://share/CODE");
  links->open("quorvane://add?url=https%3A%2F%2Fsub.example.com%2Fs");
  test::pumpPending();
  EXPECT_FALSE(host->lastHandling().has_value()) << "not payment links";
  links->open("quorvane://payment-complete?status=pending");
  ASSERT_TRUE(toastIs("Платёж в обработке"));
  EXPECT_EQ(pending->freshIds(), (std::set<std::int64_t>{42}));
  shot("payment_pending_ru_dark.png");
  links->open("quorvane://payment-complete?status=failed");
  ASSERT_TRUE(toastIs("Платёж не завершён"));
  EXPECT_EQ(historyReads(), 2);
}

}  // namespace
}  // namespace qv
