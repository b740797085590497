// The balance top-up sheet in real windows on a private display, over the fake service signed
// in with the real keyring (or signed out): the amount typed key by key through its filter,
// the preset chips and the pay button clicked, the sheet closing before the payment-system
// choice, the payment created with a new key on every press and opened in the recording URL
// handler, the answers that open nothing, the dismissed choice, the balance card's Top up as
// the start binds it, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/wallet/card/balance_card.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/checkout/payment_system_chooser.h"
#include "features/billing/checkout/promo_code_expander.h"
#include "features/billing/payment_links/payment_link_texts.h"
#include "features/billing/payments/payments_api.h"
#include "features/billing/topup/balance_top_up_screen.h"
#include "features/billing/topup/top_up_amount.h"
#include "features/billing/topup/top_up_texts.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/fake_service/fake_payments.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/recording_url_handler.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;
using test::Reply;

// One recorder serves all the tests and is set up before the first of them runs. What it received
// stays in it, which is why SetUp clears it.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https"});

TEST(TopUpAmountText, KeepsTheLeadingAmountAndReadsCommasAsPoints) {
  // The filter keeps the longest start that can be an amount: at most six digits, then one
  // separator with at most two decimals. "12a3" is cut at the letter to "12", and "a12" leaves
  // nothing.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"1234567", "123456"}, {"12,345", "12,34"}, {"12.5", "12.5"}, {"149", "149"}, {"", ""},
      {"12a3", "12"},        {"a12", ""},         {",5", ",5"},     {"1.2.3", "1.2"}, {"-5", ""},
  };
  for (const auto& [typed, left] : kept) EXPECT_EQ(topUpAmountPrefix(typed), left) << typed;
  // Reading is stricter than filtering: the whole text must be a number. "1,2,3" becomes "1.2.3"
  // and reads as 0, which the sheet treats as no amount.
  const std::vector<std::pair<std::string, double>> read = {
      {"12.5", 12.5}, {"12,5", 12.5}, {"", 0}, {"149", 149}, {"abc", 0}, {"12.", 12}, {",5", 0.5}, {"1,2,3", 0},
  };
  for (const auto& [text, value] : read) EXPECT_DOUBLE_EQ(parseTopUpAmount(text), value) << text;
}

// Gives each test its own display, service and window, and the steps the tests share: open the
// sheet, retype the amount, press Pay and wait for the work that follows.
class TopUpSheetTest : public ::testing::Test {
 protected:
  explicit TopUpSheetTest(bool signedIn = true) : fx(signedIn, {}, "qv-top-up-") {}

  // Members are built in this order and destroyed in reverse: the display must be there before any
  // widget and go last, and payments needs fx.service.
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx;
  FakePayments payments{fx.service};
  test::LookWindow window{"billing-top-up"};
  Gtk::Box* page = nullptr;
  // Not owned. It is valid only while the sheet is open, and payAndChoose() resets it once the
  // sheet has closed.
  BalanceTopUpScreen* sheet = nullptr;
  std::optional<async::Future<std::optional<bool>>> closed;
  // The work of each press, collected through onWork because it runs on after the sheet.
  std::vector<async::Future<void>> works;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    setUiIsEnglish(true);
    kHandler.clear();
    // One payment system only, so rows()[0] is the kassai_sbp that the request bodies are checked
    // for.
    payments.setSystems({FakePayments::system("kassai_sbp", 10, 100000, 0, "SBP")});
    // The session loads asynchronously; until it has a value the sheet would take the user for
    // signed out.
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(sessionProvider).hasValue(); }, 30s));
  }
  void TearDown() override {
    // Work still running would use the container and the window, which are taken down next.
    for (auto& work : works) EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    window.close();
    resetToastsForTests();
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  // Sets the figure in the fake service and fetches it with refreshWallet, so the provider holds a
  // balance it was given by the service. The check stops a stale figure from misleading the test.
  void setBalance(double balance) {
    fx.service.setBalances(balance, 0);
    async::runUntil(refreshWallet(c()), 20s);
    ASSERT_EQ(c().read(walletBalancesProvider).balance, balance);
  }
  void showPage(bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
  }
  void open(bool dark = false, bool russian = false) {
    showPage(dark, russian);
    openOverPage();
  }
  // Opens a sheet over the page already shown, so one test can open several in turn in the same
  // window.
  void openOverPage() {
    closed = showBalanceTopUp(*page, c());
    sheet = test::waitForModalContent<BalanceTopUpScreen>();
    ASSERT_NE(sheet, nullptr);
    // Must be set before Pay is pressed; otherwise the sheet detaches the work and the test has
    // nothing to wait on.
    sheet->onWork = [this](async::Future<void> work) { works.push_back(work); };
  }
  // A list and not a single value, so that "none selected" and "two selected by mistake" both show
  // in a comparison.
  std::vector<double> selectedChips() const {
    std::vector<double> out;
    for (AmountPresetChip* chip : sheet->presets()) {
      if (chip->selected()) out.push_back(chip->value());
    }
    return out;
  }
  // Empties the field with real keys and waits until it is empty before typing, so that the new
  // text cannot be mixed with the old. An empty text leaves the field cleared.
  void retype(const std::string& text) {
    ASSERT_TRUE(test::clickWidget(sheet->amountField().entry()));
    ASSERT_TRUE(test::pressKeys(sheet->amountField().entry(), "ctrl+a BackSpace"));
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->amountField().text().empty(); }));
    if (!text.empty()) {
      ASSERT_TRUE(test::typeText(sheet->amountField().entry(), text));
    }
    test::pumpPending();
  }
  // Presses Pay and waits for the chooser that follows the sheet.
  PaymentSystemChooser* payAndChoose() {
    EXPECT_TRUE(test::clickWidget(sheet->payButton()));
    EXPECT_TRUE(test::pumpUntil([&] { return closed->isReady(); }, 30s)) << "the sheet closes first";
    sheet = nullptr;
    auto* chooser = test::waitForModalContent<PaymentSystemChooser>();
    EXPECT_NE(chooser, nullptr);
    if (chooser) {
      // The chooser can appear before its payment systems have loaded, and there is no row to
      // click until then.
      EXPECT_TRUE(test::pumpUntil([&] { return !chooser->rows().empty(); }, 30s));
    }
    return chooser;
  }
  // Keeps the main loop turning until each collected work is ready. topUpBalance hands its work
  // over in the same call that closes the sheet, so the list already holds it when the chooser is
  // found.
  bool worksDone() {
    return test::pumpUntil([&] {
      for (auto& w : works) {
        if (!w.isReady()) return false;
      }
      return true;
    }, 30s);
  }
  std::vector<test::CapturedRequest> createRequests() const { return fx.service.requestsTo(FakePayments::kCreatePath); }
};

TEST_F(TopUpSheetTest, StartsAt149WithItsChipAndThePayButton) {
  setBalance(1000);
  open();
  EXPECT_EQ(sheet->amountField().text(), "149");
  EXPECT_EQ(selectedChips(), std::vector<double>{149});
  std::vector<std::string> chipTexts;
  for (AmountPresetChip* chip : sheet->presets()) chipTexts.push_back(chip->labelText());
  // Thousands are parted by a no-break space. The escape takes exactly four hex digits, so the 519
  // after it stays plain text.
  EXPECT_EQ(chipTexts, (std::vector<std::string>{"49", "149", "429", "809", "1\u00a0519"}));
  EXPECT_EQ(sheet->payButton().labelText(), "Pay · 149 ₽");
  EXPECT_TRUE(sheet->payButton().is_sensitive());
  // 1000 on the balance and 149 in the field make 1149. This line always has two decimals, while
  // the button drops them from a whole amount.
  EXPECT_EQ(sheet->afterTopUpText(), "After top-up: 1\u00a0149.00 ₽");
  window.shoot("top-up-start");

  // The promo code line under the chips opens its field without taking the focus.
  EXPECT_FALSE(sheet->promoCode().expanded());
  ASSERT_TRUE(test::clickWidget(sheet->promoCode().header()));
  // Waits for the block to be fully open, so that the picture does not catch it halfway.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->promoCode().expanded() && sheet->promoCode().blockFraction() == 1.0; }));
  ASSERT_NE(sheet->promoCode().field(), nullptr);
  EXPECT_FALSE(sheet->promoCode().field()->codeField().entry().has_focus());
  window.shoot("top-up-promo-open");
}

// Each case types over the last one in the same sheet, so it also shows that chips, button and
// line return from an earlier state.
TEST_F(TopUpSheetTest, TypingGoesThroughTheFilterAndChipsReplaceTheText) {
  setBalance(10);
  open();
  struct Case {
    const char* typed;
    std::string field;
    std::string button;
    std::string after;
    std::vector<double> chips;
    bool enabled;
  };
  // With 10 on the balance, "12,345" is cut to "12,34", the button asks for 12.34 and the line
  // says 22.34. "809,00" keeps its text but selects the 809 chip. An empty field and a typed 0
  // both disable the button.
  const std::vector<Case> cases = {
      {"1234567", "123456", "Pay · 123\u00a0456 ₽", "After top-up: 123\u00a0466.00 ₽", {}, true},
      {"12,345", "12,34", "Pay · 12.34 ₽", "After top-up: 22.34 ₽", {}, true},
      {"12.5", "12.5", "Pay · 12.50 ₽", "After top-up: 22.50 ₽", {}, true},
      {"809", "809", "Pay · 809 ₽", "After top-up: 819.00 ₽", {809}, true},
      {"809,00", "809,00", "Pay · 809 ₽", "After top-up: 819.00 ₽", {809}, true},
      {"", "", "Enter an amount", "", {}, false},
      {"0", "0", "Enter an amount", "", {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    retype(k.typed);
    EXPECT_EQ(sheet->amountField().text(), k.field);
    EXPECT_EQ(sheet->payButton().labelText(), k.button);
    EXPECT_EQ(sheet->payButton().is_sensitive(), k.enabled);
    EXPECT_EQ(sheet->afterTopUpText(), k.after);
    EXPECT_EQ(selectedChips(), k.chips);
  }
  // An empty line keeps the height of the line it stands for.
  EXPECT_GT(sheet->afterTopUpLabel().get_allocated_height(), 10);
  window.shoot("top-up-empty");
  // A disabled button does nothing when clicked.
  ASSERT_TRUE(test::clickWidget(sheet->payButton()));
  test::pumpPending();
  // Closing the sheet is the first visible effect of a payment, so an open sheet shows that none
  // was started.
  EXPECT_FALSE(closed->isReady());

  // The third preset, 429. Choosing it from an empty field must bring back the selection, the
  // label and the action.
  ASSERT_TRUE(test::clickWidget(*sheet->presets()[2]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->amountField().text() == "429"; }));
  EXPECT_EQ(selectedChips(), std::vector<double>{429});
  EXPECT_EQ(sheet->payButton().labelText(), "Pay · 429 ₽");
  EXPECT_EQ(sheet->amountField().entry().get_position(), 3) << "the cursor goes to the end";
  // Typing on after a chip goes on from its text.
  ASSERT_TRUE(test::clickWidget(sheet->amountField().entry()));
  ASSERT_TRUE(test::pressKeys(sheet->amountField().entry(), "End"));
  ASSERT_TRUE(test::typeText(sheet->amountField().entry(), "1"));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->amountField().text() == "4291"; }));
  // 4291 equals no preset, so the 429 chip must let go.
  EXPECT_TRUE(selectedChips().empty());
}

// Goes the whole way twice in one window, because the second press shows what the first cannot: a
// key of its own.
TEST_F(TopUpSheetTest, APressClosesTheSheetChoosesCreatesWithANewKeyAndOpensThePage) {
  setBalance(0);
  std::set<std::string> keys;
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    if (press == 0) {
      open();
    } else {
      openOverPage();
    }
    PaymentSystemChooser* chooser = payAndChoose();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->titleText(), "Pay 149 ₽");
    ASSERT_TRUE(test::clickWidget(*chooser->rows()[0]));
    ASSERT_TRUE(worksDone());
    // Received links add up over the passes, so the first pass waits for one and the second for
    // two.
    ASSERT_TRUE(kHandler.waitForCount(static_cast<std::size_t>(press) + 1));
    EXPECT_EQ(kHandler.received().back(), payments.payPageUrl(payments.lastCreatedId()));
    EXPECT_EQ(test::shownToastText(), "Payment opened in browser. Return to the app once complete.");
    const auto created = createRequests();
    ASSERT_EQ(created.size(), static_cast<std::size_t>(press) + 1);
    // rfind from position 0 tests that the body begins with this text, which fixes the order of
    // the fields and the amount written as 149.0.
    EXPECT_EQ(created.back().body.rfind(R"({"amount":149.0,"payment_system":"kassai_sbp","payment_purpose":"balance")", 0), 0u)
        << created.back().body;
    const auto body = nlohmann::json::parse(created.back().body);
    // A top-up belongs to no plan or subscription; a field left out and a field sent as null are
    // both accepted.
    for (const char* absent : {"tariff_id", "pricing_plan_id", "devices_count", "subscription_id"}) {
      EXPECT_TRUE(!body.contains(absent) || body[absent].is_null()) << absent;
    }
    keys.insert(created.back().header("X-Idempotency-Key"));
    // Otherwise the second pass could find the toast of the first and succeed on it.
    test::clearShownToast();
  }
  // The set merges equal keys, so a reused key would leave a size of 1.
  EXPECT_EQ(keys.size(), 2u) << "every press has a key of its own";
}

TEST_F(TopUpSheetTest, AnswersThatOpenNothingSayWhy) {
  struct Case {
    const char* name;
    Reply reply;
    std::string toast;
    QuToastTone tone;
  };
  // The rows take different ways through payThroughBrowser. The first fails on success being false
  // and shows the message; the next two have no usable link or message and fall back to the
  // general text; the last has a link, but openPaymentLink refuses it and its error becomes the
  // toast. None of them throws, so the tone stays neutral.
  const std::vector<Case> cases = {
      {"a refusal that carries a link anyway",
       Reply::json(200, R"({"success": false, "payment_url": "https://pay.example/x", "amount": 149, "payment_system": "kassai_sbp", "message": "Payments are paused"})"),
       "Payments are paused", QuToastTone::neutral},
      {"made, but no link", Reply::json(200, R"({"success": true, "payment_id": 5, "amount": 149, "payment_system": "kassai_sbp"})"),
       "The payment provider didn't return a payment link. Please try again.", QuToastTone::neutral},
      {"an empty link and an empty message",
       Reply::json(200, R"({"success": true, "payment_url": "", "amount": 149, "payment_system": "kassai_sbp", "message": ""})"),
       "The payment provider didn't return a payment link. Please try again.", QuToastTone::neutral},
      {"a link the policy refuses", Reply::json(200, R"({"success": true, "payment_id": 6, "payment_url": "http://pay.example/x", "amount": 149, "payment_system": "kassai_sbp"})"),
       std::string(paymentLinkTexts.en.linkRefused), QuToastTone::neutral},
  };
  showPage();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    payments.answerCreateWith({k.reply});
    openOverPage();
    PaymentSystemChooser* chooser = payAndChoose();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(test::clickWidget(*chooser->rows()[0]));
    ASSERT_TRUE(worksDone());
    EXPECT_EQ(test::shownToastText(), k.toast);
    auto entry = currentToastEntry();
    ASSERT_TRUE(entry && entry->state);
    EXPECT_EQ(entry->state->tone(), k.tone);
    test::clearShownToast();
  }
  // Checked once after all four: not even the refusal that carried an https link may reach the
  // browser.
  EXPECT_TRUE(kHandler.received().empty());

  // A failed request says so in the failure tone with the error's own text.
  payments.answerCreateWith({Reply::json(503, R"({"detail":"down"})")});
  openOverPage();
  PaymentSystemChooser* chooser = payAndChoose();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(test::clickWidget(*chooser->rows()[0]));
  ASSERT_TRUE(worksDone());
  auto entry = currentToastEntry();
  ASSERT_TRUE(entry && entry->state);
  EXPECT_EQ(entry->state->tone(), QuToastTone::failure);
  // The expected text is built from an equal exception, so the test follows the wording when that
  // changes.
  EXPECT_EQ(entry->state->message(),
            apiErrorMessage(*appLEn(), ApiException("down", 503, ApiErrorKind::server)));
  EXPECT_TRUE(kHandler.received().empty());
}

// By now the sheet has closed and only the chooser is open. Escape gives no payment system, and
// the work must end there: no request, no toast, no link.
TEST_F(TopUpSheetTest, DismissingTheChoiceDoesNothingMore) {
  open();
  PaymentSystemChooser* chooser = payAndChoose();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(test::pressKeys(*chooser, "Escape"));
  ASSERT_TRUE(worksDone());
  EXPECT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }));
  EXPECT_TRUE(createRequests().empty());
  EXPECT_EQ(test::shownToastText(), "");
  EXPECT_TRUE(kHandler.received().empty());
}

TEST_F(TopUpSheetTest, TheCardsTopUpOpensTheSheetAsTheStartBindsIt) {
  setBalance(250);
  // A child container that overrides only the opener and takes the rest from c(). The card finds
  // the opener in it, while the sheet itself runs on the parent.
  state::ProviderContainer started{{balanceTopUpOpenerProvider.overrideWithValue(BalanceTopUpOpener(
                                       [this](const Gtk::Widget& context) { showBalanceTopUp(context, c()).detach(); }))},
                                   &c()};
  UserInfo user;
  user.id = 7;
  user.balance = 250;
  showPage(false, true);
  auto* card = Gtk::manage(new BalanceCard(started, user, {}));
  page->pack_start(*card, Gtk::PACK_SHRINK);
  page->show_all();
  // A click needs a place on the screen, so the button must be mapped and have its size first.
  ASSERT_TRUE(test::pumpUntil([&] { return card->topUpButton().get_mapped() && card->topUpButton().get_allocated_width() > 1; }));
  ASSERT_TRUE(test::clickWidget(card->topUpButton()));
  sheet = test::waitForModalContent<BalanceTopUpScreen>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->payButton().labelText(), "К оплате · 149 ₽");
  // 250 and 149 make 399, written with a decimal comma in Russian.
  EXPECT_EQ(sheet->afterTopUpText(), "После пополнения: 399,00 ₽");
  ASSERT_TRUE(test::clickWidget(sheet->header().closeButton()));
  // The opener detached its future, so closed is not set here and the test watches for the modal
  // to go instead.
  EXPECT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }));
}

TEST_F(TopUpSheetTest, EveryLook) {
  // A balance with cents and over a thousand, so the pictures show both the grouping and the
  // decimals: 1250.5 and 149 come to 1399.50.
  setBalance(1250.5);
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(look.dark, look.russian);
    const TopUpTexts& t = look.russian ? topUpTexts.ru : topUpTexts.en;
    // Takes the expected words from the table of the look's language, so one check serves every
    // look.
    EXPECT_EQ(sheet->payButton().labelText(), std::string(t.payBefore) + "149 ₽");
    window.shoot(fmt::format("top-up-{}", look.name));
    ASSERT_TRUE(test::clickWidget(sheet->header().closeButton()));
    // The next look opens a new page, so this sheet must be gone first.
    ASSERT_TRUE(test::pumpUntil([&] { return closed->isReady(); }));
  }
}

// Runs the same fixture over a service with nobody signed in.
class SignedOutTopUpTest : public TopUpSheetTest {
 protected:
  SignedOutTopUpTest() : TopUpSheetTest(false) {}
};

TEST_F(SignedOutTopUpTest, SaysNothingOfTheBalanceWithoutAUser) {
  // SetUp has already waited for the session, so this is a settled signed-out state and not one
  // still loading.
  ASSERT_NE(c().read(sessionProvider).value().kind(), AuthKind::signedIn);
  open();
  EXPECT_EQ(sheet->afterTopUpText(), "");
  // Only the line about the balance depends on the user; the button names the amount all the same.
  EXPECT_EQ(sheet->payButton().labelText(), "Pay · 149 ₽");
}

}  // namespace
}  // namespace qv
