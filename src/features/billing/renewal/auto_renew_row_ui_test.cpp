// The auto-renewal row in a real window on a private display, over the fake service signed in
// with a token pair in the real keyring: the switch moves at once and takes no input while its
// change is out, the service's value wins, a reply without one keeps the value sent, and a
// dropped connection puts the switch back with the network text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/session/session_controller.h"
#include "features/billing/renewal/auto_renew_row.h"
#include "features/billing/renewal/renewal_texts.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_renewals.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeRenewals;
using test::Reply;

// Members are built in this order and destroyed in reverse: the display comes first because the
// window needs it, and fx comes before the fakes that are built on its service.
class AutoRenewRowTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-auto-renew-"};
  test::FakeSubscriptions subscriptions{fx.service};
  FakeRenewals renewals{fx.service, subscriptions};
  test::LookWindow window{"billing-renewal"};
  AutoRenewRow* row = nullptr;
  async::Subscription listWatch;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    // Signing in finishes asynchronously, so the list is not read until the session reports
    // signedIn.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
    subscriptions.setSubscriptions(nlohmann::json::array({subscriptions.subscription(7)}));
    renewals.serve(7, {});
    // An empty listener keeps the list watched for the whole test, also between windows, when no
    // row is listening.
    listWatch = c().listen(subscriptionsProvider, [](const auto&) {});
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(subscriptionsProvider).hasValue(); }, 30s));
  }
  void TearDown() override {
    // Taken before the window closes, because the row goes with it. The wait below then lets a
    // running change end while the service and container still exist.
    const auto work = row ? row->lastChange() : async::makeReady();
    window.close();
    EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    listWatch = {};
    resetToastsForTests();
    setUiIsEnglish(true);
  }
  state::ProviderContainer& c() { return *fx.container; }
  bool listed() { return c().read(subscriptionsProvider).value().at(0).autoRenew; }
  // Builds a row from the first listed subscription, so the switch starts at whatever the list
  // holds now. The page owns the row; the pointer is valid only while the window is open.
  void open(bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    page->set_margin_start(20);
    page->set_margin_end(20);
    page->set_margin_top(20);
    row = Gtk::manage(new AutoRenewRow(c(), c().read(subscriptionsProvider).value().at(0)));
    page->pack_start(*row, Gtk::PACK_SHRINK);
    ASSERT_TRUE(window.show(page, dark, russian));
    // A click needs the switch on screen, so opening ends only once it is mapped.
    ASSERT_TRUE(test::pumpUntil([&] { return row->toggle().get_mapped(); }));
  }
};

TEST_F(AutoRenewRowTest, TurningItOffMovesAtOnceTakesNoInputMeanwhileAndSaysSo) {
  test::ReplyGate gate;
  // The gate holds the reply back, which gives the test time to look at the row while its change
  // is out.
  renewals.answerAutoRenewWith({Reply::gated(gate, Reply::json(200, R"({"auto_renew":false})"))});
  open();
  ASSERT_TRUE(row->toggle().get_active());
  EXPECT_EQ(row->toggle().get_accessible()->get_name(), "Toggle auto-renewal");
  EXPECT_EQ(row->title().plainText(), "Auto-renewal");
  ASSERT_TRUE(test::clickWidget(row->toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  EXPECT_FALSE(row->toggle().get_active()) << "the switch moves before the answer";
  EXPECT_FALSE(listed()) << "and the list with it";
  EXPECT_TRUE(row->busy());
  EXPECT_FALSE(row->toggle().is_sensitive());
  // A second press while the change is out does nothing.
  test::clickWidget(row->toggle());
  // The condition never holds, so this simply runs the main loop for 200 ms, long enough for a
  // wrongly accepted press to show.
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_FALSE(row->toggle().get_active());
  window.shoot("auto-renew-busy-light", 3000);
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return !row->busy(); }, 30s));
  // Exactly one body: a second press that got through would have added another.
  EXPECT_EQ(renewals.autoRenewBodies(7), (std::vector<nlohmann::json>{{{"enabled", false}}}));
  EXPECT_EQ(test::shownToastText(), "Auto-renewal disabled");
  EXPECT_FALSE(row->toggle().get_active());
  EXPECT_TRUE(row->toggle().is_sensitive());
}

TEST_F(AutoRenewRowTest, TheServicesValueWinsAndAReplyWithoutOneKeepsTheValueSent) {
  struct Case {
    const char* reply;
    bool after;
    const char* toast;
  };
  // Every case starts from on, so the click sends false. An answer of true overrides it; an empty
  // object or a text in place of a boolean counts as no value, and the false that was sent stays.
  const Case cases[] = {
      {R"({"auto_renew":true})", true, "Auto-renewal enabled"},
      {R"({})", false, "Auto-renewal disabled"},
      {R"({"auto_renew":"no"})", false, "Auto-renewal disabled"},
  };
  open();
  for (const auto& k : cases) {
    // The earlier case may have left the switch off, and a click from there would send true.
    if (!row->toggle().get_active()) {
      // Back on first, as the fake answers by default.
      ASSERT_TRUE(test::clickWidget(row->toggle()));
      // Also waits for the future itself, so that no part of the earlier change is still running
      // when the next reply is set.
      ASSERT_TRUE(test::pumpUntil([&] { return row->toggle().get_active() && !row->busy() && row->lastChange().isReady(); }, 30s));
    }
    renewals.answerAutoRenewWith({Reply::json(200, k.reply)});
    ASSERT_TRUE(test::clickWidget(row->toggle()));
    // The toast left by switching back on reads "enabled", so it cannot satisfy the cases that
    // wait for "disabled".
    ASSERT_TRUE(test::pumpUntil([&] { return test::shownToastText() == k.toast && !row->busy(); }, 30s))
        << k.reply << ": " << test::shownToastText();
    EXPECT_EQ(row->toggle().get_active(), k.after) << k.reply;
    EXPECT_EQ(listed(), k.after) << k.reply;
    // Two cases in a row expect the same words; a toast left over could end the next wait too
    // early.
    test::clearShownToast();
  }
}

TEST_F(AutoRenewRowTest, ADroppedConnectionPutsTheSwitchBackWithTheNetworkText) {
  // Each round can start from on because the failed change before it was put back in the list.
  for (const auto& look : test::kEveryLook) {
    renewals.answerAutoRenewWith({Reply::dropConnection()});
    open(look.dark, look.russian);
    ASSERT_TRUE(test::clickWidget(row->toggle()));
    ASSERT_TRUE(test::pumpUntil([&] { return !test::shownToastText().empty() && !row->busy(); }, 30s));
    EXPECT_TRUE(row->toggle().get_active()) << "put back";
    EXPECT_TRUE(listed());
    // Compared with the look's own language, so the Russian rounds prove that the error text
    // follows the row's locale.
    EXPECT_EQ(test::shownToastText(), look.texts()->apiErrorNoConnection());
    EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::failure);
    EXPECT_EQ(row->title().plainText(), std::string(renewTexts.pick(*look.texts()).autoRenewal));
    window.shoot(fmt::format("auto-renew-failed-{}", look.name), 3000);
    window.close();
    // The row went with its window; TearDown would otherwise ask a destroyed row for its last
    // change.
    row = nullptr;
    test::clearShownToast();
  }
}

}  // namespace
}  // namespace qv
