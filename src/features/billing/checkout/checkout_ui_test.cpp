// The checkout controls in real windows on a private display, over the fake service signed in
// with a token pair in the real keyring: a test purchase sheet built from the frame, the rows
// and the bonus card drives the purchase routine through its guard and hooks with real clicks,
// pays from the wallet or opens the fake's payment page in the recording URL handler, shows the
// refused links and the missing handler, stays open while busy, and is shot in every look.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/checkout/checkout_controls.h"
#include "features/billing/checkout/checkout_texts.h"
#include "features/billing/checkout/purchase_presenting.h"
#include "features/billing/payment_links/payment_link_policy.h"
#include "features/billing/payment_links/payment_link_texts.h"
#include "features/billing/payment_links/payment_return.h"
#include "features/billing/payments/payments_api.h"
#include "features/billing/purchase/purchase_engine.h"
#include "features/billing/purchase/purchase_texts.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/api/api_request.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_payments.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/recording_url_handler.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;
using test::Reply;

// Only https has a handler: a tg link is one nothing on this desktop takes.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https"});

// The 7 here is also the `subscriptionId` in the sheet's purchase target. The scripts, the sheet's
// own POST and the request lookups share this constant, so they cannot drift apart.
constexpr std::string_view kWalletPath = "/api/web-subscriptions/7/traffic";

// A purchase sheet as the traffic, device and plan sheets are built: frame, busy guard, price
// panel with the wallet summary, the bonus card, the inline error and the pay button.
class TestPurchaseSheet : public Gtk::Box {
 public:
  // The sheet's own few words are the test's: the real sheets bring theirs.
  // `works` keeps what the sheet starts and the container must outlive.
  TestPurchaseSheet(state::ProviderContainer& container, std::vector<async::Future<void>>& works, double price,
                    double oldPrice, bool russian, ModalCloser<bool> close)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), works_(&works), price_(price), close_(std::move(close)) {
    set_name("TestPurchaseSheet");
    // The sheet doesn't listen to the wallet. The rows show what was read here until setUseBonus()
    // reads it again, while a run takes its own fresh reading when it starts.
    const WalletBalances wallet = container_.read(walletBalancesProvider);
    column_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    // The header's button answers the dialog with no value, and does nothing while the guard is
    // busy, so a running purchase cannot lose its sheet this way.
    header_ = Gtk::manage(new SheetHeader(russian ? "Докупить трафик" : "Top up traffic", [this] { if (!guard_->busy) close_(std::nullopt); }));
    column_->pack_start(*header_, Gtk::PACK_SHRINK);
    // An old price of 0 means there is none and leaves the note out; 350 beside a price of 300
    // gives the row the note "350 ₽".
    priceRow_ = Gtk::manage(new SummaryRow({.label = russian ? "Трафик 50 ГБ" : "Traffic 50 GB", .value = formatMoneyShort(price) + " ₽", .emphasised = true,
                                            .note = oldPrice > 0 ? std::optional(formatMoneyShort(oldPrice) + " ₽") : std::nullopt}));
    summary_ = Gtk::manage(new PaymentSummary(price, wallet.balance, split(wallet)));
    divider_ = Gtk::manage(new SummaryDivider());
    // Kept out of show_all(), or the call at the end of the constructor would reveal a divider
    // above an empty summary, as with a free purchase or an empty wallet.
    divider_->set_no_show_all(true);
    divider_->set_visible(!summary_->lines().empty());
    panel_ = Gtk::manage(new InfoPanel({priceRow_, divider_, summary_}));
    panel_->set_margin_top(12);
    column_->pack_start(*panel_, Gtk::PACK_SHRINK);
    bonuses_ = Gtk::manage(new ApplyBonusesCard(price, wallet.balance, wallet.bonus, useBonus_, [this](bool on) { setUseBonus(on); }));
    column_->pack_start(*bonuses_, Gtk::PACK_SHRINK);
    error_ = Gtk::manage(new PaletteLabel("", {.size = 13, .colour = &AppPalette::danger}));
    error_->set_line_wrap(true);
    error_->set_xalign(0);
    error_->set_margin_top(12);
    // Shown by hand when a run fails; without this the closing show_all() would open the sheet
    // with an empty error line.
    error_->set_no_show_all(true);
    column_->pack_start(*error_, Gtk::PACK_SHRINK);
    pay_ = Gtk::manage(new PrimaryButton(russian ? "Купить" : "Buy", [this] { pay(); }));
    pay_->set_name("qv-test-pay");
    pay_->set_margin_top(16);
    column_->pack_start(*pay_, Gtk::PACK_SHRINK);
    frame_ = Gtk::manage(new SheetFrame(*column_));
    busy_ = Gtk::manage(new BusySheetGuard(*frame_));
    pack_start(*busy_, Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }

  // The flag is set first because split() reads it. The summary, divider and card are then updated
  // from one wallet reading, so they cannot show different balances.
  void setUseBonus(bool on) {
    useBonus_ = on;
    const WalletBalances wallet = container_.read(walletBalancesProvider);
    summary_->update(price_, wallet.balance, split(wallet));
    divider_->set_visible(!summary_->lines().empty());
    bonuses_->update(price_, wallet.balance, wallet.bonus, useBonus_);
  }

  // Kept for the sheet's life and not for one run: what an unanswered purchase leaves in it, such
  // as `pendingUseBonus`, has to be there for the next press. It is shared because the purchase
  // routine holds it too.
  std::shared_ptr<PurchaseGuard> guard_ = std::make_shared<PurchaseGuard>();
  // Makes the top-up hook answer as if the user had closed the choice of payment systems.
  bool dismissChoice = false;
  int subscriptionReloads = 0;
  // The latest run, empty until the first press. Tests and TearDown() wait on it to know that the
  // coroutine has finished with the sheet.
  std::optional<async::Future<void>> lastRun;

  PaymentSummary& summary() { return *summary_; }
  ApplyBonusesCard& bonuses() { return *bonuses_; }
  PrimaryButton& payButton() { return *pay_; }
  BusySheetGuard& busyGuard() { return *busy_; }
  SheetFrame& frame() { return *frame_; }
  InfoPanel& panel() { return *panel_; }
  // run() hides the label without clearing its words, so visibility decides: a hidden error reads
  // as empty even if an earlier run left text in it.
  std::string errorText() const { return error_->get_visible() ? error_->plainText() : ""; }

 private:
  // Uses the current switch, so call it after `useBonus_` changes. For a price of 300 with 100 in
  // balance and 250 in bonuses, the switch turned on gives 200 from bonuses and 100 from balance.
  BonusSplit split(const WalletBalances& wallet) const {
    return splitPriceWithBonuses(useBonus_, wallet.balance, wallet.bonus, price_);
  }

  // The future is stored before it is detached, so the run goes on by itself while tests can still
  // ask whether it is ready.
  void pay() {
    lastRun = run();
    lastRun->detach();
  }

  // One press of the button: it builds the hooks, hands them to runPurchase() with the wallet as
  // it is now, waits, and presents the outcome only if the sheet is still there. The hooks are
  // locals of this coroutine, so they stay alive while the purchase is awaited.
  async::Future<void> run() {
    // Taken before the first suspension, while the sheet certainly exists; after a wait it tells
    // whether `this` may still be touched.
    auto alive = alive_.handle();
    error_->hide();
    ExternalPaymentHooks hooks;
    // Stands in for the chooser: the amount is ignored and the first system the service lists is
    // taken. An empty list would make at(0) throw.
    hooks.chooseTopUp = [this](double) -> async::Future<std::optional<PaymentSystemInfo>> {
      if (dismissChoice) co_return std::nullopt;
      auto loading = container_.read(paymentSystemsProvider.future());
      std::vector<PaymentSystemInfo> systems = co_await loading;
      co_return systems.at(0);
    };
    // Makes the same call as createFor() in external_payment_hooks.cpp, so the body the tests
    // check is built from the same target fields.
    hooks.createPayment = [this](double amount, std::string systemId, PurchaseTarget t, std::string key)
        -> async::Future<CreatePaymentResponse> {
      auto building = container_.read(paymentsApiProvider.future());
      std::shared_ptr<PaymentsApi> api = co_await building;
      auto creating = api->createPayment(std::move(key), std::move(systemId), t.purpose, amount,
                                         {t.tariffId, t.pricingPlanId, t.devicesCount, t.subscriptionId});
      co_return co_await creating;
    };
    hooks.openPaymentLink = [this](std::string url) { return openPaymentLink(*this, std::move(url)); };
    hooks.refreshAccount = [this] { refreshWalletAfterPayment(container_); };
    // Captures the handle and not `this`, so it can be asked after the sheet has been destroyed.
    hooks.isMounted = [alive] { return static_cast<bool>(alive); };
    DoPurchase doPurchase = [this](bool useBonus, IdempotencyKeyHolder<WalletPurchasePayload>& holder)
        -> async::Future<std::string> {
      // The key is asked for with the plan alone. `use_bonus` goes into the body but not into this
      // payload, so the switch is no part of what the key is matched on.
      const std::string key = idempotencyKeyFor(holder, WalletPurchasePayload{{"pricing_plan_id", 12}});
      auto building = container_.read(apiClientProvider.future());
      std::shared_ptr<ApiClient> client = co_await building;
      http::JsonBody body{nlohmann::ordered_json{{"pricing_plan_id", 12}, {"use_bonus", useBonus}}};
      auto posting = client->http().post(std::string(kWalletPath), std::move(body), idempotencyOptions(key));
      // The reply must carry a string `message`, since at() throws without one. That string is the
      // run's result and ends up as the toast, as with "Traffic added".
      auto reading = requestJsonObject(posting, [](const nlohmann::json& a) { return a.at("message").get<std::string>(); });
      co_return co_await reading;
    };
    // Subscription 7 and plan 12 repeat the wallet path and the body above, so paying by wallet
    // and paying through a payment page buy the same thing.
    auto running = runPurchase(
        guard_, PurchaseTarget{.purpose = PaymentPurpose::addTraffic, .subscriptionId = 7, .pricingPlanId = 12}, appLOf(*this),
        [this](bool busy) { setBusy(busy); }, [this] {
          // As the traffic sheet reloads the list.
          ++subscriptionReloads;
          // The reload can outlast the sheet, so its future goes to the fixture's list, which
          // TearDown() waits on, and not into a member that dies with the dialog.
          works_->push_back(container_.read(subscriptionsProvider.notifier())->reloadSubscriptions());
        },
        doPurchase, price_, useBonus_, container_.read(walletBalancesProvider), hooks);
    const PurchaseOutcome outcome = co_await running;
    // The dialog may have gone during the wait. Everything below uses members, so nothing is
    // presented then.
    if (!alive) co_return;
    // The presenter gets two ways out: put a text in the inline error and leave the sheet open, or
    // close the dialog with true.
    presentPurchaseOutcome(*this, outcome, [this](std::string text) {
      error_->setText(std::move(text));
      error_->show();
    }, [this] { close_(true); });
  }

  // Called by the purchase routine at both ends of a run. The card loses its change action while
  // busy, so the split cannot move under a request already sent, and gets it back afterwards.
  void setBusy(bool busy) {
    busy_->setBusy(busy);
    pay_->setBusy(busy);
    bonuses_->setChangeAction(busy ? ApplyBonusesCard::ChangeAction{} : [this](bool on) { setUseBonus(on); });
  }

  state::ProviderContainer& container_;
  std::vector<async::Future<void>>* works_;
  double price_;
  bool useBonus_ = false;
  ModalCloser<bool> close_;
  Gtk::Box* column_;
  SheetHeader* header_;
  SummaryRow* priceRow_;
  SummaryDivider* divider_;
  PaymentSummary* summary_;
  InfoPanel* panel_;
  ApplyBonusesCard* bonuses_;
  PaletteLabel* error_;
  PrimaryButton* pay_;
  SheetFrame* frame_;
  BusySheetGuard* busy_;
  // Declared last and so destroyed first, before the members that a resumed run would touch.
  async::AliveToken alive_;
};

// Members are built from the top down and destroyed from the bottom up. The display comes before
// the window that needs it, the fakes come after the service they extend, and `works` goes before
// the container its futures use.
class CheckoutSheetTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-checkout-"};
  FakePayments payments{fx.service};
  test::FakeSubscriptions subscriptions{fx.service};
  test::LookWindow window{"billing-checkout"};
  Gtk::Box* page = nullptr;
  // A plain pointer into the open dialog, dangling once the dialog is gone. A test that sees its
  // sheet close sets it to null, or TearDown() would read `lastRun` from freed memory.
  TestPurchaseSheet* sheet = nullptr;
  // The outer optional is empty until a dialog is opened. The inner one is the answer: true after
  // a completed purchase, none when the sheet was dismissed.
  std::optional<async::Future<std::optional<bool>>> closed;
  std::vector<async::Future<void>> works;

  // Toasts, the language flag and the URL handler are shared by the tests in this process, so each
  // is reset here. The wallet path gets a successful default reply, which single tests replace.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    setUiIsEnglish(true);
    kHandler.clear();
    fx.service.script("POST", std::string(kWalletPath), {Reply::json(200, R"({"message":"Traffic added"})")});
    // Signing in from the stored token pair finishes some time after construction; a test started
    // earlier would make its first requests without a session.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
  }
  // The order matters. The run is waited for first because it can still add to `works`; the window
  // closes next; then the reloads are waited for while the container they use is alive.
  void TearDown() override {
    if (sheet && sheet->lastRun) {
      EXPECT_TRUE(test::pumpUntil([&] { return sheet->lastRun->isReady(); }, 30s));
    }
    window.close();
    for (auto& work : works) {
      EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    }
    resetToastsForTests();
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  // Changes the service's figures and then refreshes, since the container would otherwise keep the
  // old ones. The check proves that the new wallet arrived before a sheet is built from it.
  void setWallet(double balance, double bonus) {
    fx.service.setBalances(balance, bonus);
    async::runUntil(refreshWallet(c()), 20s);
    ASSERT_EQ(c().read(walletBalancesProvider), (WalletBalances{balance, bonus}));
  }
  // The language is set before the sheet is built, because the texts are chosen during
  // construction. A failed ASSERT in here leaves this helper only, not the test that called it.
  void open(double price, bool dark = false, bool russian = false, double oldPrice = 0) {
    setUiIsEnglish(!russian);
    page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
    closed = showAppDialog<bool>(*page, [this, price, oldPrice, russian](ModalCloser<bool> close) -> Gtk::Widget* {
      return Gtk::manage(new TestPurchaseSheet(c(), works, price, oldPrice, russian, std::move(close)));
    });
    closed->detach();
    sheet = test::waitForModalContent<TestPurchaseSheet>();
    ASSERT_NE(sheet, nullptr);
  }
  // Gives "label | value" for the rows really on screen. Unmapped rows are skipped, so an empty
  // list means the user sees none.
  std::vector<std::string> rowTexts() {
    std::vector<std::string> out;
    for (SummaryRow* row : sheet->summary().rows()) {
      if (row->get_mapped()) out.push_back(row->content().label + " | " + row->content().value);
    }
    return out;
  }
  void pay() {
    ASSERT_TRUE(test::clickWidget(sheet->payButton()));
  }
  // Waits for the dialog's answer, not for the widget, so `sheet` must be treated as dead once
  // this returns true.
  bool sheetGone() { return test::pumpUntil([&] { return closed && closed->isReady(); }, 30s); }
  std::string toastText() const {
    auto entry = currentToastEntry();
    return entry && entry->state ? entry->state->message() : "";
  }
  std::vector<test::CapturedRequest> walletRequests() const { return fx.service.requestsTo(kWalletPath); }
  std::vector<test::CapturedRequest> createRequests() const { return fx.service.requestsTo(FakePayments::kCreatePath); }
};

// A price of 300 against 100 in balance and 250 in bonuses. With the switch off the balance falls
// short by 200, hence the warning tone; with it on, 200 from bonuses and 100 from balance make up
// the 300.
TEST_F(CheckoutSheetTest, TheBonusSwitchClickedOnAndOffChangesTheSplitTheSummaryShowsAndWhatIsSent) {
  setWallet(100, 250);
  open(300);
  ASSERT_TRUE(sheet->bonuses().shown());
  EXPECT_EQ(sheet->bonuses().row().subtitle(), "250 ₽ in bonuses — 200 ₽ will be used");
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Your balance | 100.00 ₽", "To pay | 200 ₽"}));
  EXPECT_EQ(sheet->summary().lines()[0].tone, SummaryTone::warning);
  EXPECT_EQ(sheet->bonuses().look().outlineWidth, 1.0);

  ASSERT_TRUE(test::clickWidget(sheet->bonuses().row().toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->bonuses().row().value(); }));
  EXPECT_EQ(sheet->bonuses().row().subtitle(), "200 ₽ in bonuses, the remaining 100 ₽ from balance");
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"From bonuses | \u2212200 ₽", "Your balance | 100.00 ₽",
                                                  "Paid from balance | 100 ₽"}));
  EXPECT_EQ(sheet->summary().lines()[0].tone, SummaryTone::bonus);
  EXPECT_EQ(sheet->summary().lines()[1].tone, SummaryTone::normal);
  EXPECT_EQ(sheet->bonuses().look().outlineWidth, 1.6);

  pay();
  ASSERT_TRUE(sheetGone());
  // The purchase must reach the service once, with the switch's state in the body and a key of 32
  // characters in the header.
  ASSERT_EQ(walletRequests().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(walletRequests()[0].body)["use_bonus"], true);
  EXPECT_EQ(walletRequests()[0].header("X-Idempotency-Key").size(), 32u);
  EXPECT_EQ(toastText(), "Traffic added");
  sheet = nullptr;  // gone with its dialog
}

TEST_F(CheckoutSheetTest, RowsAndTheCardFollowTheWallet) {
  struct Case {
    const char* name;
    double price, balance, bonus;
    bool switchOn;
    std::optional<std::string> subtitle;  // none: the card takes no space
    std::vector<std::string> rows;
  };
  // Bonuses that cover the full 300 leave no "Paid from balance" row. A balance of 500 covers 300
  // alone, so the card is absent although 250 in bonuses exist. A price of 0 shows no rows
  // whatever the wallet holds.
  const Case cases[] = {
      {"bonuses pay it all", 300, 0, 500, true, "300 ₽ in bonuses — covers the whole purchase",
       {"From bonuses | \u2212300 ₽", "Your balance | 0.00 ₽"}},
      {"balance pays alone", 300, 500, 250, false, std::nullopt, {"Your balance | 500.00 ₽"}},
      {"nothing in the wallet", 300, 0, 0, false, std::nullopt, {}},
      {"free", 0, 100, 250, false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setWallet(c.balance, c.bonus);
    open(c.price);
    if (c.switchOn) {
      ASSERT_TRUE(test::clickWidget(sheet->bonuses().row().toggle()));
      ASSERT_TRUE(test::pumpUntil([&] { return sheet->bonuses().row().value(); }));
    }
    // shown() is the card's own decision and get_mapped() is what GTK has on screen; checking both
    // catches a card that decides to hide but still takes space.
    EXPECT_EQ(sheet->bonuses().shown(), c.subtitle.has_value());
    EXPECT_EQ(sheet->bonuses().get_mapped(), c.subtitle.has_value());
    if (c.subtitle) {
      EXPECT_EQ(sheet->bonuses().row().subtitle(), *c.subtitle);
    }
    EXPECT_EQ(rowTexts(), c.rows);
    EXPECT_EQ(sheet->summary().get_mapped(), !c.rows.empty());
    // Rows that came with the switch are laid out in the open dialog, not left at no height.
    EXPECT_TRUE(test::pumpUntil([&] {
      for (SummaryRow* row : sheet->summary().rows()) {
        if (row->get_allocated_height() < 10) return false;
      }
      return true;
    }));
    window.shoot(fmt::format("checkout-{}", c.name));
  }
}

// The gate holds back the service's reply, which keeps the run in flight for as long as the test
// needs to try the ways of closing the sheet.
TEST_F(CheckoutSheetTest, ABusySheetRefusesEscapeOutsideClicksAndDragsThenClosesAfterTheRun) {
  setWallet(300, 0);
  test::ReplyGate gate;
  fx.service.script("POST", std::string(kWalletPath), {Reply::gated(gate, Reply::json(200, R"({"message":"Traffic added"})"))});
  open(300);
  pay();
  // Waits until the request has reached the service, so the attempts below surely fall within the
  // busy time.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 20s));
  ASSERT_TRUE(sheet->busyGuard().busy());
  EXPECT_TRUE(sheet->payButton().showingSpinner());

  ModalRoute* route = test::topModalRoute();
  ASSERT_NE(route, nullptr);
  ASSERT_TRUE(test::pressKeys(sheet->payButton(), "Escape"));
  ASSERT_TRUE(test::clickWidgetAt(*route, 4, 4));  // the barrier, outside the sheet
  ASSERT_TRUE(test::dragWidget(sheet->frame(), 0, 300));
  // A second click on the sheet's button sends nothing either.
  ASSERT_TRUE(test::clickWidget(sheet->payButton()));
  // Handles the events still queued. Without this the checks below could pass just because the
  // key, clicks and drag had not been delivered yet.
  test::pumpPending();
  EXPECT_FALSE(route->closing());
  EXPECT_FALSE(closed->isReady());
  EXPECT_EQ(walletRequests().size(), 1u);
  window.shoot("checkout-busy");

  // Releases the reply to the same run, which must then close the sheet with true: the refused
  // attempts have neither cancelled nor repeated it.
  gate.open();
  ASSERT_TRUE(sheetGone());
  EXPECT_EQ(closed->value(), std::optional<bool>(true));
  EXPECT_EQ(toastText(), "Traffic added");
  sheet = nullptr;
}

// An empty wallet sends the purchase to an external payment, and the service declines to create
// it. Its message appears in the sheet, no link is opened, and the busy state must be lifted for
// Escape to work.
TEST_F(CheckoutSheetTest, AfterARunTheSheetClosesByEscapeAgain) {
  setWallet(0, 0);
  payments.answerCreateWith({Reply::json(200, R"({"success": false, "amount": 300, "payment_system": "card", "message": "Card payments are paused"})")});
  open(300);
  pay();
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->errorText() == "Card payments are paused"; }, 30s));
  EXPECT_FALSE(sheet->busyGuard().busy());
  EXPECT_TRUE(kHandler.received().empty());
  ASSERT_TRUE(test::pressKeys(sheet->payButton(), "Escape"));
  ASSERT_TRUE(sheetGone());
  // A dismissed sheet answers none, which sets it apart from the true of a completed purchase.
  EXPECT_EQ(closed->value(), std::nullopt);
  sheet = nullptr;
}

TEST_F(CheckoutSheetTest, ACreatedPaymentOpensInTheHandlerAndItsReturnSaysReceived) {
  setWallet(0, 0);
  open(300);
  pay();
  ASSERT_TRUE(sheetGone());
  sheet = nullptr;
  // The link can reach the handler after the sheet has closed, so its arrival is waited for
  // separately.
  ASSERT_TRUE(kHandler.waitForCount(1));
  const std::int64_t id = payments.lastCreatedId();
  EXPECT_EQ(kHandler.received(), std::vector<std::string>{payments.payPageUrl(id)});
  EXPECT_EQ(toastText(), purchaseTexts.en.paymentOpened);
  const auto created = createRequests();
  ASSERT_EQ(created.size(), 1u);
  // rfind() with position 0 matches only at the start, so 0 means the body begins with this text.
  // It fixes the order of the fields and the amount written as 300.0, while the rest of the body
  // stays free.
  EXPECT_EQ(created[0].body.rfind(R"({"amount":300.0,"payment_system":"card","payment_purpose":"add_traffic",)", 0), 0u)
      << created[0].body;

  // The provider marks it paid; the browser sends the user back.
  payments.markPaid(id);
  std::vector<PaymentReturnToast> told;
  PaymentReturnHandler handler(c(), [&](PaymentReturnToast t) {
    told.push_back(t);
    showToast(toastsOf(*page), std::string(paymentReturnText(t, paymentLinkTexts.en)));
  });
  // The link itself says pending, yet the toast must say received: the answer has to come from the
  // payment's state at the service, which markPaid() has just changed.
  async::runUntil(handler.handlePaymentReturnLink(*parseAppLink("quorvane://payment-complete?status=pending")), 30s);
  EXPECT_EQ(told, std::vector<PaymentReturnToast>{PaymentReturnToast::received});
  EXPECT_EQ(toastText(), "Payment received");
}

TEST_F(CheckoutSheetTest, RefusedLinksAndAMissingHandlerOpenNothing) {
  const std::string refused(paymentLinkTexts.en.linkRefused);
  // The text for a link that passes the policy but finds no handler. In that case the link is also
  // put on the clipboard, which the test reads back below.
  const std::string copied(kitTexts.en.linkOpenFailed);
  struct Case {
    const char* name;
    std::string link;
    std::string text;
  };
  const Case cases[] = {
      {"http", "http://127.0.0.1/pay/1", refused},
      {"no host", "https:///pay/1", refused},
      {"user information", "https://user:pw@127.0.0.1/pay/1", refused},
      {"other scheme", "ftp://127.0.0.1/pay/1", refused},
      {"nothing takes it", "tg://resolve?domain=quorvane_pay", copied},
  };
  setWallet(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service reports success in every case, so the link alone decides the outcome. A fresh
    // reply is needed each time round, as each sheet creates its own payment.
    payments.answerCreateWith({Reply::json(200, nlohmann::json{{"success", true}, {"payment_id", 501}, {"payment_url", c.link},
                                                               {"amount", 300}, {"payment_system", "card"}}
                                                    .dump())});
    open(300);
    pay();
    ASSERT_TRUE(test::pumpUntil([&] { return !sheet->errorText().empty(); }, 30s));
    EXPECT_EQ(sheet->errorText(), c.text);
    EXPECT_FALSE(closed->isReady());
    if (c.text == copied) {
      EXPECT_TRUE(test::pumpUntil([&] { return test::readXClipboard(display.name()) == c.link; }));
      window.shoot("checkout-link-copied");
    }
    // The error can be visible slightly before the coroutine ends. The next round replaces
    // `sheet`, after which this run could no longer be waited for.
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->lastRun->isReady(); }, 30s));
  }
  // The payments were made all the same, and wait for their return.
  EXPECT_TRUE(c().read(pendingPaymentsProvider)->freshIds().contains(501));
  EXPECT_TRUE(kHandler.received().empty());
}

TEST_F(CheckoutSheetTest, AnUnansweredPurchaseRefreshesTheListAndWalletAndTheNextPressRepeatsIt) {
  setWallet(100, 250);
  // The first reply, 409, leaves it open whether the purchase went through, and the second
  // completes it. The test depends on the sheet treating the first as no answer and not as a
  // refusal.
  fx.service.script("POST", std::string(kWalletPath),
                    {Reply::json(409, R"({"detail":"in progress"})"), Reply::json(200, R"({"message":"Traffic added"})")});
  open(300);
  ASSERT_TRUE(test::clickWidget(sheet->bonuses().row().toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->bonuses().row().value(); }));
  // Counted just before paying, because setWallet() and signing in have already fetched some of
  // this; only growth from here on comes from the run.
  const std::size_t userFetches = fx.service.countOf(test::FakeService::kMePath);
  const std::size_t listFetches = fx.service.countOf(test::FakeSubscriptions::kListPath);
  pay();
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->errorText() == purchaseTexts.en.purchaseNoAnswer; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] {
    return fx.service.countOf(test::FakeService::kMePath) > userFetches &&
           fx.service.countOf(test::FakeSubscriptions::kListPath) > listFetches;
  }, 20s)) << "the wallet and the list are read again";
  EXPECT_EQ(sheet->subscriptionReloads, 1);

  // The balance dropped meanwhile: the same purchase goes again, with its key and its bonuses.
  setWallet(0, 0);
  pay();
  ASSERT_TRUE(sheetGone());
  sheet = nullptr;
  const auto sent = walletRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("X-Idempotency-Key"), sent[0].header("X-Idempotency-Key"));
  EXPECT_EQ(nlohmann::json::parse(sent[1].body)["use_bonus"], true);
  // With the wallet now at zero, a purchase worked out afresh would go to a payment page. That no
  // payment was created shows that the press repeated the first one.
  EXPECT_TRUE(createRequests().empty());
  EXPECT_EQ(toastText(), "Traffic added");
}

// Closing the choice is not an error: the run ends with the sheet still open, no text, no busy
// state and no payment created, ready for another press.
TEST_F(CheckoutSheetTest, ADismissedSystemChoiceSendsNothing) {
  setWallet(0, 0);
  open(300);
  sheet->dismissChoice = true;
  pay();
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->lastRun && sheet->lastRun->isReady(); }, 30s));
  EXPECT_FALSE(closed->isReady());
  EXPECT_EQ(sheet->errorText(), "");
  EXPECT_FALSE(sheet->busyGuard().busy());
  EXPECT_TRUE(createRequests().empty());
}

// The sheet in each look: bonuses off, then on, then an unanswered purchase's text.
class CheckoutSheetLook : public CheckoutSheetTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(CheckoutSheetLook, DrawsTheFrameRowsAndCard) {
  const test::Look look = GetParam();
  const CheckoutTexts& t = checkoutTexts.pick(*look.texts());
  setWallet(100, 250);
  // The old price of 350 puts the note beside the price, so the pictures include it.
  open(300, look.dark, look.russian, 350);
  EXPECT_EQ(sheet->bonuses().row().title(), t.applyBonuses);
  EXPECT_EQ(sheet->summary().lines().at(0).label, t.yourBalance);
  EXPECT_LE(sheet->frame().get_allocated_width(), SheetFrame::kMaxWidth);
  EXPECT_EQ(sheet->frame().get_allocated_width(), 480 - 2 * SheetFrame::kSideInset);
  window.shoot(fmt::format("checkout-off-{}", look.name));
  ASSERT_TRUE(test::clickWidget(sheet->bonuses().row().toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->bonuses().row().value(); }));
  EXPECT_EQ(sheet->summary().lines().at(0).label, t.fromBonuses);
  window.shoot(fmt::format("checkout-on-{}", look.name));
  // Scripted only now, over the default success from SetUp(). A 503 must count as no answer, just
  // as the 409 does in the test above.
  fx.service.script("POST", std::string(kWalletPath), {Reply::json(503, R"({"detail":"down"})")});
  pay();
  const PurchaseTexts& p = purchaseTexts.pick(*look.texts());
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->errorText() == p.purchaseNoAnswer; }, 30s));
  // The guard has to remember that bonuses were on, since the next press repeats the purchase with
  // that choice.
  EXPECT_EQ(sheet->guard_->pendingUseBonus, true);
  window.shoot(fmt::format("checkout-unanswered-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, CheckoutSheetLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
