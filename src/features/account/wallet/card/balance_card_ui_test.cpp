// The balance card and the account shortcuts in real windows on a private display: the figure
// as it is cut and scaled, real clicks on Top up, the bonus row and the three tiles, and both
// pieces in both languages and palettes for review.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/account/coupons/promo_code_sheet.h"
#include "features/account/wallet/card/account_shortcuts_row.h"
#include "features/account/wallet/card/balance_card.h"
#include "features/account/wallet/card/wallet_texts.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"

namespace qv {
namespace {

using Strings = std::vector<std::string>;

// The id is fixed because these tests vary only the two figures.
UserInfo userWith(double balance, double bonus) {
  UserInfo user;
  user.id = 7;
  user.balance = balance;
  user.bonusBalance = bonus;
  return user;
}

// The card over the shortcuts, as the balance screen stacks them.
class WalletPiecesTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the window goes before the container its widgets
  // refer to, and the display goes last.
  test::PrivateDisplay display{"800x1000x24"};
  Strings pushed;
  // Kept only to compare addresses, never to reach the widget.
  std::vector<const Gtk::Widget*> topUpContexts;
  // Replaces the default empty opener with one that records its context, so a click on Top up can
  // be checked without opening a sheet.
  state::ProviderContainer container{{balanceTopUpOpenerProvider.overrideWithValue(
      BalanceTopUpOpener([this](const Gtk::Widget& context) { topUpContexts.push_back(&context); }))}};
  test::LookWindow window{"account-wallet"};
  BalanceCard* card = nullptr;
  AccountShortcutsRow* shortcuts = nullptr;

  void SetUp() override {
    // The icons' widths are the icon font's: without it a ligature measures as its name.
    ASSERT_TRUE(test::useAppFonts());
    // The language setting outlives a single test, so it is set here and put back in TearDown
    // after a Russian case.
    setUiIsEnglish(true);
  }
  void TearDown() override {
    window.close();
    setUiIsEnglish(true);
  }

  // Must run before a test uses card or shortcuts, which are null until then. The language is set
  // first because the widgets pick their texts and cut the figure while being built.
  void show(const UserInfo& user, bool dark = false, bool russian = false, int width = 480) {
    setUiIsEnglish(!russian);
    auto push = [this](const std::string& to) { pushed.push_back(to); };
    card = Gtk::manage(new BalanceCard(container, user, push));
    shortcuts = Gtk::manage(new AccountShortcutsRow(container, push));
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
    page->get_style_context()->add_class("qv-background");
    page->set_border_width(16);
    page->pack_start(*card, Gtk::PACK_SHRINK);
    page->pack_start(*shortcuts, Gtk::PACK_SHRINK);
    page->show_all();
    ASSERT_TRUE(window.show(page, dark, russian, width));
  }
};

TEST_F(WalletPiecesTest, TheFigureIsCutBySplitMoneyInTheUiLanguage) {
  struct Case {
    double amount;
    bool russian;
    const char* integer;
    const char* decimals;
  };
  // Covers grouping with no-break spaces, the decimal sign of each language, and the true minus
  // sign U+2212. The amount -0.001 rounds to zero and must lose its minus.
  const std::vector<Case> cases{
      {1234567.5, false, "1\u00A0234\u00A0567", ".50"},
      {1234567.5, true, "1\u00A0234\u00A0567", ",50"},
      {-12.3, false, "\u221212", ".30"},
      {-0.001, false, "0", ".00"},
      {0, true, "0", ",00"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.amount);
    // Has to come before the label is created: the amount is split in its constructor, and a later
    // switch of language would not change the parts.
    setUiIsEnglish(!k.russian);
    BalanceAmount amount(k.amount);
    EXPECT_EQ(amount.parts().integer, k.integer);
    EXPECT_EQ(amount.parts().decimals, k.decimals);
    // One label, so the three parts share one baseline.
    EXPECT_EQ(amount.get_text(), std::string(k.integer) + k.decimals + "\u00A0₽");
  }
}

// An eleven-digit balance in a window 320 wide cannot fit at full size, which forces the scaling
// path.
TEST_F(WalletPiecesTest, ALargeFigureScalesDownToTheCardInsteadOfWrapping) {
  show(userWith(98765432109.99, 0), false, false, 320);
  // The scale changes only when the label is given its size, so the main loop has to run first.
  ASSERT_TRUE(test::pumpUntil([&] { return card->amount().scale() < 1.0; }));
  auto layout = card->amount().get_layout();
  EXPECT_EQ(layout->get_line_count(), 1);
  int width = 0;
  int height = 0;
  layout->get_pixel_size(width, height);
  // One pixel of tolerance for rounding in the measured width.
  EXPECT_LE(width, card->amount().get_allocated_width() + 1);
  EXPECT_FALSE(layout->is_ellipsized()) << "scaled, not cut";
  // An exact comparison works here because a figure that fits is assigned 1.0 itself, not a
  // computed ratio.
  card->setUser(userWith(12, 0));
  EXPECT_TRUE(test::pumpUntil([&] { return card->amount().scale() == 1.0; })) << "back at full size when it fits";
}

TEST_F(WalletPiecesTest, ABonusBalanceOfZeroStillShowsItsRowWhichOpensTheBonuses) {
  show(userWith(150.5, 0));
  EXPECT_TRUE(card->bonusRow().get_mapped());
  EXPECT_EQ(card->bonusText(), "0.00 ₽");
  ASSERT_TRUE(test::clickWidget(card->bonusRow()));
  ASSERT_TRUE(test::pumpUntil([&] { return !pushed.empty(); }));
  EXPECT_EQ(pushed, Strings{"/withdrawals"});
  card->setUser(userWith(150.5, 1234.5));
  // No pumping is needed, since setUser changes the bonus text before it returns.
  EXPECT_EQ(card->bonusText(), "1\u00A0234.50 ₽");
}

TEST_F(WalletPiecesTest, TopUpOpensTheBoundTopUpOverTheCard) {
  show(userWith(150.5, 20));
  EXPECT_EQ(card->topUpButton().labelText(), walletTexts.en.topUp);
  ASSERT_TRUE(test::clickWidget(card->topUpButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !topUpContexts.empty(); }));
  // Exactly one call, with the card itself as context, and no route pushed: Top up does not go
  // through the push callback.
  EXPECT_EQ(topUpContexts, (std::vector<const Gtk::Widget*>{card}));
  EXPECT_TRUE(pushed.empty());
}

TEST_F(WalletPiecesTest, TheShortcutsOpenThePromoSheetReferralsAndGifts) {
  show(userWith(150.5, 20));
  ASSERT_TRUE(test::clickWidget(*shortcuts->invite().button()));
  // Waiting for each push before the next click fixes the order of the recorded routes.
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 1; }));
  ASSERT_TRUE(test::clickWidget(*shortcuts->gifts().button()));
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 2; }));
  EXPECT_EQ(pushed, (Strings{"/referrals", "/gifts"}));

  ASSERT_TRUE(test::clickWidget(*shortcuts->promoCode().button()));
  // The sheet appears some time after the click, so the test waits for its content instead of
  // looking once.
  PromoCodeSheet* sheet = test::waitForModalContent<PromoCodeSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(test::pumpUntil([&] { return sheet->field().codeField().entry().has_focus(); })) << "autofocus on";
  // Still the two earlier routes: the promo tile opens a sheet over the row and pushes nothing.
  EXPECT_EQ(pushed.size(), 2u);
  // Closes the sheet from its focused entry, so no modal is left open when the fixture takes the
  // window down.
  ASSERT_TRUE(test::pressKeys(sheet->field().codeField().entry(), "Escape"));
  EXPECT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }));
}

// Adds a look parameter to the same fixture, so each look runs as a test of its own with a fresh
// display and window.
class WalletPiecesLook : public WalletPiecesTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(WalletPiecesLook, DrawsTheCardAndTheShortcuts) {
  const test::Look look = GetParam();
  show(userWith(1234567.5, 0), look.dark, look.russian);
  // The expected wording comes from the look's own texts, so a card that picked the wrong language
  // fails here.
  const WalletTexts& t = walletTexts.pick(*look.texts());
  EXPECT_EQ(shortcuts->promoCode().labelText(), t.promoCode);
  EXPECT_EQ(card->topUpButton().labelText(), t.topUp);
  window.shoot(fmt::format("wallet-card-{}", look.name));
  // Updates the card already on screen, so the second picture also shows that a minus and a
  // non-zero bonus fit after a change in place.
  card->setUser(userWith(-12.3, 480.75));
  window.shoot(fmt::format("wallet-card-negative-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, WalletPiecesLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
