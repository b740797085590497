// The promo-code sheet and its field in real windows on a private display, over the fake
// service on loopback HTTPS signed in with a token pair in the real keyring: codes typed and
// applied with real keys and clicks, the wallet and the discount count that follow, the
// refusals shown under the field, a sheet closed while its code is on the way, and the sheet
// in both languages and palettes for review.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/coupons/coupon_texts.h"
#include "features/account/coupons/coupons_api.h"
#include "features/account/coupons/promo_code_sheet.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/billing/payments/payment_history.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_coupons.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using Strings = std::vector<std::string>;

// The sheet over a page of the application's look, signed in as the fake service's user.
class PromoCodeSheetTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-coupons-"};
  test::FakeCoupons coupons{fx.service};
  test::LookWindow window{"account-coupons"};
  Gtk::Box* page = nullptr;
  PromoCodeSheet* sheet = nullptr;
  std::vector<async::Future<void>> works;
  async::Subscription epochWatch;
  std::vector<int> epochs;
  test::FakeSubscriptions subscriptions{fx.service};
  // The list kept on screen, as the subscriptions tab keeps it: fetched again at once when
  // thrown away.
  async::Subscription subscriptionsWatch;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    setUiIsEnglish(true);
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
    epochWatch = c().listen(couponDiscountEpochProvider, [this](const int&) { epochs.push_back(epoch()); });
    subscriptionsWatch = c().listen(subscriptionsProvider, [](const auto&) {});
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(subscriptionsProvider).hasValue(); }, 30s));
  }

  void TearDown() override {
    if (sheet) works.push_back(sheet->field().lastWork());
    window.close();
    // The field's work may outlive the sheet; it must end before the container does.
    for (auto& work : works) {
      EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    }
    epochWatch = {};
    subscriptionsWatch = {};
    resetToastsForTests();
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  int epoch() { return c().read(couponDiscountEpochProvider); }
  double balance() { return c().read(walletBalancesProvider).balance; }
  // The payment history builds again when the wallet is refreshed.
  int historyBuilds() {
    c().read(paymentHistoryProvider);
    return c().read(paymentHistoryProvider.notifier())->builds();
  }
  std::size_t subscriptionFetches() { return fx.service.countOf(test::FakeSubscriptions::kListPath); }
  PromoCodeField& field() { return sheet->field(); }

  void openSheet(bool dark = false, bool russian = false) {
    page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
    auto closed = showPromoCodeSheet(*page, c());
    closed.detach();
    sheet = test::waitForModalContent<PromoCodeSheet>();
    ASSERT_NE(sheet, nullptr);
  }

  // Types the code into the field and applies it with the button or the keyboard's done key.
  void apply(const std::string& code, bool withReturn = false) {
    // What a code leaves in the field is not under test here: the next one starts afresh.
    field().codeField().controller()->set_text("");
    field().codeField().entry().grab_focus();
    ASSERT_TRUE(test::typeText(field().codeField().entry(), code));
    ASSERT_TRUE(test::pumpUntil([&] { return field().codeField().text() == code; }));
    const int presses = field().applyButton().pressCount();
    if (withReturn) {
      ASSERT_TRUE(test::pressKeys(field().codeField().entry(), "Return"));
    } else {
      ASSERT_TRUE(test::clickWidget(field().applyButton()));
      ASSERT_TRUE(test::pumpUntil([&] { return field().applyButton().pressCount() == presses + 1; }));
    }
  }

  bool settled() {
    return test::pumpUntil([&] { return !field().busy() && (field().successText() || field().errorText()); }, 30s);
  }
};

TEST_F(PromoCodeSheetTest, OpensWithTheFocusInTheCodeField) {
  openSheet();
  EXPECT_TRUE(test::pumpUntil([&] { return field().codeField().entry().has_focus(); }));
  EXPECT_FALSE(field().resultLabel().get_mapped());
  EXPECT_EQ(field().applyButton().labelText(), couponTexts.en.apply);
  EXPECT_TRUE(field().applyButton().is_sensitive()) << "enabled with an empty field too";
  EXPECT_TRUE(field().codeField().entry().get_input_hints() & Gtk::INPUT_HINT_UPPERCASE_CHARS) << "capitals asked for";
}

TEST_F(PromoCodeSheetTest, BlanksSendNothingByButtonOrKey) {
  openSheet();
  const int builds = historyBuilds();
  apply("   ");
  apply("  ", true);
  // The done key's effect has no event of its own: a real code after it shows that the loop
  // went past the key before this code's request.
  coupons.addCredit("REAL", 1);
  apply("REAL");
  ASSERT_TRUE(settled());
  EXPECT_EQ(coupons.codesReceived(), Strings{"REAL"});
  EXPECT_EQ(historyBuilds(), builds + 1);
}

TEST_F(PromoCodeSheetTest, ACreditWithoutATypeRefreshesTheWalletButNotTheEpoch) {
  coupons.addCredit("spring", 100, /*typed=*/false);
  openSheet();
  const int builds = historyBuilds();
  const std::size_t fetches = subscriptionFetches();
  ASSERT_EQ(balance(), 150.5);
  // Trimmed, and sent as typed: not changed to capitals.
  apply("  spring ", true);
  ASSERT_TRUE(settled());
  EXPECT_EQ(coupons.codesReceived(), Strings{"spring"});
  ASSERT_TRUE(field().successText());
  EXPECT_EQ(*field().successText(), "Balance topped up by 100 ₽");
  EXPECT_EQ(field().resultLabel().get_text(), "Balance topped up by 100 ₽");
  EXPECT_TRUE(test::pumpUntil([&] { return field().resultLabel().get_mapped(); })) << "the result line shows";
  EXPECT_EQ(field().codeField().text(), "") << "the field is emptied";
  EXPECT_EQ(historyBuilds(), builds + 1);
  // The user is read again: the wallet follows once the answer is in.
  EXPECT_TRUE(test::pumpUntil([&] { return balance() == 250.5; }, 30s)) << balance();
  EXPECT_TRUE(test::pumpUntil([&] { return subscriptionFetches() == fetches + 1; }, 30s)) << "the subscriptions are fetched again";
  EXPECT_EQ(epoch(), 0);
  EXPECT_TRUE(epochs.empty());
  EXPECT_TRUE(test::shownToastText().empty()) << "no toast";
}

TEST_F(PromoCodeSheetTest, TwoDiscountCodesRaiseTheEpochToTwo) {
  coupons.addDiscount("SALE10", 10);
  coupons.addDiscount("SALE20", 20);
  openSheet();
  apply("SALE10");
  ASSERT_TRUE(settled());
  EXPECT_EQ(*field().successText(), "Discount 10% applied");
  apply("SALE20", true);
  ASSERT_TRUE(test::pumpUntil([&] { return epoch() == 2; }, 30s));
  EXPECT_EQ(epochs, (std::vector<int>{1, 2}));
  EXPECT_EQ(*field().successText(), "Discount 20% applied");
}

TEST_F(PromoCodeSheetTest, ASecondPressWhileBusyIsIgnored) {
  coupons.addDiscount("HELD", 15);
  test::ReplyGate gate;
  coupons.hold("HELD", gate);
  openSheet();
  apply("HELD");
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  EXPECT_TRUE(field().busy());
  EXPECT_TRUE(field().applyButton().showingSpinner());
  EXPECT_FALSE(field().applyButton().is_sensitive());
  EXPECT_FALSE(field().codeField().entry().is_sensitive());
  // The done key and the button's own action check busy as well as the widgets' state.
  field().submitPromoCode();
  field().applyButton().press();
  gate.open();
  ASSERT_TRUE(settled());
  EXPECT_EQ(coupons.codesReceived(), Strings{"HELD"});
  EXPECT_EQ(epoch(), 1);
  EXPECT_TRUE(field().applyButton().is_sensitive());
  EXPECT_FALSE(field().applyButton().showingSpinner());
}

// Each refusal shows under the field in the UI's words, keeps the code for another try and
// leaves the wallet and the epoch alone.
TEST_F(PromoCodeSheetTest, RefusalsShowAsErrorsAndTouchNothing) {
  struct Case {
    const char* code;
    std::optional<Reply> reply;  // none: a code the service does not know
    std::string shown;
  };
  const std::vector<Case> cases{
      {"FALSE200", Reply::json(200, R"({"success": false, "message": "This code has expired", "coupon_type": "discount"})"),
       "This code has expired"},
      {"UNKNOWN", std::nullopt, std::string(test::FakeCoupons::kUnknownCodeDetail)},
      {"NOMSG", Reply::json(200, R"({"success": true, "coupon_type": "discount"})"),
       "Something went wrong on our side. We're on it — please try again later."},
      {"WRONGTYPE", Reply::json(200, R"({"success": "yes", "message": "ok"})"),
       "Something went wrong on our side. We're on it — please try again later."},
      {"EMPTY", Reply::json(200, ""), "Something went wrong on our side. We're on it — please try again later."},
      {"DOWN", Reply::json(503, R"({"detail": "maintenance"})"),
       "Something went wrong on our side. We're on it — please try again later."},
  };
  openSheet();
  const int builds = historyBuilds();
  const std::size_t fetches = subscriptionFetches();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    if (k.reply) coupons.answer(k.code, *k.reply);
    apply(k.code);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(field().successText());
    ASSERT_TRUE(field().errorText());
    EXPECT_EQ(*field().errorText(), k.shown);
    EXPECT_EQ(field().resultLabel().get_text(), k.shown);
    EXPECT_TRUE(test::pumpUntil([&] { return field().resultLabel().get_mapped(); }));
    EXPECT_EQ(field().codeField().text(), k.code) << "the code stays";
    EXPECT_EQ(historyBuilds(), builds) << "the wallet is not refreshed";
    EXPECT_EQ(subscriptionFetches(), fetches);
    EXPECT_EQ(epoch(), 0);
  }
}

TEST_F(PromoCodeSheetTest, ANewSubmitClearsTheLastResultFirst) {
  coupons.addCredit("GOOD", 5);
  test::ReplyGate gate;
  coupons.hold("GOOD", gate);
  openSheet();
  apply("BAD");
  ASSERT_TRUE(settled());
  ASSERT_TRUE(field().errorText());
  apply("GOOD");
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  EXPECT_FALSE(field().errorText());
  EXPECT_FALSE(field().resultLabel().get_mapped());
  gate.open();
  ASSERT_TRUE(settled());
  EXPECT_TRUE(field().successText());
}

// The service has applied the code even though nobody sees the answer: the wallet is read again
// and a discount still counts.
TEST_F(PromoCodeSheetTest, ClosingTheSheetMidRequestStillRefreshesTheWalletAndCountsTheDiscount) {
  coupons.addDiscount("LATE", 25);
  test::ReplyGate gate;
  coupons.hold("LATE", gate);
  openSheet();
  const int builds = historyBuilds();
  const std::size_t fetches = subscriptionFetches();
  const std::size_t userReads = fx.service.countOf(test::FakeService::kMePath);
  apply("LATE");
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  works.push_back(field().lastWork());
  ASSERT_TRUE(test::pressKeys(field().codeField().entry(), "Escape"));
  ASSERT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }));
  sheet = nullptr;
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return works.back().isReady(); }, 30s));
  EXPECT_EQ(epoch(), 1);
  EXPECT_EQ(historyBuilds(), builds + 1);
  EXPECT_TRUE(test::pumpUntil([&] { return subscriptionFetches() == fetches + 1; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeService::kMePath) == userReads + 1; }, 30s))
      << "the user is read again";
}

TEST_F(PromoCodeSheetTest, TheServicesTextsArePlainText) {
  coupons.answer("MARKUP", Reply::json(200, R"({"success": true, "message": "<b>50%</b> off & more", "coupon_type": "discount"})"));
  openSheet();
  apply("MARKUP");
  ASSERT_TRUE(settled());
  EXPECT_EQ(field().resultLabel().get_text(), "<b>50%</b> off & more");
}

// As a purchase sheet embeds it: the focus stays with the sheet, so the hint shows, and a code
// is applied all the same.
TEST_F(PromoCodeSheetTest, EmbeddedWithoutAutofocusTheFieldLeavesTheFocusAlone) {
  coupons.addDiscount("EMBED", 5);
  setUiIsEnglish(false);
  page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
  page->get_style_context()->add_class("qv-background");
  ASSERT_TRUE(window.show(page, false, true));
  PromoCodeField* embedded = nullptr;
  auto closed = showAppSheet<bool>(*page, [&](ModalCloser<bool>) -> Gtk::Widget* {
    embedded = Gtk::manage(new PromoCodeField(c(), {.autofocus = false}));
    return Gtk::manage(new SheetScrollBody({embedded}));
  });
  closed.detach();
  ASSERT_NE(test::waitForModalContent<PromoCodeField>(), nullptr);
  works.push_back(embedded->lastWork());
  EXPECT_FALSE(embedded->codeField().entry().has_focus());
  EXPECT_EQ(embedded->codeField().entry().get_placeholder_text().raw(), couponTexts.ru.hint);
  EXPECT_EQ(embedded->applyButton().labelText(), couponTexts.ru.apply);
  ASSERT_TRUE(test::clickWidget(embedded->codeField().entry()));
  ASSERT_TRUE(test::typeText(embedded->codeField().entry(), "EMBED"));
  ASSERT_TRUE(test::pumpUntil([&] { return embedded->codeField().text() == "EMBED"; }));
  ASSERT_TRUE(test::clickWidget(embedded->applyButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !embedded->busy() && embedded->successText(); }, 30s));
  EXPECT_EQ(epoch(), 1);
  works.back() = embedded->lastWork();
  window.shoot("promo-field-embedded-light_ru");
}

// The sheet in each look: at rest, after a credit and after a refusal.
class PromoCodeSheetLook : public PromoCodeSheetTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(PromoCodeSheetLook, DrawsEachResult) {
  const test::Look look = GetParam();
  setUiIsEnglish(!look.russian);
  coupons.addCredit("SPRING", 100);
  openSheet(look.dark, look.russian);
  EXPECT_EQ(field().applyButton().labelText(), couponTexts.pick(*look.texts()).apply);
  EXPECT_EQ(field().codeField().entry().get_placeholder_text().raw(), couponTexts.pick(*look.texts()).hint);
  window.shoot(fmt::format("promo-sheet-{}", look.name));
  apply("SPRING");
  ASSERT_TRUE(settled());
  window.shoot(fmt::format("promo-sheet-success-{}", look.name));
  apply("NOSUCHCODE");
  ASSERT_TRUE(settled());
  window.shoot(fmt::format("promo-sheet-error-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, PromoCodeSheetLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
