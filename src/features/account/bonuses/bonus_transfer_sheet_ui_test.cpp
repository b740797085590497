// The bonus transfer sheet in real windows on a private display, over the fake service on
// loopback HTTPS signed in with a token pair in the real keyring: amounts typed with real keys,
// "All" and the button clicked, the amount that reaches the service with its idempotency key,
// refusals, an answer that never comes (on the virtual clock), and every look for review.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/bonuses/bonus_texts.h"
#include "features/account/referrals/referrals_api.h"
#include "features/account/bonuses/bonus_transfer_sheet.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/account/withdrawals/withdrawals_api.h"
#include "features/billing/purchase/purchase_texts.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_referrals.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/fake_service/fake_withdrawals.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeReferrals;
using test::Reply;

// Signs in, sets the wallet to a known balance and opens the sheet in a window. The members are
// built in the order they stand: the display before the window shown on it, and the service before
// the fakes that take a reference to it. Destruction runs the other way round, so neither goes
// while something still uses it.
class BonusTransferSheetTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-bonus-transfer-"};
  FakeReferrals referrals{fx.service};
  test::FakeSubscriptions subscriptions{fx.service};
  test::LookWindow window{"account-bonuses"};
  // Empty except in the test of an answer that never comes; with no clock here, onClock() simply
  // pumps.
  std::optional<async::TestClock> clock;
  BonusTransferSheet* sheet = nullptr;
  std::optional<async::Future<std::optional<double>>> closed;
  // The list kept on screen, as the subscriptions tab keeps it: fetched again when thrown away.
  async::Subscription subscriptionsWatch;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    // The sheet shows its summary only to a signed-in session, so no test may start before the
    // sign-in has come through.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
    // The wallet may already have been fetched with other figures, so it is refreshed and the 250
    // waited for. The summary test counts on it: 250 and 20.50 make 270.50.
    fx.service.setBalances(250, 100);
    refreshWalletAfterPayment(c());
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(walletBalancesProvider).balance == 250; }, 30s));
    subscriptionsWatch = c().listen(subscriptionsProvider, [](const auto&) {});
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(subscriptionsProvider).hasValue(); }, 30s));
  }
  void TearDown() override {
    // A test may end with a request still running. The future is copied because the sheet's own
    // goes with the window, and it is then waited for, so that the coroutine does not go on using
    // the container after the fixture has gone.
    if (sheet && sheet->work()) {
      auto work = *sheet->work();
      window.close();
      EXPECT_TRUE(onClock([&] { return work.isReady(); }));
    }
    window.close();
    subscriptionsWatch = {};
    setUiIsEnglish(true);
  }
  state::ProviderContainer& c() { return *fx.container; }
  // Pumps until `done`, moving the virtual clock (when there is one) to each timer as it
  // comes due.
  bool onClock(const std::function<bool()>& done) {
    return test::pumpUntil(
        [&] {
          // Each pass jumps exactly to the next timer, so a long timeout passes without real
          // waiting and no timer is stepped over.
          if (clock) {
            if (auto next = clock->nextTimerIn()) clock->advance(*next);
          }
          return done();
        },
        30s);
  }

  void open(double bonusBalance, bool dark = false, bool russian = false) {
    // The language is set before the page is shown, since the sheet takes its language from the
    // page it opens over and keeps it.
    setUiIsEnglish(!russian);
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
    closed = showBonusTransferSheet(*page, c(), bonusBalance);
    sheet = test::waitForModalContent<BonusTransferSheet>();
    ASSERT_NE(sheet, nullptr);
  }
  // Types into the emptied field with real keys; true once the field has taken the edit.
  bool type(const std::string& keys) {
    // Emptied through the buffer, so that only the keys under test are typed.
    sheet->amountField().controller()->set_text("");
    sheet->amountField().entry().grab_focus();
    if (!test::typeText(sheet->amountField().entry(), keys)) return false;
    test::pumpPending();
    // Waits for the trimmed text, not for the keys: "12.345" never shows in full, so the wait ends
    // at "12.34".
    return test::pumpUntil([&] { return sheet->amountField().text() == bonusAmountPrefix(keys); }, 5s);
  }
  bool press() { return test::clickWidget(sheet->submitButton()); }
  std::string errorLine() { return sheet->amountField().errorText().value_or(""); }
  // Waits for the sheet's answer and compares it as an optional, so a sheet closed without an
  // amount fails as well.
  bool closedWith(double amount) {
    return test::pumpUntil([&] { return closed->isReady(); }, 30s) && closed->value() == std::optional(amount);
  }
};

TEST_F(BonusTransferSheetTest, WhatIsTypedIsKeptToAnAmountAndJudgedAgainstTheBonuses) {
  struct Case {
    double balance;
    const char* keys;
    const char* kept;
    const char* error;
    bool enabled;
  };
  // An error goes with a disabled button, but not the other way round: "," is no amount yet, so
  // the button is off without a complaint. For 0.9 against 0.5 both rules are broken, and the
  // balance wins, as 90 kopecks are more than 50.
  const Case cases[] = {
      {100, "12,5", "12,5", "", true},
      {100, "12.345", "12.34", "", true},
      {100, "12345678", "1234567", "Insufficient bonus balance", false},
      {100, "1a", "1", "", true},
      {100, ",", ",", "", false},
      {100, ",5", ",5", "Minimum amount: 1 ₽", false},
      {5, "6", "6", "Insufficient bonus balance", false},
      {5, "0.5", "0.5", "Minimum amount: 1 ₽", false},
      {5, "1", "1", "", true},
      {5, "5", "5", "", true},
      {0.5, "0.9", "0.9", "Insufficient bonus balance", false},
  };
  double opened = -1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    // Rows with the same balance share one sheet, so the button's action and the summary are seen
    // to go away and come back as the text changes. The starting -1 matches no row, so the first
    // one opens a sheet.
    if (opened != k.balance) {
      window.close();
      open(k.balance);
      opened = k.balance;
    }
    ASSERT_TRUE(type(k.keys)) << sheet->amountField().text();
    EXPECT_EQ(sheet->amountField().text(), k.kept);
    EXPECT_EQ(errorLine(), k.error);
    EXPECT_EQ(sheet->submitButton().hasAction(), k.enabled);
    EXPECT_EQ(sheet->summary() != nullptr, k.enabled) << "the summary comes with a valid amount";
  }
}

TEST_F(BonusTransferSheetTest, AllTakesTheWholeBalanceAndTheSummaryShowsWhereItGoes) {
  for (double balance : {150.0, 150.5}) {
    window.close();
    open(balance);
    ASSERT_TRUE(test::clickWidget(sheet->allButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return !sheet->amountField().text().empty(); }));
    // A whole balance loses its cents and any other keeps two digits: 150 gives "150", 150.5 gives
    // "150.50".
    EXPECT_EQ(sheet->amountField().text(), balance == 150 ? "150" : "150.50");
    EXPECT_EQ(errorLine(), "");
    EXPECT_TRUE(sheet->submitButton().hasAction());
  }
  // Goes on in the sheet left open by the last turn of the loop, whose bonuses are 150.5. The
  // comma is read as a decimal point, so 20.5 is taken off the bonuses and 130.00 is left.
  ASSERT_TRUE(type("20,5"));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->summaryRows().size() == 2; }));
  EXPECT_EQ(sheet->summaryRows()[0]->content().label, "Available");
  EXPECT_EQ(sheet->summaryRows()[0]->content().note, std::optional<std::string>("150.50"));
  EXPECT_EQ(sheet->summaryRows()[0]->content().value, "130.00 ₽");
  EXPECT_EQ(sheet->summaryRows()[1]->content().label, "Balance will be 270.50 ₽");
  EXPECT_EQ(sheet->summaryRows()[1]->content().value, "+20.50 ₽");
  EXPECT_TRUE(sheet->summaryRows()[1]->content().emphasised);
}

TEST_F(BonusTransferSheetTest, AMoveSendsTheAmountWithAKeyAndClosesWithWhatMoved) {
  referrals.setStats(FakeReferrals::stats("X", 10, 0, 100));
  open(100);
  ASSERT_TRUE(type("12,5"));
  ASSERT_TRUE(press());
  ASSERT_TRUE(closedWith(12.5));
  // The comma typed in the field must reach the service as the number 12.5, and only once.
  ASSERT_EQ(referrals.convertAmounts(), std::vector<double>{12.5});
  ASSERT_EQ(referrals.convertKeys().size(), 1u);
  // The key is sent as 32 lower-case hex digits.
  EXPECT_EQ(referrals.convertKeys()[0].size(), 32u);
  EXPECT_EQ(referrals.convertKeys()[0].find_first_not_of("0123456789abcdef"), std::string::npos);

  // An answer that does not say what moved: the sheet closes with what was typed, and the
  // field's submit key does what the button does.
  referrals.scriptConvert({Reply::json(200, R"({"success": true, "converted_amount": 0})")});
  window.close();
  open(100);
  ASSERT_TRUE(type("7"));
  ASSERT_TRUE(test::pressKeys(sheet->amountField().entry(), "Return"));
  ASSERT_TRUE(closedWith(7));
  ASSERT_EQ(referrals.convertKeys().size(), 2u);
  // The second sheet has a key holder of its own, so its transfer cannot repeat the key of the
  // first.
  EXPECT_NE(referrals.convertKeys()[1], referrals.convertKeys()[0]);
}

TEST_F(BonusTransferSheetTest, ARefusalKeepsTheSheetWithTheServicesWordsAndDropsTheKey) {
  // The service can refuse in two ways, a 200 whose body says success is false and a plain 400.
  // Both have to end with the service's own message under the field.
  referrals.scriptConvert({Reply::json(200, R"({"success": false, "message": "Transfers are <b>paused</b>"})"),
                           Reply::json(400, R"({"detail": "Limit reached"})")});
  open(100);
  ASSERT_TRUE(type("10"));
  ASSERT_TRUE(press());
  // Waits for the sheet to be unlocked as well as for the text, since the next press would be
  // ignored while it is busy.
  ASSERT_TRUE(test::pumpUntil([&] { return errorLine() == "Transfers are <b>paused</b>" && !sheet->busy(); }, 30s))
      << errorLine();
  EXPECT_EQ(sheet->amountField().errorLabel().get_text(), "Transfers are <b>paused</b>") << "plain text, not markup";
  EXPECT_FALSE(closed->isReady());
  ASSERT_TRUE(press());
  ASSERT_TRUE(test::pumpUntil([&] { return errorLine() == "Limit reached" && !sheet->busy(); }, 30s)) << errorLine();
  const auto keys = referrals.convertKeys();
  ASSERT_EQ(keys.size(), 2u);
  // Both presses send the same amount, so a key that had been kept would show up here as two equal
  // ones.
  EXPECT_NE(keys[0], keys[1]) << "a refusal leaves no key to reuse";
  // An edit clears the failure.
  ASSERT_TRUE(type("11"));
  EXPECT_EQ(errorLine(), "");
}

TEST_F(BonusTransferSheetTest, AnAnswerThatNeverComesLocksTheSheetThenKeepsTheKeyForTheSameAmount) {
  // Set up before the press, so that the timeout of the request is a timer on the virtual clock.
  clock.emplace(std::chrono::system_clock::now());
  referrals.scriptConvert({Reply::never(), Reply::never()});
  open(100);
  ASSERT_TRUE(type("12"));
  ASSERT_TRUE(press());
  // Two things must be true before time is moved: the service has the request, and its timeout is
  // armed. Until then nothing has been advanced, so the locked state below can be checked at
  // leisure.
  ASSERT_TRUE(test::pumpUntil([&] { return referrals.convertKeys().size() == 1 && clock->nextTimerIn().has_value(); }, 30s));
  // While it runs, nothing of the sheet can be used and it will not close.
  EXPECT_TRUE(sheet->busy());
  EXPECT_FALSE(sheet->header().closeButton().get_sensitive());
  EXPECT_FALSE(sheet->allButton().get_sensitive());
  EXPECT_FALSE(sheet->amountField().entry().get_sensitive());
  EXPECT_TRUE(sheet->guard().busy());
  // Escape is the other way to close a sheet, and the guard has to stop it too.
  ASSERT_TRUE(test::pressKeys(sheet->amountField().entry(), "Escape"));
  test::pumpPending();
  EXPECT_FALSE(closed->isReady());

  const std::string noAnswer(purchaseTexts.en.purchaseNoAnswer);
  // Moves the clock on until the timeout turns the silence into the text about an unknown outcome
  // and the sheet is unlocked.
  const auto waitForNoAnswer = [&] { return onClock([&] { return errorLine() == noAnswer && !sheet->busy(); }); };
  ASSERT_TRUE(waitForNoAnswer()) << errorLine();


  // Pressed again without an edit, so the amount is still 12 and the held key fits it.
  ASSERT_TRUE(press());
  ASSERT_TRUE(test::pumpUntil([&] { return referrals.convertKeys().size() == 2; }, 30s));
  ASSERT_TRUE(waitForNoAnswer()) << errorLine();
  // Both scripted silences are used up, so this transfer gets an answer and the sheet closes. The
  // changed amount alone has to bring a new key, as the last outcome was still unknown.
  ASSERT_TRUE(type("13"));
  ASSERT_TRUE(press());
  ASSERT_TRUE(closedWith(13));
  const auto keys = referrals.convertKeys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1], keys[0]) << "the same amount again: the same key";
  EXPECT_NE(keys[2], keys[1]) << "another amount: a new key";
}

TEST_F(BonusTransferSheetTest, ADroppedConnectionOrAServerErrorIsAnUnknownOutcomeToo) {
  // "We refreshed your subscriptions": they are asked again, with the figures and the wallet.
  referrals.scriptConvert({Reply::dropConnection(), Reply::json(502, "{}")});
  // A provider that is listened to fetches again when invalidated, which lets the test count
  // requests to the service.
  auto statsWatch = c().listen(referralStatsProvider, [](const auto&) {});
  ASSERT_TRUE(test::pumpUntil([&] { return c().read(referralStatsProvider).hasValue(); }, 30s));
  open(100);
  ASSERT_TRUE(type("12"));
  const std::string noAnswer(purchaseTexts.en.purchaseNoAnswer);
  for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // Both counts are taken before the press in each round, so a fetch left from the first
    // attempt's start cannot stand in for one the second attempt owes.
    const std::size_t listFetches = fx.service.countOf(test::FakeSubscriptions::kListPath);
    const int statsAsked = referrals.statsRequests();
    ASSERT_TRUE(press());
    ASSERT_TRUE(test::pumpUntil([&] { return referrals.convertKeys().size() == attempt && !sheet->busy(); }, 30s));
    EXPECT_EQ(errorLine(), noAnswer);
    EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeSubscriptions::kListPath) > listFetches; }, 30s));
    EXPECT_TRUE(test::pumpUntil([&] { return referrals.statsRequests() > statsAsked; }, 30s));
  }
  const auto keys = referrals.convertKeys();
  ASSERT_EQ(keys.size(), 2u);
  // Same sheet, same amount and no clear answer in between, so the retry carries the key of the
  // first attempt.
  EXPECT_EQ(keys[0], keys[1]);
}

TEST_F(BonusTransferSheetTest, AMoveThatLandsAfterTheSheetClosedStillRefreshesWhatItMoved) {
  test::FakeWithdrawals withdrawals{fx.service};
  // Listened to for the length of the test, so that throwing the summary away leads to a request
  // that can be counted.
  auto summaryWatch = c().listen(withdrawalSummaryProvider, [](const auto&) {});
  ASSERT_TRUE(test::pumpUntil([&] { return c().read(withdrawalSummaryProvider).hasValue(); }, 30s));
  // The gate holds the answer back. Once it has been reached the service has the request, and the
  // sheet can be closed with the transfer truly under way.
  test::ReplyGate gate;
  referrals.scriptConvert({Reply::gated(gate, Reply::json(200, R"({"success": true, "converted_amount": 30})"))});
  open(100);
  ASSERT_TRUE(type("30"));
  ASSERT_TRUE(press());
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  // Copied before the window closes, because the sheet's own future is destroyed with it.
  auto work = *sheet->work();
  const std::size_t summaries = fx.service.countOf(test::FakeWithdrawals::kSummaryPath);
  const std::size_t users = fx.service.countOf(test::FakeService::kMePath);
  window.close();
  // The sheet is gone with its window; TearDown must not ask it for its work.
  sheet = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] { return test::topModalRoute() == nullptr; }, 30s));
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
  // With the sheet gone, the coroutine itself has to have the withdrawal summary and the wallet
  // asked again. Both counts were taken before the answer was let through.
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeWithdrawals::kSummaryPath) > summaries; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeService::kMePath) > users; }, 30s));
}

// Takes a picture of the sheet in every look, with the summary for a valid amount and with the
// error line.
TEST_F(BonusTransferSheetTest, EveryLook) {
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    window.close();
    open(150.5, look.dark, look.russian);
    EXPECT_EQ(sheet->submitButton().labelText(),
              std::string((look.russian ? bonusTransferTexts.ru : bonusTransferTexts.en).submit));
    ASSERT_TRUE(type("40"));
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->summary() != nullptr; }));
    window.shoot(fmt::format("bonus-transfer-{}", look.name));
    // ",5" is half a rouble, below the minimum but within the bonuses, so the error shown is the
    // one about the minimum.
    ASSERT_TRUE(type(",5"));
    ASSERT_TRUE(test::pumpUntil([&] { return !errorLine().empty(); }));
    // The picture of the error is left out for the dark English look only.
    if (!look.dark || look.russian) {
      window.shoot(fmt::format("bonus-transfer-minimum-{}", look.name));
    }
  }
}

}  // namespace
}  // namespace qv
