// The home's survey card in a real window over the fake service, on virtual time: when it
// shows, and what its close button and its stars do.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/window.h>

#include "features/support/survey/nps_offer.h"
#include "features/support/survey/screens/nps_card.h"
#include "features/support/survey/screens/nps_sheet.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/settings/setting_access.h"
#include "support/app_look.h"
#include "support/fake_service/fake_surveys.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeSurveys;

// Runs the card against the fake service with a clock the test moves by hand. The usual order is
// open(), waitArmed(), advancing the clock by kNpsRevealAfter, then shown() before any click.
// Members are destroyed in reverse order, so the clock goes last.
class NpsCardTest : public testing::Test {
 protected:
  NpsCardTest() { resetVisibilityForTests(); }
  // The window closes first, so the card is gone before its container stops. Visibility is shared
  // by the whole process and is reset on both sides of a test.
  ~NpsCardTest() override {
    window.close();
    fx.container.stop();
    test::pumpPending();
    resetVisibilityForTests();
  }
  NpsCard& open(const test::Look& look = test::kEveryLook[0]) {
    EXPECT_TRUE(test::useAppFonts());
    // The card is created only after the offer has left unavailable, since build() starts a check
    // only from none.
    async::waitFor([&] { return fx.container->read(npsOfferProvider) != NpsOffer::unavailable; }, 30s);
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    page->set_margin_top(24);
    card = Gtk::manage(new NpsCard(*fx.container));
    page->pack_start(*card, Gtk::PACK_SHRINK);
    EXPECT_TRUE(window.show(page, look.dark, look.russian));
    return *card;
  }
  // The check answered and the reveal timer armed.
  void waitArmed() { ASSERT_TRUE(test::pumpUntil([&] { return card->revealArmed(); }, 20s)); }
  // Revealed and drawn, so that a click lands on it.
  bool shown() {
    // The reveal waits for the recorded sighting, so it needs pumping even after the clock has
    // passed the delay.
    if (!test::pumpUntil([&] { return card->revealed() && card->view(); })) return false;
    test::waitForFrame(GTK_WIDGET(window->window()));
    return test::pumpUntil([&] { return card->view()->get_mapped() && !card->content().get_transition_running(); });
  }
  NpsSheet* sheet() {
    auto* top = Glib::wrap(window->window());
    return top ? test::findDescendant<NpsSheet>(*top) : nullptr;
  }

  // Outlives the display, whose closing still runs what the service client has due.
  async::TestClock clock{std::chrono::system_clock::now()};
  // Clicks move the pointer: on a display of its own no other test's window is in the way.
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-nps-card-"};
  FakeSurveys surveys{fx.service};
  test::LookWindow window{"survey"};
  NpsCard* card = nullptr;
};

// Checks the exact boundary: nothing at 2499 ms, the reveal at 2500 ms. The last step is pumped
// because the card shows only after the sighting has been recorded, which is why the stored count
// is already 1.
TEST_F(NpsCardTest, RevealsTwoAndAHalfSecondsAfterTheOfferAndCountsTheSighting) {
  auto& c = open();
  waitArmed();
  EXPECT_EQ(fx.service.countOf(FakeSurveys::kCheckPath), 1u);
  clock.advance(2499ms);
  EXPECT_FALSE(c.revealed());
  clock.advance(1ms);
  ASSERT_TRUE(test::pumpUntil([&] { return c.revealed(); }));
  EXPECT_EQ(readSetting(*fx.container.prefs(), settings::npsPromptSightings), 1);
  ASSERT_TRUE(c.view());
  window.shoot("home-card");
}

TEST_F(NpsCardTest, NoCheckAndNoRevealWhileTheAppIsInTheBackground) {
  appVisibility().isForeground.set(false);
  auto& c = open();
  // The condition is never true, so this pumps for the full 200 ms and gives an unwanted check
  // time to reach the service.
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(fx.service.countOf(FakeSurveys::kCheckPath), 0u);
  appVisibility().isForeground.set(true);
  waitArmed();
  appVisibility().isForeground.set(false);
  EXPECT_FALSE(c.revealArmed()) << "the timer stops with the app in the background";
  // Longer than the 2.5 s wait, so a timer that was still running would have fired.
  clock.advance(3s);
  EXPECT_FALSE(c.revealed());
}

// Follows one pick from the star to the service: the stars lock at 4, the sheet stays away for 239
// ms and opens at 240 ms.
TEST_F(NpsCardTest, NotNowDismissesAndAPickOpensTheSheetWithIt) {
  auto& c = open();
  waitArmed();
  clock.advance(kNpsRevealAfter);
  ASSERT_TRUE(shown());
  ASSERT_TRUE(test::clickWidget(c.view()->stars().target(4)));
  ASSERT_TRUE(test::pumpUntil([&] { return c.pickedScore() == 4; }));
  EXPECT_FALSE(c.view()->stars().enabled()) << "the stars are disabled once picked";
  EXPECT_EQ(c.view()->stars().value(), 4);
  clock.advance(239ms);
  EXPECT_EQ(sheet(), nullptr);
  clock.advance(1ms);
  ASSERT_TRUE(test::waitForModalContent<NpsSheet>());
  EXPECT_EQ(sheet()->controller().score(), 4);
  EXPECT_TRUE(fx.container->read(npsOfferProvider.notifier())->withdrawn());
  // Nothing is tapped in the sheet; the preset score alone must send exactly one 4.
  ASSERT_TRUE(test::pumpUntil([&] { return surveys.scores() == std::vector<int>{4}; }));
}

// The service must receive one dismissal, the offer must fall back to none, and the card must then
// leave through the provider's watch.
TEST_F(NpsCardTest, TheCloseButtonSaysNotNow) {
  auto& c = open();
  waitArmed();
  clock.advance(kNpsRevealAfter);
  ASSERT_TRUE(shown());
  EXPECT_EQ(c.view()->closeButton().get_tooltip_text(), "Not now");
  ASSERT_TRUE(test::clickWidget(c.view()->closeButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return surveys.dismisses() == 1; }));
  EXPECT_EQ(fx.container->read(npsOfferProvider), NpsOffer::none);
  ASSERT_TRUE(test::pumpUntil([&] { return c.content().key() == "none"; }));
}

class NpsCardLook : public NpsCardTest, public testing::WithParamInterface<test::Look> {};

// Takes a picture of the revealed card once for each look, named after the look.
TEST_P(NpsCardLook, TheCardInTheLook) {
  const test::Look look = GetParam();
  open(look);
  waitArmed();
  clock.advance(kNpsRevealAfter);
  ASSERT_TRUE(shown());
  window.shoot(fmt::format("home-card-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, NpsCardLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
