// The "Have a promo code?" line in real windows on a private display, over the fake service
// signed in with a token pair in the real keyring: real clicks open and fold the block with its
// chevron, with animations off both change at once, the field it opens leaves the focus alone
// and redeems a code at the fake, and the line is shot folded and open in every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/coupons/coupons_api.h"
#include "features/billing/checkout/checkout_texts.h"
#include "features/billing/checkout/promo_code_expander.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_coupons.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/motion.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The fixture. The display comes before the window that opens on it, and the coupon and
// subscription fakes are attached to the service inside `fx`, so that has to be built ahead of
// them. `line` is null until show() has run.
class PromoCodeExpanderTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-promo-line-"};
  test::FakeCoupons coupons{fx.service};
  test::FakeSubscriptions subscriptions{fx.service};
  test::LookWindow window{"billing-checkout"};
  PromoCodeExpander* line = nullptr;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    // Signing in finishes asynchronously; a code redeemed before that would go out without a
    // session.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = fx.container->read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
  }
  void TearDown() override {
    // The future is taken before the window closes, because the field goes away with it. It is
    // then awaited so that a request still under way does not run on into the fixture's
    // destruction. A test that never opened the block has no field, and a ready future stands in.
    const auto work = line && line->field() ? line->field()->lastWork() : async::makeReady();
    window.close();
    EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    setUiIsEnglish(true);
  }

  // The line under a price, as a purchase sheet places it.
  void show(bool dark = false, bool russian = false, bool animationsOff = false) {
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
    page->set_margin_start(16);
    page->set_margin_end(16);
    page->set_margin_top(16);
    auto* above = Gtk::manage(new Gtk::Label("149 ₽"));
    page->pack_start(*above, Gtk::PACK_SHRINK);
    line = Gtk::manage(new PromoCodeExpander(*fx.container));
    page->pack_start(*line, Gtk::PACK_SHRINK);
    // Set before the window is shown, so no movement can start with animations still on.
    if (animationsOff) setAnimationsDisabledScope(*page, true);
    ASSERT_TRUE(window.show(page, dark, russian));
  }
  // Exact comparison works because a finished animation rests on its target. Requiring the flag,
  // the height and the chevron together means that both movements have ended.
  bool open() { return line->expanded() && line->blockFraction() == 1 && line->chevronTurns() == 0.5; }
  bool folded() { return !line->expanded() && line->blockFraction() == 0 && line->chevronTurns() == 0; }
};

TEST_F(PromoCodeExpanderTest, TwoClicksOpenAndFoldTheBlockAgain) {
  show();
  EXPECT_TRUE(folded());
  EXPECT_EQ(line->field(), nullptr) << "nothing is built before the first opening";
  EXPECT_EQ(line->get_allocated_height(), line->header().get_allocated_height()) << "the folded block takes no space";
  EXPECT_EQ(line->header().get_allocated_width(), line->get_allocated_width()) << "full width";

  ASSERT_TRUE(test::clickWidget(line->header()));
  ASSERT_TRUE(test::pumpUntil([&] { return line->expanded(); }));
  ASSERT_NE(line->field(), nullptr);
  // The flag flips at the click while the height takes 200 ms, so right after the flag is seen the
  // block must still be partly folded.
  EXPECT_LT(line->blockFraction(), 1) << "the block grows rather than jumping";
  ASSERT_TRUE(test::pumpUntil([&] { return open(); }));
  // The fraction reaches 1 before GTK has laid the page out again, so the allocated height needs a
  // wait of its own.
  ASSERT_TRUE(test::pumpUntil([&] { return line->block().get_allocated_height() > 40; }));
  EXPECT_EQ(line->block().get_allocated_width(), line->get_allocated_width()) << "full width";
  EXPECT_TRUE(line->field()->get_mapped());
  EXPECT_FALSE(line->field()->codeField().entry().has_focus()) << "opening takes no focus";
  int fieldTop = 0, unused = 0;
  // Measures the input's top from the header's top edge. It has to be at least the header's height
  // plus the field's top margin of 10.
  line->field()->codeField().translate_coordinates(line->header(), 0, 0, unused, fieldTop);
  EXPECT_GE(fieldTop, line->header().get_allocated_height() + 10) << "10 px below the line";

  ASSERT_TRUE(test::clickWidget(line->header()));
  ASSERT_TRUE(test::pumpUntil([&] { return folded(); }));
  ASSERT_TRUE(test::pumpUntil([&] { return line->get_allocated_height() == line->header().get_allocated_height(); }));
  // The field still exists after folding but is unmapped, so its input window cannot catch clicks
  // meant for what lies below.
  EXPECT_FALSE(line->field()->get_mapped());
}

// toggle() is called directly and checked with no main loop turn in between, so a change that
// waited for even one frame would fail. The click at the end checks the same through the button.
TEST_F(PromoCodeExpanderTest, WithAnimationsOffTheChevronAndTheBlockChangeAtOnce) {
  show(false, false, true);
  line->toggle();
  EXPECT_TRUE(open());
  line->toggle();
  EXPECT_TRUE(folded());
  ASSERT_TRUE(test::clickWidget(line->header()));
  ASSERT_TRUE(test::pumpUntil([&] { return line->expanded(); }));
  EXPECT_TRUE(open());
}

TEST_F(PromoCodeExpanderTest, TheOpenedFieldRedeemsACodeAtTheService) {
  coupons.addDiscount("LINE15", 15);
  show();
  ASSERT_TRUE(test::clickWidget(line->header()));
  // Typing needs real input on the screen, so the test waits until the block is fully open and the
  // field mapped.
  ASSERT_TRUE(test::pumpUntil([&] { return open() && line->field()->get_mapped(); }));
  PromoCodeField& field = *line->field();
  ASSERT_TRUE(test::clickWidget(field.codeField().entry()));
  ASSERT_TRUE(test::typeText(field.codeField().entry(), "LINE15"));
  // Key presses arrive through the main loop; pressing the button earlier could send a shortened
  // code.
  ASSERT_TRUE(test::pumpUntil([&] { return field.codeField().text() == "LINE15"; }));
  ASSERT_TRUE(test::clickWidget(field.applyButton()));
  // Waits for the work to end and for a success text, since not being busy is also true before the
  // request starts.
  ASSERT_TRUE(test::pumpUntil([&] { return !field.busy() && field.successText(); }, 30s));
  EXPECT_EQ(coupons.codesReceived(), std::vector<std::string>{"LINE15"});
  EXPECT_EQ(*field.successText(), "Discount 15% applied");
  EXPECT_EQ(fx.container->read(couponDiscountEpochProvider), 1);
  EXPECT_TRUE(line->expanded()) << "the result stays in view";
}

// Runs the fixture once for each look, so every combination gets a window and session of its own.
class PromoCodeExpanderLook : public PromoCodeExpanderTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(PromoCodeExpanderLook, FoldedAndOpen) {
  const test::Look look = GetParam();
  setUiIsEnglish(!look.russian);
  show(look.dark, look.russian);
  window.shoot(fmt::format("promo-line-folded-{}", look.name), 3000);
  ASSERT_TRUE(test::clickWidget(line->header()));
  // The shot waits for the finished state, otherwise the picture would depend on how far the
  // animation had come.
  ASSERT_TRUE(test::pumpUntil([&] { return open(); }));
  window.shoot(fmt::format("promo-line-open-{}", look.name), 3000);
}

// lookName supplies the test name's suffix, so a failure names the look it happened in.
INSTANTIATE_TEST_SUITE_P(Looks, PromoCodeExpanderLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
