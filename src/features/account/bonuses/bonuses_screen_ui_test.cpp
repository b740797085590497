// The bonuses screen in real windows on a private display, over the fake service's withdrawal
// endpoints on loopback HTTPS, signed in with the real keyring: the action cards as the
// summary allows them, the history rows, a move to the balance done through its sheet with real
// keys and clicks and what follows it, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/bonuses/bonus_transfer_sheet.h"
#include "features/account/bonuses/bonuses_screen.h"
#include "features/account/bonuses/bonuses_texts.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_referrals.h"
#include "support/fake_service/fake_withdrawals.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/utc_zone.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

// A namespace-scope constant is initialised before the tests run, and only that side effect
// matters. It keeps the expected dates independent of the machine's zone: 10:00 UTC on 12 March is
// already 13 March at UTC+14.
[[maybe_unused]] const bool kBonusesInUtc = test::pinUtcBeforeMain();

using namespace std::chrono_literals;
using test::FakeWithdrawals;

// The order of the members matters: the display comes first, then the service, then the fakes that
// are built on it, then the window. They are destroyed in reverse.
class BonusesScreenTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-bonuses-"};
  FakeWithdrawals withdrawals{fx.service};
  test::FakeReferrals referrals{fx.service};
  test::LookWindow window{"account-bonuses-screen"};
  BonusesScreen* screen = nullptr;
  std::vector<std::string> went;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    // Toasts and the interface language are shared by the tests in this process, so they are reset
    // both before and after each one.
    resetToastsForTests();
    setUiIsEnglish(true);
    // The session becomes signed in some time after the fixture is built, so the main loop is
    // pumped until it is.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
  }
  void TearDown() override {
    if (screen && screen->work()) {
      // The future is copied out first, since closing the window can take the screen and its work_
      // along. The loop then runs until the coroutine has ended, because it still uses the
      // container that the fixture is about to destroy.
      auto work = *screen->work();
      window.close();
      EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    }
    window.close();
    resetToastsForTests();
    setUiIsEnglish(true);
  }
  state::ProviderContainer& c() { return *fx.container; }
  void open(bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    screen = new BonusesScreen(c(), [this](const std::string& to) { went.push_back(to); });
    ASSERT_TRUE(window.show(screen, dark, russian));
    // The card pointer is set only in the loaded branch of showSummary, so after this wait the
    // summary is on screen and not just requested.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->withdrawCard() != nullptr; }, 30s));
  }
};

TEST_F(BonusesScreenTest, TheActionCardsFollowTheSummary) {
  struct Case {
    double bonus;
    nlohmann::json patch;
    bool toBalance;
    bool withdraw;
    const char* subtitle;
  };
  // The cases run in order against one service and one screen, which is why the last one turns
  // withdrawal_enabled back on after the case before it turned it off. With a minimum of 500, a
  // balance of 0.99 leaves 499.01 and 120.5 leaves 379.50. The fifth case sets two obstacles at
  // once to check which text wins.
  const Case cases[] = {
      {0.99, {}, false, false, "499.01 ₽ more needed to withdraw"},
      {1, {}, true, false, "499 ₽ more needed to withdraw"},
      {120.5, {}, true, false, "379.50 ₽ more needed to withdraw"},
      {500, {}, true, true, "To a card or wallet, from 500 ₽"},
      {900, {{"withdrawal_enabled", false}, {"has_active_request", true}}, true, false,
       "Withdrawals are temporarily unavailable"},
      {900, {{"withdrawal_enabled", true}, {"has_active_request", true}, {"active_request_status", "processing"}}, true, false,
       "Wait for your current request to be processed"},
  };
  bool opened = false;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.subtitle);
    fx.service.setBalances(0, k.bonus);
    if (!k.patch.empty()) withdrawals.patchSummary(k.patch);
    if (!opened) {
      open();
      opened = true;
    } else {
      // Later cases keep the same screen, so they also check that its listener rebuilds the cards.
      c().invalidate(withdrawalSummaryProvider);
    }
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto summary = c().read(withdrawalSummaryProvider);  // held: the value lives in it
          const auto* s = summary.valueOrNull();
          // The balance alone is not enough: the last two cases both use 900, so the old value
          // would match at once. Waiting for the end of loading makes sure the patched summary has
          // arrived.
          return s && s->bonusBalance == k.bonus && !summary.isLoading() && screen->withdrawCard() != nullptr;
        },
        30s));
    EXPECT_EQ(screen->toBalanceCard()->enabled(), k.toBalance);
    EXPECT_EQ(screen->withdrawCard()->enabled(), k.withdraw);
    EXPECT_EQ(screen->withdrawCard()->subtitle(), k.subtitle);
  }
  window.shoot("bonuses-open-request");
  // A disabled card has nothing to press.
  EXPECT_EQ(screen->withdrawCard()->button(), nullptr);
}

TEST_F(BonusesScreenTest, HistoryRowsTellTheirStatusBankAndAmount) {
  withdrawals.addHistory(FakeWithdrawals::request(1, "on_hold", 300, "", "2026-03-12T10:00:00Z"));
  withdrawals.addHistory(FakeWithdrawals::request(2, "completed", 1000, "Ак Барс", "2026-03-10T10:00:00Z"));
  withdrawals.addHistory(FakeWithdrawals::request(3, "rejected", 700, "", "2025-11-02T10:00:00Z"));
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->rows().size() == 3; }, 30s));
  const auto& rows = screen->rows();
  // A status the parser does not know appears as its raw text with the fallback icon, and its
  // amount is not muted.
  EXPECT_EQ(rows[0].pill, "on_hold");
  EXPECT_EQ(rows[0].icon, "help_outline");
  EXPECT_EQ(rows[0].details, "12 Mar 2026 · +79001234567");
  EXPECT_FALSE(rows[0].muted);
  EXPECT_EQ(rows[1].pill, "Completed");
  EXPECT_EQ(rows[1].details, "10 Mar 2026 · +79001234567 (Ак Барс)");
  // Thousands are separated by a no-break space, written as an escape because in the source it
  // would look like an ordinary one.
  EXPECT_EQ(rows[1].amount, "1" "\u00A0" "000.00 ₽");
  EXPECT_EQ(rows[2].pill, "Rejected");
  EXPECT_TRUE(rows[2].muted);
  EXPECT_EQ(rows[0].code, "#W-1");
  window.shoot("bonuses-history");
}

TEST_F(BonusesScreenTest, AMoveThroughItsSheetRefreshesBothListsAndTheUserAndToasts) {
  fx.service.setBalances(10, 150);
  open();
  ASSERT_TRUE(screen->toBalanceCard()->enabled());
  ASSERT_NE(screen->toBalanceCard()->button(), nullptr);
  // The card is made again as the figures arrive: its button is clicked once it is on screen.
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        // The card is looked up anew on each pass, as a pointer kept from before a rebuild would
        // lead to a destroyed widget.
        Gtk::Widget* button = screen->toBalanceCard()->button();
        return button && button->get_mapped();
      },
      30s));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(screen->toBalanceCard()->button()->gobj())));
  ASSERT_TRUE(test::clickWidget(*screen->toBalanceCard()->button()));
  auto* sheet = test::waitForModalContent<BonusTransferSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->bonusBalance(), 150);
  // Counted with the sheet already open and nothing submitted yet, so the opening reads are mostly
  // behind and growth after the submit can be put down to the move.
  const std::size_t summaries = fx.service.countOf(FakeWithdrawals::kSummaryPath);
  const std::size_t histories = fx.service.countOf(FakeWithdrawals::kHistoryPath);
  const std::size_t users = fx.service.countOf(test::FakeService::kMePath);
  sheet->amountField().entry().grab_focus();
  ASSERT_TRUE(test::typeText(sheet->amountField().entry(), "40"));
  // The button has no action until the sheet accepts the typed amount; a click before that would
  // do nothing.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->submitButton().hasAction(); }, 5s));
  ASSERT_TRUE(test::clickWidget(sheet->submitButton()));
  // The coroutine ends once it has invalidated the providers, and the requests that follow arrive
  // in their own time, so each count is waited for separately.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->work() && screen->work()->isReady(); }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(FakeWithdrawals::kSummaryPath) > summaries; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(FakeWithdrawals::kHistoryPath) > histories; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeService::kMePath) > users; }, 30s));
  ASSERT_TRUE(test::pumpUntil([&] { return currentToastEntry() && currentToastEntry()->state; }, 10s));
  // The amount in the text is the one the sheet returned, formatted without kopecks because 40 is
  // whole.
  EXPECT_EQ(currentToastEntry()->state->message(), "40 ₽ moved to your balance");
}

// One request of each outcome puts the waiting, finished and refused colours in every picture,
// along with a muted amount and rows with and without a bank.
TEST_F(BonusesScreenTest, EveryLook) {
  fx.service.setBalances(0, 1250.5);
  withdrawals.patchSummary({{"total_withdrawn", 3200}, {"has_active_request", true}, {"active_request_status", "pending"}});
  withdrawals.addHistory(FakeWithdrawals::request(1, "pending", 1000, "Т-Банк", "2026-12-20T10:00:00Z"));
  withdrawals.addHistory(FakeWithdrawals::request(2, "completed", 2200, "", "2026-10-01T10:00:00Z"));
  withdrawals.addHistory(FakeWithdrawals::request(3, "rejected", 500, "", "2026-09-12T10:00:00Z"));
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    // The previous look's window is closed before screen is pointed at a new one.
    window.close();
    open(look.dark, look.russian);
    ASSERT_TRUE(test::pumpUntil([&] { return screen->rows().size() == 3; }, 30s));
    // The title is blank until the screen has found its localisation, so this shows that the
    // language came from the window.
    EXPECT_EQ(screen->titleLabel().plainText(), std::string((look.russian ? bonusesTexts.ru : bonusesTexts.en).title));
    window.shoot(fmt::format("bonuses-{}", look.name));
  }
}

}  // namespace
}  // namespace qv
