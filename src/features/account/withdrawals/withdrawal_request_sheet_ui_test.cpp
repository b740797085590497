// The withdrawal request sheet in real windows on a private display, over the fake service on
// loopback HTTPS signed in with a token pair in the real keyring: methods picked with real
// clicks, amounts typed with real keys, the commission preview asked 400 ms after the last key
// (on the virtual clock), the request with its idempotency key, refusals, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/withdrawals/withdrawal_request_sheet.h"
#include "features/account/referrals/referrals_api.h"
#include "features/account/withdrawals/withdrawal_texts.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_referrals.h"
#include "support/fake_service/fake_withdrawals.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeWithdrawals;
using test::Reply;

// Members are built in the order declared and destroyed in reverse: the display exists before any
// window, and the fake endpoints attach to the service that fx has already started. The sheet
// pointer is borrowed from the open modal and is stale once that closes; `closed` and `went` hold
// what remains to be checked afterwards.
class WithdrawalSheetTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-withdrawal-sheet-"};
  FakeWithdrawals withdrawals{fx.service};
  test::FakeReferrals referrals{fx.service};
  test::LookWindow window{"account-withdrawals"};
  // Left empty by default, so the sheet's delay runs in real time; a test that needs exact control
  // fills it before opening the sheet.
  std::optional<async::TestClock> clock;
  WithdrawalRequestSheet* sheet = nullptr;
  std::optional<async::Future<std::optional<bool>>> closed;
  std::vector<std::string> went;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    // The sheet's calls need a signed-in session, so each test waits until the session has
    // settled, for up to 30 seconds.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
  }
  // The window closes while the container and the fake service are still alive. The language is
  // set outside the fixture's own objects, so a test that switched it puts it back here.
  void TearDown() override {
    window.close();
    setUiIsEnglish(true);
  }
  state::ProviderContainer& c() { return *fx.container; }

  // The last three numbers are the minimum, the percentage and the fixed fee. The card method
  // therefore costs 2.5% + 50: for 1000 that is 25 + 50 = 75, leaving 925. The first method has no
  // fee and a minimum of 100.
  void addMethods() {
    withdrawals.addMethod(FakeWithdrawals::method(1, "sbp", "СБП", "SBP", 100, 0, 0));
    withdrawals.addMethod(FakeWithdrawals::method(2, "card", "Карта", "Card", 500, 2.5, 50));
  }
  // Opens the sheet over an empty page with a balance of 1200 and waits for its content. The
  // ASSERTs here end only this function, so the sheet pointer is what later steps depend on.
  void open(bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
    WithdrawalSummary summary;
    summary.bonusBalance = 1200;
    summary.withdrawalEnabled = true;
    summary.minBonusBalance = 500;
    closed = showWithdrawalRequestSheet(*page, c(), summary, [this](const std::string& to) { went.push_back(to); });
    sheet = test::waitForModalContent<WithdrawalRequestSheet>();
    ASSERT_NE(sheet, nullptr);
  }
  // Waits for cards or for the notice. A spinner or an error view counts as neither, so a list
  // that fails to load ends in a timeout.
  bool methodsShown() {
    return test::pumpUntil([&] { return !sheet->methodCards().empty() || sheet->noMethodsNotice(); }, 30s);
  }
  // Waits for any method to be picked, so it proves something only for the first pick in a sheet.
  // Tests that switch methods wait for the new id instead.
  bool pick(std::size_t card) {
    return test::clickWidget(*sheet->methodCards().at(card)) &&
           test::pumpUntil([&] { return sheet->selectedMethod().has_value(); });
  }
  // Empties the buffer directly, then types real key presses. Success needs the field to hold
  // exactly the keys sent, so a character that a formatter drops or changes counts as a failure.
  bool typeInto(AuthTextField& field, const std::string& keys) {
    field.controller()->set_text("");
    // The sheet may scroll: the field takes the focus as a tab to it would give it.
    field.entry().grab_focus();
    if (!test::pumpUntil([&] { return field.entry().has_focus(); }, 5s)) {
      ADD_FAILURE() << "the field took no focus";
      return false;
    }
    if (!test::typeText(field.entry(), keys)) return false;
    const bool typed = test::pumpUntil([&] { return field.text() == keys; }, 5s);
    if (!typed) ADD_FAILURE() << "typed [" << keys << "], the field holds [" << field.text() << "]";
    return typed;
  }
};

// The method is added with its active flag off, so the list arrives but has nothing to offer. The
// amount field and the button are then null, and the support link both closes the sheet without a
// result and opens the route.
TEST_F(WithdrawalSheetTest, WithoutAnActiveMethodTheNoticeLeadsToSupportAndNoAmountShows) {
  withdrawals.addMethod(FakeWithdrawals::method(1, "sbp", "СБП", "SBP", 100, 0, 0, false));
  open();
  ASSERT_TRUE(methodsShown());
  ASSERT_NE(sheet->noMethodsNotice(), nullptr);
  EXPECT_EQ(sheet->amountField(), nullptr);
  EXPECT_EQ(sheet->submitButton(), nullptr);
  window.shoot("withdrawal-no-methods");
  auto* support = sheet->supportButton();
  ASSERT_NE(support, nullptr);
  ASSERT_TRUE(test::clickWidget(*support));
  ASSERT_TRUE(test::pumpUntil([&] { return closed->isReady(); }));
  EXPECT_EQ(closed->value(), std::nullopt);
  EXPECT_EQ(went, std::vector<std::string>{"/support"});
}

// Follows the bank through two switches: a wrong and a right name of another bank, then the card
// method, which clears it while the wallet stays, then back to the phone method with nothing
// chosen.
TEST_F(WithdrawalSheetTest, ThePhoneMethodAsksForABankThatAnotherMethodForgets) {
  addMethods();
  open();
  ASSERT_TRUE(methodsShown());
  ASSERT_EQ(sheet->methodCards().size(), 2u);
  EXPECT_EQ(sheet->methodCards()[1]->subtitleText(), "from 500 ₽ · fee 2.50% + 50 ₽");
  EXPECT_EQ(sheet->methodCards()[0]->subtitleText(), "from 100 ₽ · no fee");
  ASSERT_TRUE(pick(0));
  ASSERT_NE(sheet->bankPicker(), nullptr);
  ASSERT_TRUE(typeInto(*sheet->walletField(), "+79001234567"));
  // This id is the picker's row for a bank not in the list; choosing it is what makes the name
  // field appear.
  sheet->bankPicker()->set_active_id("__other__");
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->otherBankField()->get_visible(); }));
  ASSERT_TRUE(typeInto(*sheet->otherBankField(), "Bank (new)"));
  EXPECT_EQ(sheet->otherBankField()->errorText(), std::optional<std::string>("2 to 50 characters, no parentheses"));
  EXPECT_FALSE(sheet->bankChoiceValid());
  ASSERT_TRUE(typeInto(*sheet->otherBankField(), "Tochka 24"));
  EXPECT_EQ(sheet->otherBankField()->errorText(), std::nullopt);
  EXPECT_EQ(sheet->selectedBankName(), "Tochka 24");
  window.shoot("withdrawal-phone");
  ASSERT_TRUE(test::clickWidget(*sheet->methodCards()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->selectedMethod() && sheet->selectedMethod()->id == 2; }));
  EXPECT_EQ(sheet->bankPicker(), nullptr);
  EXPECT_EQ(sheet->selectedBankName(), "");
  EXPECT_EQ(sheet->walletField()->text(), "+79001234567") << "the wallet stays";
  // The card method needs no bank, so the empty name that would fail for the phone method passes
  // here.
  EXPECT_TRUE(sheet->bankChoiceValid());
  // Back on the phone method, the bank has to be chosen again.
  ASSERT_TRUE(test::clickWidget(*sheet->methodCards()[0]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->selectedMethod() && sheet->selectedMethod()->id == 1; }));
  EXPECT_FALSE(sheet->bankChoiceValid());
  EXPECT_EQ(sheet->otherBankField()->text(), "");
}

// Drives the delay on a virtual clock and holds one reply back at a gate, so the order of keys,
// timer and answers is fixed and does not depend on the machine's speed.
TEST_F(WithdrawalSheetTest, QuickKeysAskOnePreviewForTheLastAmountAndALateAnswerIsDropped) {
  addMethods();
  // In place before the sheet opens, so the timers the sheet starts run on it.
  clock.emplace(std::chrono::system_clock::now());
  open();
  ASSERT_TRUE(methodsShown());
  ASSERT_TRUE(pick(1));
  ASSERT_TRUE(typeInto(*sheet->amountField(), "100"));
  // Three keys restart the delay three times, all at the same virtual moment. At 399 ms nothing
  // may have been asked; one more millisecond completes the 400.
  clock->advance(399ms);
  test::pumpPending();
  EXPECT_TRUE(withdrawals.previewsAsked().empty()) << "asked before the amount stopped changing";
  clock->advance(1ms);
  ASSERT_TRUE(test::pumpUntil([&] { return withdrawals.previewsAsked().size() == 1; }, 30s));
  EXPECT_EQ(withdrawals.previewsAsked()[0].amount, "100.0");
  EXPECT_EQ(withdrawals.previewsAsked()[0].methodId, 2);
  // Refused below the method's minimum: the service's words, no preview, no button.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->errorText().has_value(); }, 30s));
  EXPECT_EQ(*sheet->errorText(), "Amount is below the minimum");
  // The button needs a preview, and a refused ask leaves none.
  EXPECT_FALSE(sheet->submitButton()->hasAction());

  // An answer for an amount typed over is dropped.
  test::ReplyGate gate;
  // Only the next ask gets this scripted reply, held until the gate opens. Its commission of 1 is
  // unlike the method's real fee, so it could not be mistaken for a computed answer. Later asks
  // get the fake's own calculation.
  withdrawals.scriptPreview({Reply::gated(gate, Reply::json(200, R"({"amount": 700, "commission": 1, "final_amount": 699,
                                                                      "min_amount": 500, "max_amount": null})"))});
  ASSERT_TRUE(typeInto(*sheet->amountField(), "700"));
  clock->advance(400ms);
  // The ask for 700 must have reached the service before the amount changes; otherwise no late
  // answer would exist to be dropped.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  ASSERT_TRUE(typeInto(*sheet->amountField(), "1000"));
  gate.open();
  ASSERT_TRUE(sheet->lastPreview().has_value());
  // Copied before the clock moves on, because the next ask replaces lastPreview. Waiting on the
  // copy shows that the answer for 700 was fully handled and still left no preview.
  auto late = *sheet->lastPreview();
  ASSERT_TRUE(test::pumpUntil([&] { return late.isReady(); }, 30s));
  EXPECT_FALSE(sheet->preview().has_value()) << "the answer for 700 came after 1000 was typed";
  clock->advance(400ms);
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->preview().has_value(); }, 30s));
  EXPECT_EQ(sheet->preview()->amount, 1000);
  // 2.5% of 1000 is 25, plus the fixed 50 makes 75, and 1000 − 75 leaves 925.
  EXPECT_EQ(sheet->previewRows().at(1)->content().value, "\u2212" "75.00 ₽");
  EXPECT_EQ(sheet->previewRows().at(2)->content().value, "925.00 ₽");

  // Nothing to ask for these.
  const std::size_t asked = withdrawals.previewsAsked().size();
  for (const char* none : {"0", "-5", "1e6"}) {
    SCOPED_TRACE(none);
    ASSERT_TRUE(typeInto(*sheet->amountField(), none));
    // The full delay passes for each value, so the timer fires and the unchanged count below shows
    // that the sheet declined to ask, not that it was still waiting.
    clock->advance(400ms);
    test::pumpPending();
    EXPECT_FALSE(sheet->preview().has_value());
    EXPECT_FALSE(sheet->submitButton()->hasAction());
  }
  EXPECT_EQ(withdrawals.previewsAsked().size(), asked);
}

// Three clicks on the same unchanged form: a dropped connection, a refusal because a request is
// open, and a success. The first two must share a key and the third must have a new one.
TEST_F(WithdrawalSheetTest, ARequestKeepsItsKeyAfterAnUnknownOutcomeAndAnOpenOneIsToldSo) {
  addMethods();
  open();
  ASSERT_TRUE(methodsShown());
  ASSERT_TRUE(pick(0));
  ASSERT_TRUE(typeInto(*sheet->walletField(), "+79001234567"));
  // A bank from the list, so its id is also the name that goes into the request body.
  sheet->bankPicker()->set_active_id("Ак Барс");
  ASSERT_TRUE(typeInto(*sheet->amountField(), "300"));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->preview().has_value(); }, 30s));
  EXPECT_EQ(sheet->previewRows().at(1)->content().value, "0.00 ₽") << "no minus on no fee";
  ASSERT_TRUE(sheet->submitButton()->hasAction());
  window.shoot("withdrawal-ready");

  // Two scripted answers for the first two clicks; the third click finds the script used up and is
  // answered by the fake itself.
  withdrawals.scriptCreate({Reply::dropConnection(), Reply::json(400, R"({"detail": "Active request exists"})")});
  const std::size_t summaries = fx.service.countOf(FakeWithdrawals::kSummaryPath);
  // An invalidated provider is fetched again only while something listens, so the test holds
  // subscriptions to the summary and the referral figures. The first fetches are waited for before
  // counting, so they are not taken for refreshes.
  auto summaryWatch = c().listen(withdrawalSummaryProvider, [](const auto&) {});
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf(FakeWithdrawals::kSummaryPath) > summaries; }, 30s));
  // The referral figures show the bonus balance too.
  auto statsWatch = c().listen(referralStatsProvider, [](const auto&) {});
  ASSERT_TRUE(test::pumpUntil([&] { return c().read(referralStatsProvider).hasValue(); }, 30s));
  const int statsAsked = referrals.statsRequests();
  const std::size_t watched = fx.service.countOf(FakeWithdrawals::kSummaryPath);
  ASSERT_TRUE(test::clickWidget(*sheet->submitButton()));
  // The key is recorded when the request arrives, before the sheet has handled the outcome, so the
  // wait also needs busy to be off.
  ASSERT_TRUE(test::pumpUntil([&] { return withdrawals.createKeys().size() == 1 && !sheet->busy(); }, 30s));
  EXPECT_TRUE(sheet->errorText().has_value());
  // The outcome of the dropped request is unknown, so the sheet has the summary and the referral
  // figures fetched again although it shows an error.
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(FakeWithdrawals::kSummaryPath) > watched; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return referrals.statsRequests() > statsAsked; }, 30s));
  const std::size_t afterUnknown = fx.service.countOf(FakeWithdrawals::kSummaryPath);
  // Nothing is edited between the clicks, so the payload compares equal and the kept key is used
  // again.
  ASSERT_TRUE(test::clickWidget(*sheet->submitButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return withdrawals.createKeys().size() == 2 && !sheet->busy(); }, 30s));
  EXPECT_EQ(sheet->errorText(), std::optional<std::string>(std::string(withdrawalTexts.en.activeRequestExists)));
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(FakeWithdrawals::kSummaryPath) > afterUnknown; }, 30s));
  window.shoot("withdrawal-open-request");
  const auto keys = withdrawals.createKeys();
  EXPECT_EQ(keys[0], keys[1]) << "the same four values after an unknown outcome: the same key";
  // The JSON library compares numbers by value, so 300 here matches an amount sent as 300.0.
  EXPECT_EQ(withdrawals.createBodies()[0],
            (nlohmann::json{{"method_id", 1}, {"wallet_address", "+79001234567"}, {"bank_name", "Ак Барс"}, {"amount", 300}}));

  // A refusal drops the key; then a request goes through and the sheet closes with it.
  ASSERT_TRUE(test::clickWidget(*sheet->submitButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closed->isReady(); }, 30s));
  EXPECT_EQ(closed->value(), std::optional<bool>(true));
  ASSERT_EQ(withdrawals.createKeys().size(), 3u);
  // The refusal was definite, so its key was dropped and this attempt is a new request to the
  // service.
  EXPECT_NE(withdrawals.createKeys()[2], keys[1]);
}

// The methods are added once, as the fake service keeps them for each look. The window is closed
// and reopened every time, which gives a new sheet with nothing picked, as pick needs.
TEST_F(WithdrawalSheetTest, EveryLook) {
  addMethods();
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    window.close();
    open(look.dark, look.russian);
    ASSERT_TRUE(methodsShown());
    ASSERT_TRUE(pick(1));
    // The preview does not depend on the wallet; it is filled in so that the button is ready in
    // the picture.
    ASSERT_TRUE(typeInto(*sheet->walletField(), "4100 1234 5678"));
    ASSERT_TRUE(typeInto(*sheet->amountField(), "1000"));
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->preview().has_value(); }, 30s));
    if (look.russian) {
      // The Russian text takes a decimal comma, "2,50%", where the English one has a point.
      EXPECT_EQ(sheet->methodCards()[1]->subtitleText(), "от 500 ₽ · комиссия 2,50% + 50 ₽");
    }
    window.shoot(fmt::format("withdrawal-{}", look.name));
  }
}

}  // namespace
}  // namespace qv
