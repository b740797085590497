// The payment-system choice in real windows on a private display, over the fake service's
// systems list signed in with the real keyring: what the list says for each mix of minimums,
// maximums and commissions, the failed list, real clicks on a row that takes the amount and on
// one that does not, Escape, and the purchase hooks built over a sheet: the choice over it,
// the payment created with the target's fields and key, the link in the recording handler,
// and what the hooks answer once the sheet is gone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/billing/checkout/external_payment_hooks.h"
#include "features/billing/checkout/payment_system_chooser.h"
#include "features/billing/checkout/payment_system_texts.h"
#include "features/billing/payments/payments_api.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "shell/l10n/formatters.h"
#include "shell/l10n/idempotency.h"
#include "support/app_look.h"
#include "support/fake_service/fake_payments.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/recording_url_handler.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/kit_texts.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;
using test::Reply;

// The process has one handler (https only); later installs return it.
const test::RecordingUrlHandler& kChooserHandler = test::RecordingUrlHandler::installAtStart({"https"});

// The fixture. Members are built from the top and destroyed from the bottom, so the order counts:
// the display exists before the window that opens on it, and `payments` is made from the service
// inside `fx`. `page` and `chooser` are plain pointers set by showPage() and open(). `chosen`
// holds the answer to the latest request, and a new request replaces it.
class PaymentChooserTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-chooser-"};
  FakePayments payments{fx.service};
  test::LookWindow window{"billing-chooser"};
  Gtk::Box* page = nullptr;
  PaymentSystemChooser* chooser = nullptr;
  std::optional<async::Future<std::optional<PaymentSystemInfo>>> chosen;

  // The session is restored asynchronously, so the wait makes sure that a test's first request
  // goes out signed in. The link handler is shared by the whole process; links kept from an
  // earlier test would spoil the counts, hence the clear().
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    setUiIsEnglish(true);
    kChooserHandler.clear();
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
  }
  void TearDown() override {
    window.close();
    // The interface language outlives the fixture, so a test that switched to Russian must not
    // leave it to the next one.
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  // The language is set before the page exists, so widgets built afterwards start with the right
  // texts.
  void showPage(bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
  }
  // The chooser for `amount` over the systems the fake lists now, loaded.
  void open(double amount, bool dark = false, bool russian = false) {
    // Drops the list that an earlier open() loaded. Without this a loop over several cases would
    // go on comparing against the first case's systems.
    c().invalidate(paymentSystemsProvider);
    showPage(dark, russian);
    chosen = showPaymentSystemChooser(*page, c(), amount);
    chooser = test::waitForModalContent<PaymentSystemChooser>();
    ASSERT_NE(chooser, nullptr);
    // The end of loading does not mean success: a failed list also takes the spinner away, and the
    // failure test relies on that.
    ASSERT_TRUE(test::pumpUntil([&] { return !chooser->loading(); }, 30s));
  }
  // Needs `chosen` to be set. It becomes ready for a chosen system and for a dismissal alike, so
  // callers look at the value to tell them apart.
  bool choiceSettled() { return test::pumpUntil([&] { return chosen->isReady(); }, 30s); }

  // What one row displays, copied out as plain values so that a whole list compares with a single
  // ==. PrintTo is what GoogleTest calls to print a mismatch readably.
  struct RowSeen {
    std::string title;
    std::optional<std::string> subtitle;
    bool tappable;
    bool operator==(const RowSeen&) const = default;
    friend void PrintTo(const RowSeen& r, std::ostream* os) {
      *os << "{" << r.title << " | " << (r.subtitle ? *r.subtitle : "(none)") << " | " << (r.tappable ? "tap" : "no tap")
          << "}";
    }
  };
  // Keeps the rows' displayed order, so comparing the result also checks that the service's order
  // was kept.
  std::vector<RowSeen> rowsSeen() const {
    std::vector<RowSeen> out;
    for (PaymentSystemRow* row : chooser->rows()) out.push_back({row->title(), row->subtitle(), row->tappable()});
    return out;
  }
};


// Runs a table of system lists through one window. Each case replaces the fake's list, opens the
// chooser anew, compares title, message and rows, and dismisses the sheet before the next case
// begins.
TEST_F(PaymentChooserTest, WhatTheListSaysForTheAmount) {
  const auto yoo = [](double min, double max, double commission = 0) {
    return FakePayments::system("yookassa", min, max, commission, "YooKassa");
  };
  // A case expects either a message or rows, and the other of the two stays empty. An empty list
  // of systems expects a message too.
  struct Case {
    const char* name;
    bool russian;
    nlohmann::json systems;
    double amount;
    std::string title;
    std::string message;  // empty: rows
    std::vector<RowSeen> rows;
  };
  // The charge is the amount plus the commission, rounded up to a whole rouble: 149 at 3% is
  // 153.47, so 154, and 149.5 without commission is 150. At 5%, 100 must give exactly 105 and not
  // slip up to 106 through floating-point error. With no commission and a whole amount the charge
  // equals the price, and there is no subtitle. The smallest minimum, 100, stands first in one
  // case and second in the other, so its position must not matter.
  const std::vector<Case> cases = {
      {"below every minimum", false, {yoo(100, 5000), FakePayments::system("kassai_sbp", 300, 5000)}, 50, "Pay 50 ₽",
       "This is below the smallest payment we can take (100 ₽). Top up with a larger amount — the remainder stays on "
       "your balance.",
       {}},
      {"below every minimum, Russian", true, {FakePayments::system("kassai_sbp", 300, 5000), yoo(100, 5000)}, 50,
       "Оплатить 50 ₽",
       "Эта сумма меньше минимального платежа (100 ₽). Пополните баланс на большую сумму — остаток сохранится на балансе.",
       {}},
      {"above every maximum", false, {yoo(100, 1000), FakePayments::system("heleket", 10, 5000)}, 9000, "Pay 9\u00a0000 ₽", "",
       {{"YooKassa", "Available 100–1\u00a0000 ₽", false}, {"heleket", "Available 10–5\u00a0000 ₽", false}}},
      {"above every maximum, Russian", true, {yoo(100, 1000)}, 9000, "Оплатить 9\u00a0000 ₽", "",
       {{"YooKassa", "Доступно от 100 до 1\u00a0000 ₽", false}}},
      {"commission 3 at 149", false, {yoo(10, 5000, 3)}, 149, "Pay 149 ₽", "",
       {{"YooKassa", "Commission 3% · you'll be charged 154 ₽", true}}},
      {"commission 3 at 149, Russian", true, {yoo(10, 5000, 3)}, 149, "Оплатить 149 ₽", "",
       {{"YooKassa", "Комиссия 3% · спишется 154 ₽", true}}},
      {"a fraction without commission", false, {yoo(10, 5000)}, 149.5, "Pay 149.50 ₽", "",
       {{"YooKassa", "you'll be charged 150 ₽", true}}},
      {"whole roubles without commission", false, {yoo(10, 5000)}, 149, "Pay 149 ₽", "", {{"YooKassa", std::nullopt, true}}},
      {"a commission that multiplies to whole roubles", false, {yoo(10, 5000, 5)}, 100, "Pay 100 ₽", "",
       {{"YooKassa", "Commission 5% · you'll be charged 105 ₽", true}}},
      {"a fractional commission", true, {yoo(10, 5000, 2.5)}, 200, "Оплатить 200 ₽", "",
       {{"YooKassa", "Комиссия 2,50% · спишется 205 ₽", true}}},
      {"one in range, one not, in the service's order", false,
       {FakePayments::system("tribute", 500, 5000, 0, "Tribute"), yoo(10, 5000)}, 149, "Pay 149 ₽", "",
       {{"Tribute", "Available 500–5\u00a0000 ₽", false}, {"YooKassa", std::nullopt, true}}},
      {"no systems", false, nlohmann::json::array(), 149, "Pay 149 ₽", "No payment systems available", {}},
      {"no systems, Russian", true, nlohmann::json::array(), 149, "Оплатить 149 ₽", "Платёжные системы временно недоступны", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    payments.setSystems(k.systems);
    open(k.amount, false, k.russian);
    EXPECT_EQ(chooser->titleText(), k.title);
    EXPECT_EQ(chooser->messageText(), k.message);
    EXPECT_EQ(rowsSeen(), k.rows);
    for (PaymentSystemRow* row : chooser->rows()) {
      // The tolerance is needed because GTK 3 keeps opacity in 255 steps: 0.45 is stored as
      // 115/255 and reads back as about 0.451.
      EXPECT_NEAR(row->get_opacity(), row->tappable() ? 1.0 : 0.45, 0.01);
      // A row that cannot take the amount has a card with no button in it, rather than a button
      // that ignores the click.
      EXPECT_EQ(row->card().button() != nullptr, row->tappable());
    }
    // Closes this case's sheet before the next one opens; otherwise the next wait for a chooser
    // could find the old one. Escape must settle the future with no system rather than leave it
    // pending.
    ASSERT_TRUE(test::pressKeys(*chooser, "Escape"));
    ASSERT_TRUE(choiceSettled());
    EXPECT_EQ(chosen->value(), std::nullopt);
  }
}

// Ids that share a beginning can differ in icon, as the two kassai ones do. An id without an icon
// of its own, the empty one included, falls back to "payments".
TEST_F(PaymentChooserTest, EachSystemIdHasItsIcon) {
  const std::vector<std::pair<std::string, std::string>> icons = {
      {"yookassa", "credit_card"}, {"kassai_cards", "credit_card"}, {"kassai_sbp", "qr_code_2"},
      {"tribute", "send"},         {"heleket", "currency_bitcoin"}, {"card", "payments"},
      {"", "payments"},
  };
  for (const auto& [id, icon] : icons) EXPECT_EQ(paymentSystemIcon(id), icon) << id;
}

TEST_F(PaymentChooserTest, AFailedListShowsItsErrorAndNoRows) {
  // More than one failure is queued, so a repeated request would not quietly get a good list.
  payments.failSystemsNext(Reply::json(503, R"({"detail":"down"})"), 10);
  open(149);
  EXPECT_TRUE(chooser->rows().empty());
  EXPECT_FALSE(chooser->messageText().empty());
  // The expected text is derived from the error the provider holds, so the test does not pin the
  // wording. The check above for a non-empty message keeps two empty strings from passing as
  // equal.
  EXPECT_EQ(chooser->messageText(), apiErrorMessage(*appLEn(), c().read(paymentSystemsProvider).error()));
  window.shoot("chooser-failed");
}

// At 149 the first system is out of reach with its minimum of 500, while the second takes 10 to
// 5000. Both clicks go to the same open sheet, so the first must leave it usable.
TEST_F(PaymentChooserTest, AClickOnARowThatTakesTheAmountChoosesItOneThatDoesNotDoesNothing) {
  payments.setSystems({FakePayments::system("tribute", 500, 5000, 0, "Tribute"),
                       FakePayments::system("kassai_sbp", 10, 5000, 3, "SBP")});
  open(149);
  ASSERT_EQ(chooser->rows().size(), 2u);
  ASSERT_TRUE(test::clickWidget(*chooser->rows()[0]));
  // Lets the click's pending events run first; without this the future would be unready simply
  // because nothing had been handled yet.
  test::pumpPending();
  EXPECT_FALSE(chosen->isReady());
  ASSERT_TRUE(test::clickWidget(*chooser->rows()[1]));
  ASSERT_TRUE(choiceSettled());
  ASSERT_TRUE(chosen->value().has_value());
  EXPECT_EQ(chosen->value()->id, "kassai_sbp");
  // The commission is compared along with the id to show that the answer is the system's full
  // record and not just its name.
  EXPECT_EQ(chosen->value()->commission, 3);
}

// The amount 149.5 brings out different subtitles in one picture: 3% gives 153.985 and so a charge
// of 154, no commission gives 150, and the minimum of 500 gives a dimmed row with its range.
TEST_F(PaymentChooserTest, EveryLookOfTheList) {
  payments.setSystems({FakePayments::system("yookassa", 10, 100000, 3, "YooKassa"),
                       FakePayments::system("kassai_sbp", 10, 100000, 0, "SBP"),
                       FakePayments::system("heleket", 500, 100000, 0, "Heleket"),
                       FakePayments::system("tribute", 10, 100000, 0, "Tribute")});
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(149.5, look.dark, look.russian);
    ASSERT_EQ(chooser->rows().size(), 4u);
    window.shoot(fmt::format("chooser-{}", look.name));
    ASSERT_TRUE(test::pressKeys(*chooser, "Escape"));
    ASSERT_TRUE(choiceSettled());
  }
}

// Walks the hooks in the order a purchase uses them: choose a system, create the payment, open its
// link. It then destroys the sheet and asks again, since a purchase still running can outlive its
// sheet.
TEST_F(PaymentChooserTest, TheHooksOfASheetChooseCreateAndOpenOverIt) {
  payments.setSystems({FakePayments::system("kassai_sbp", 10, 100000, 0, "SBP")});
  c().invalidate(paymentSystemsProvider);
  showPage();
  // The sheet is a child of the page rather than the page itself, so it can be destroyed later
  // while the window stays open.
  auto* sheet = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  page->pack_start(*sheet, Gtk::PACK_EXPAND_WIDGET);
  page->show_all();
  const ExternalPaymentHooks hooks = externalPaymentHooksFor(*sheet, c());
  EXPECT_TRUE(hooks.isMounted());

  chosen = hooks.chooseTopUp(300);
  chooser = test::waitForModalContent<PaymentSystemChooser>();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->titleText(), "Pay 300 ₽");
  // Waits for the row itself, because loading() is also false before a spinner has been shown.
  ASSERT_TRUE(test::pumpUntil([&] { return chooser->rows().size() == 1; }, 30s));
  ASSERT_TRUE(test::clickWidget(*chooser->rows()[0]));
  ASSERT_TRUE(choiceSettled());
  ASSERT_TRUE(chosen->value().has_value());

  // The four numbers differ from one another, so two fields swapped in the request body would be
  // noticed below.
  const PurchaseTarget target{.purpose = PaymentPurpose::deviceUpgrade, .subscriptionId = 7, .tariffId = 3,
                              .pricingPlanId = 12, .devicesCount = 5};
  const std::string key = newIdempotencyKey();
  auto creating = hooks.createPayment(300, chosen->value()->id, target, key);
  const CreatePaymentResponse response = async::runUntil(creating, 30s);
  EXPECT_TRUE(response.success);
  // Exactly one request is expected, carrying the caller's own key. A key made inside the hook
  // would defeat its purpose, since a repeat could then no longer be recognised as the same
  // payment.
  const auto created = fx.service.requestsTo(FakePayments::kCreatePath);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].header("X-Idempotency-Key"), key);
  const auto body = nlohmann::json::parse(created[0].body);
  EXPECT_EQ(body["payment_system"], "kassai_sbp");
  EXPECT_EQ(body["payment_purpose"], "device_upgrade");
  EXPECT_EQ(body["amount"], 300.0);
  EXPECT_EQ(body["tariff_id"], 3);
  EXPECT_EQ(body["pricing_plan_id"], 12);
  EXPECT_EQ(body["devices_count"], 5);
  EXPECT_EQ(body["subscription_id"], 7);

  auto opening = hooks.openPaymentLink(*response.paymentUrl);
  // None means that the link was opened; a failure answers with the text to show.
  EXPECT_EQ(async::runUntil(opening, 30s), std::nullopt);
  // The link can reach the handler after the hook has answered, so its arrival is awaited
  // separately.
  ASSERT_TRUE(kChooserHandler.waitForCount(1));
  EXPECT_EQ(kChooserHandler.received(), std::vector<std::string>{*response.paymentUrl});

  // The sheet goes; the routine asks the hooks again.
  gtk_widget_destroy(GTK_WIDGET(sheet->gobj()));
  // `hooks` is used here after its sheet was destroyed, so it has to notice the loss itself and
  // not touch the widget.
  EXPECT_FALSE(hooks.isMounted());
  auto late = hooks.chooseTopUp(300);
  // The answer is ready at once, with no turn of the main loop, and reads like a dismissal. A
  // caller therefore needs no separate branch for a sheet that has gone.
  ASSERT_TRUE(late.isReady());
  EXPECT_EQ(late.value(), std::nullopt);
  EXPECT_EQ(test::topModalRoute(), nullptr);
  auto lateOpen = hooks.openPaymentLink(*response.paymentUrl);
  // Opening a link late reports the failure text instead of none, and the handler's count stays at
  // 1, so the browser was not asked a second time.
  EXPECT_EQ(async::runUntil(lateOpen, 30s), std::optional<std::string>(std::string(kitTexts.en.linkOpenFailed)));
  EXPECT_EQ(kChooserHandler.received().size(), 1u);
}

}  // namespace
}  // namespace qv
