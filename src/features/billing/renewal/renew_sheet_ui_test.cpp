// The renew sheet in real windows on a private display, over the fake service signed in with a
// token pair in the real keyring, its quote delay on virtual time: the message cards, the trial's
// families, the local price with devices and a known discount, the one quote per plan and epoch,
// a coupon applied mid-quote, the button's words and its wait for a quote, renewals paid from the
// balance, refused by the service or topped up, and the sheet in every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/coupons/coupons_api.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/checkout/payment_system_chooser.h"
#include "features/billing/plans/tariffs_provider.h"
#include "features/billing/renewal/renew_sheet.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/formatters.h"
#include "shell/l10n/service_time.h"
#include "support/app_look.h"
#include "support/fake_service/fake_payments.h"
#include "support/fake_service/fake_plans.h"
#include "support/fake_service/fake_renewals.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/recording_url_handler.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePlans;
using test::FakeRenewals;
using test::Reply;

// Installed while the program's globals are set up, ahead of the first test, and shared by the
// whole run. SetUp therefore clears what it has recorded, or a payment page opened by one test
// would count in the next.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https"});
// The formatter parts thousands with U+00A0, so 1015 reads as "1", this character, "015 ₽". An
// ordinary space looks the same in the source but would fail the string comparisons.
const std::string kNbsp = "\u00A0";

// 24 × 60 × 60 × 1000: expiry times in the records are milliseconds since the epoch.
constexpr std::int64_t kDayMs = 86'400'000;

// Asks the async layer's current clock instead of the system clock, so that a timestamp comes from
// whichever clock is current at the moment of the call.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(async::currentClock().now().time_since_epoch()).count();
}

// A period family of one plan family id 4: 30 days at 1000 and 90 days at 900, 0.5 a device-day.
nlohmann::json periodFamily(std::int64_t id = 4, const std::string& name = "Standard", const std::string& type = "standard") {
  // Plan ids are derived from the family id: family 4 gets 41 and 42, family 5 gets 51 and 52. The
  // tests compare against these numbers, so a change to the formula breaks them. The trial flag
  // follows from the type, which keeps the two from disagreeing.
  return {{"id", id},
          {"name", name},
          {"tariff_type", type},
          {"min_devices", 1},
          {"max_devices", 5},
          {"default_devices", 2},
          {"device_price_per_day", 0.5},
          {"base_devices", 1},
          {"is_trial", type == "trial"},
          {"pricing_plans", nlohmann::json::array({FakePlans::periodPlan(id * 10 + 1, 30, 1000),
                                                   FakePlans::periodPlan(id * 10 + 2, 90, 900)})}};
}

// Each test prepares the fakes, calls open() to show the sheet, then alternates between input,
// moving the virtual clock and waiting for the sheet to rebuild. The order of the members matters:
// the display comes before the window, and the signed-in service before the fakes that are built
// on it, so that destruction in reverse order takes the dependants away first.
class RenewSheetTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-renew-"};
  test::FakeSubscriptions subscriptions{fx.service};
  FakePlans plans{fx.service, subscriptions};
  FakeRenewals renewals{fx.service, subscriptions};
  test::FakePayments payments{fx.service};
  test::LookWindow window{"billing-renewal"};
  // Empty until open(), so the waits for sign-in and for the balance run without it. From then on
  // the quote delay passes only when a test advances this clock.
  std::optional<async::TestClock> clock;
  Gtk::Box* page = nullptr;
  // Borrowed from the dialog that shows it. A test whose sheet has closed sets this back to null,
  // because TearDown calls through it when it is set.
  RenewSheet* sheet = nullptr;
  // The sheet's result: it becomes ready with true after a renewal or once a payment page was
  // opened. While it is not ready, the sheet is still open, which is how the refusal tests check
  // that.
  std::optional<async::Future<std::optional<bool>>> closed;
  async::Subscription listWatch;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    resetToastsForTests();
    kHandler.clear();
    // The session arrives asynchronously. Waiting for it here means the test bodies can refresh
    // the wallet and open the sheet as a signed-in user.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
    plans.setTariffs(nlohmann::json::array({periodFamily()}));
    // 15 equals the local surcharge of one device above the base on the 30-day plan (0.5 × 30 ×
    // 1), so a quote from the fake for two devices comes to the same 1015 before any discount.
    plans.setPerDevice(15);
    listWatch = c().listen(subscriptionsProvider, [](const auto&) {});
  }
  void TearDown() override {
    // Taken before the window closes, since the sheet can't be asked afterwards. A purchase still
    // running is then waited for while the service, the container and the clock exist; the clock
    // is dropped only after that.
    const auto work = sheet ? sheet->lastPurchase() : async::makeReady();
    window.close();
    EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    listWatch = {};
    clock.reset();
    resetToastsForTests();
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  void setBalance(double balance, double bonus = 0) {
    // The service gets the new figures first, then the app is told to read them again. The wait
    // ends when the provider holds exactly these two amounts, so a sheet opened afterwards starts
    // from them and not from an earlier balance.
    fx.service.setBalances(balance, bonus);
    refreshWalletAfterPayment(c());
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(walletBalancesProvider) == WalletBalances{balance, bonus}; }, 30s));
  }
  // The listed record 7 with the family, as the list reads it.
  nlohmann::json record(nlohmann::json family = periodFamily()) {
    // Only the fields the sheet's rules depend on are replaced. The plan id stays 41 for every
    // family, so a record of family 9 names a plan that its own family (91 and 92) doesn't have.
    // The expiry ten days ahead lets a test see that a renewal is added to the remaining time.
    auto r = subscriptions.subscription(7);
    r["tariff_id"] = family["id"];
    r["tariff_type"] = family["tariff_type"];
    r["pricing_plan_id"] = 41;
    r["devices_count"] = 2;
    r["expiry_time"] = nowMs() + 10 * kDayMs;
    r["tariff_info"] = family;
    return r;
  }
  void open(nlohmann::json listed, bool dark = false, bool russian = false) {
    // The fake list and the sheet get the same record, once as JSON and once parsed, so a quote or
    // renewal for subscription 7 finds matching data on the service's side.
    subscriptions.setSubscriptions(nlohmann::json::array({listed}));
    renewals.serve(7, {.charge = 0});
    setUiIsEnglish(!russian);
    // Must come before the sheet is shown: its first quote delay then starts on virtual time, and
    // no quote goes out until the test advances the clock. This is what lets tests look at the
    // local estimate first.
    clock.emplace();
    page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
    closed = showRenewSheet(*page, c(), Subscription::fromJson(listed));
    sheet = test::waitForModalContent<RenewSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(settled());
  }
  bool settled() {
    // The header is null until the first rebuild, so checking the pending flag alone could succeed
    // before anything is on screen. Rebuilds replace widgets, so call this after a change and
    // fetch chips, rows and cards from the sheet again.
    return test::pumpUntil([&] { return !sheet->refreshPending() && sheet->header() != nullptr; }, 30s);
  }
  // Lets the quote delay pass and waits until `n` quotes were asked for and the last answered.
  bool quoted(std::size_t n) {
    // Virtual time covers only the delay; the request itself takes real time, hence the pump. `n`
    // is the total since the test began, not the number of new quotes. A failed quote also ends
    // the wait, because it too clears quotingPlanId.
    clock->advance(kRenewQuoteDelay);
    return test::pumpUntil([&] { return plans.quoteBodies().size() == n && !sheet->state().quotingPlanId; }, 30s) &&
           settled();
  }
  bool click(Gtk::Widget& w) {
    // A widget that was just rebuilt may not be mapped or laid out yet, and GTK reports a width of
    // 1 until it is. A real pointer click needs its final place on screen. Returning false lets
    // the caller's ASSERT_TRUE stop the test.
    if (!test::pumpUntil([&] { return w.get_mapped() && w.get_allocated_width() > 1; })) {
      ADD_FAILURE() << w.get_name() << " not on screen";
      return false;
    }
    return test::clickWidget(w);
  }
  std::vector<std::string> rowValues() {
    // Flattening each row to "label=value" lets one comparison check the order, the words and the
    // amounts together.
    std::vector<std::string> out;
    for (auto* row : sheet->priceCard()->rows()) out.push_back(row->content().label + "=" + row->content().value);
    return out;
  }
};

TEST_F(RenewSheetTest, AFamilyWithoutPlansCannotBeRenewed) {
  auto family = periodFamily();
  family["pricing_plans"] = nlohmann::json::array();
  open(record(family));
  EXPECT_TRUE(sheet->messageCard()->get_visible());
  EXPECT_EQ(sheet->messageText()->plainText(), "This plan can't be renewed");
  EXPECT_FALSE(sheet->payButton()->get_visible());
  window.shoot("renew-cannot-light", 4000);
  // No family at all reads the same.
  auto bare = record();
  bare["tariff_info"] = nullptr;
  // The first sheet has to be gone before the second open(), which waits for a RenewSheet in a
  // modal and replaces `page`, `sheet` and `closed`.
  window.close();
  open(bare, true, true);
  EXPECT_EQ(sheet->messageText()->plainText(), "Этот тариф нельзя продлить");
}

TEST_F(RenewSheetTest, LocalPricesCountDevicesPerDayAndTheQuoteReplacesThem) {
  // Two devices on the plan: 1000 + 0.5 × 30 × 1.
  open(record());
  ASSERT_EQ(sheet->planRows().size(), 2u);
  EXPECT_TRUE(sheet->planRows()[0]->selected()) << "the subscription's own plan";
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 1015);
  EXPECT_EQ(rowValues(), (std::vector<std::string>{"Base price=1" + kNbsp + "000 ₽", "Devices on the plan=2",
                                                   "Device surcharge=+15 ₽", "Total=1" + kNbsp + "015 ₽"}));
  EXPECT_TRUE(sheet->payButton()->busy()) << "no payment at an estimate while its quote is due";
  EXPECT_EQ(upperCased("Choose a period"), sheet->caption()->plainText());

  // The quote: sent with the subscription's id and the device count, and it replaces the estimate.
  plans.answerQuotesWith({Reply::json(200, R"({"base_price":1000,"device_surcharge":15,"total_price":1015,
      "base_devices":1,"selected_devices":2,"discount_percent":10,"discounted_total":913.5,"discount_amount":101.5})")});
  ASSERT_TRUE(quoted(1));
  // Compared as parsed JSON, so the order of the keys in the request doesn't matter here.
  EXPECT_EQ(plans.quoteBodies().at(0),
            (nlohmann::json{{"tariff_id", 4}, {"pricing_plan_id", 41}, {"devices_count", 2}, {"subscription_id", 7}}));
  // The quote's discounted total is used, not its total_price: 1015 − 101.5 = 913.5. The half
  // stays, whereas the local estimate further down is rounded to whole roubles.
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 913.5);
  EXPECT_FALSE(sheet->payButton()->busy());
  EXPECT_EQ(sheet->state().lastDiscountPercent, 10);

  // The 90-day plan is not quoted yet: its estimate takes the known 10 % (900 + 45 = 945 → 850.5 → 851).
  ASSERT_TRUE(click(*sheet->planRows()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().selectedPlan->id == 42; }));
  ASSERT_TRUE(settled());
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 851);
  EXPECT_TRUE(std::find(rowValues().begin(), rowValues().end(), "Discount 10%=-94 ₽") != rowValues().end())
      << fmt::format("{}", fmt::join(rowValues(), " | "));
  // Now both plans have an answer for this epoch, so going back to the first one shows whether the
  // stored quote is reused.
  ASSERT_TRUE(quoted(2));
  // Back to the quoted plan: nothing is sent.
  ASSERT_TRUE(click(*sheet->planRows()[0]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().selectedPlan->id == 41; }));
  ASSERT_TRUE(settled());
  clock->advance(kRenewQuoteDelay);
  // The predicate never holds, so this simply runs the loop for 200 ms of real time. A request
  // sent by mistake gets the chance to arrive before the count is checked.
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(plans.quoteBodies().size(), 2u);
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 913.5);
  window.shoot("renew-quoted-light");
}

TEST_F(RenewSheetTest, ThreeDevicesAndAKnownDiscountAreRoundedAsTheServiceRounds) {
  auto listed = record();
  listed["devices_count"] = 3;
  // The first quote fails: the local price stands and the notice offers a refresh.
  plans.answerQuotesWith({Reply::json(503, R"({"detail":"down"})")});
  open(listed);
  // Two devices above the base: 1000 + 0.5 × 30 × 2 = 1030.
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 1030);
  ASSERT_TRUE(quoted(1));
  EXPECT_TRUE(sheet->state().failedQuotes.contains(41));
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 1030);
  EXPECT_FALSE(sheet->payButton()->busy()) << "after a failed quote the local price may be paid";
  ASSERT_NE(sheet->priceCard()->refreshButton(), nullptr);
  window.shoot("renew-refresh-light");
  // "Refresh" asks again, 200 ms later; this time with a discount the account has.
  plans.setDiscountPercent(10);
  ASSERT_TRUE(click(*sheet->priceCard()->refreshButton()));
  // The mark disappears when the press is handled, which also starts the new delay. Advancing the
  // clock before that would move time past a timer that doesn't exist yet, and the quote would
  // never fall due.
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->state().failedQuotes.contains(41); }));
  ASSERT_TRUE(quoted(2));
  EXPECT_FALSE(sheet->state().failedQuotes.contains(41));
  EXPECT_EQ(sheet->priceCard()->refreshButton(), nullptr);
  EXPECT_EQ(sheet->state().lastDiscountPercent, 10);
  // The 90-day plan for 3 devices: 900 + 0.5 × 90 × 2 = 990, less 10 % = 891.
  ASSERT_TRUE(click(*sheet->planRows()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().selectedPlan->id == 42; }));
  ASSERT_TRUE(settled());
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 891);
}

TEST_F(RenewSheetTest, ACouponAppliedMidQuoteDropsTheLateAnswerAndQuotesAgain) {
  test::ReplyGate gate;
  plans.answerQuotesWith({Reply::gated(gate, FakePlans::quoteReply(1015, 1000, 15))});
  open(record());
  clock->advance(kRenewQuoteDelay);
  // The request has reached the service but its answer is held back, so the quote stays out for as
  // long as the test needs.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  ASSERT_TRUE(settled());
  ASSERT_NE(sheet->priceCard()->progress(), nullptr) << "the bar runs while the quote is out";
  EXPECT_TRUE(sheet->payButton()->busy());
  EXPECT_TRUE(sheet->payButton()->showingSpinner());
  window.shoot("renew-quoting-light");
  // A discount coupon applied elsewhere raises the epoch.
  incrementCounter(*c().read(couponDiscountEpochProvider.notifier()));
  // The sheet must have taken over the new epoch before the gate opens. Otherwise the answer would
  // still belong to the current epoch and would be accepted.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().quoteEpoch == 1; }));
  gate.open();
  test::pumpUntil([] { return false; }, 300ms);
  EXPECT_TRUE(sheet->state().quotes.empty()) << "the answer of the old epoch is dropped";
  // Makes the second quote differ from the first: 1015 × 0.9 = 913.5, so the final price shows
  // which answer was used.
  plans.setDiscountPercent(10);
  // One millisecond short of the delay that the new epoch started.
  clock->advance(199ms);
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(plans.quoteBodies().size(), 1u) << "not before 200 ms";
  ASSERT_TRUE(quoted(2));
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 913.5) << "1015 less 10 %";
}

TEST_F(RenewSheetTest, TheButtonOffersTheBalanceBonusesOrATopUp) {
  struct Case {
    double balance, bonus;
    bool useBonus;
    double price;
    std::string label;
  };
  // The rows cover a balance that is enough, one that is short by 200, one short by less than the
  // smallest coin, and bonuses in place of money. In the third, 700 − 699.995 = 0.005 is rounded
  // up to 0.01, so the button doesn't offer a top-up of zero.
  const Case cases[] = {
      {2000, 0, false, 1015, "Renew for 1" + kNbsp + "015 ₽"},
      {500, 0, false, 700, "Top up 200 ₽"},
      {699.995, 0, false, 700, "Top up 0.01 ₽"},
      {0, 2000, true, 700, "Renew with bonuses"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payButtonLabel({"Renew with bonuses", "Renew for ", "Top up "}, c.price, {c.balance, c.bonus}, c.useBonus),
              c.label)
        << c.balance;
  }
  // On screen: balance 500 against the quoted 700.
  setBalance(500);
  plans.answerQuotesWith({FakePlans::quoteReply(700, 700)});
  open(record());
  ASSERT_TRUE(quoted(1));
  // The shortfall is taken from the quote, 700 − 500 = 200; against the local estimate of 1015 it
  // would have been 515.
  EXPECT_EQ(sheet->payButton()->labelText(), "Top up 200 ₽");
}

TEST_F(RenewSheetTest, ARenewalFromTheBalanceClosesTheSheetAndReloadsTheList) {
  setBalance(2000);
  plans.answerQuotesWith({FakePlans::quoteReply(1015, 1000, 15)});
  open(record());
  ASSERT_TRUE(quoted(1));
  // Read before the press, because the sheet closes once the renewal succeeds.
  const auto until = sheet->activeUntilLabel()->plainText();
  const std::int64_t expected = subscriptions.recordOf(7)["expiry_time"].get<std::int64_t>() + 30 * kDayMs;
  EXPECT_EQ(until, "Stays active until " + serviceDateTimeText(expected, "en")) << "from the future expiry";
  // The list was already read before this point, so only a count above this one proves that the
  // renewal loaded it again.
  const std::size_t listReads = subscriptions.listRequests();
  ASSERT_TRUE(click(*sheet->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closed->isReady(); }, 30s));
  EXPECT_EQ(closed->value(), std::optional<bool>(true));
  const auto sent = renewals.renewRequests(7);
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so this fixes the order of the keys as well as their values.
  EXPECT_EQ(sent[0].body, R"({"subscription_id":7,"pricing_plan_id":41,"devices_count":2,"tariff_id":4,"use_bonus":false})");
  EXPECT_EQ(sent[0].idempotencyKey.size(), 32u);
  EXPECT_TRUE(test::pumpUntil([&] { return subscriptions.listRequests() > listReads; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return test::shownToastText() == "Subscription renewed"; }, 30s)) << test::shownToastText();
  sheet = nullptr;
}

TEST_F(RenewSheetTest, BonusesSwitchedOnPayTheRenewal) {
  setBalance(0, 2000);
  plans.answerQuotesWith({FakePlans::quoteReply(1015, 1000, 15)});
  open(record());
  ASSERT_TRUE(quoted(1));
  // Bonuses count only while the switch is on. Until then the wallet's 0 roubles leave the whole
  // price to top up, even with 2000 bonuses.
  EXPECT_EQ(sheet->payButton()->labelText(), "Top up 1" + kNbsp + "015 ₽");
  ASSERT_TRUE(sheet->bonuses()->get_visible());
  ASSERT_TRUE(click(sheet->bonuses()->row().toggle()));
  // The state changes first and the button is redrawn on a later idle, so both are waited for
  // before its label is read.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().useBonus && !sheet->refreshPending(); }));
  EXPECT_EQ(sheet->payButton()->labelText(), "Renew with bonuses");
  window.shoot("renew-bonuses-light");
  ASSERT_TRUE(click(*sheet->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closed->isReady(); }, 30s));
  const auto sent = renewals.renewRequests(7);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["use_bonus"], true);
  sheet = nullptr;
}

TEST_F(RenewSheetTest, TheServicesRefusalStandsInTheSheetAndTheNextPressTakesANewKey) {
  setBalance(2000);
  plans.answerQuotesWith({FakePlans::quoteReply(1015, 1000, 15)});
  // Both refusals come with HTTP status 200 and are recognised by `success` alone. They are handed
  // out in order: the first brings its own message, the second an empty one, for which the sheet
  // falls back to the generic text.
  renewals.answerRenewWith({Reply::json(200, R"({"success":false,"message":"This plan is retired"})"),
                            Reply::json(200, R"({"success":false,"message":""})")});
  open(record());
  ASSERT_TRUE(quoted(1));
  ASSERT_TRUE(click(*sheet->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->errorLabel()->get_visible(); }, 30s));
  EXPECT_EQ(sheet->errorLabel()->plainText(), "This plan is retired");
  EXPECT_FALSE(closed->isReady()) << "a refusal keeps the sheet open";
  window.shoot("renew-refused-light");
  // The button has to be free again before the second press, as a press during the purchase would
  // not start another one.
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->state().busy && !sheet->payButton()->busy(); }, 30s));
  ASSERT_TRUE(click(*sheet->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return renewals.renewRequests(7).size() == 2 && !sheet->state().busy; }, 30s));
  ASSERT_TRUE(settled());
  EXPECT_EQ(sheet->errorLabel()->plainText(), appLEn()->errorGeneric()) << "no message of its own";
  const auto sent = renewals.renewRequests(7);
  // A refusal is a final answer, so the next press is a new purchase. Compare the unanswered
  // renewal in the next test, which keeps its key.
  EXPECT_NE(sent[0].idempotencyKey, sent[1].idempotencyKey);
  EXPECT_FALSE(closed->isReady());
}

TEST_F(RenewSheetTest, AnUnansweredRenewalLocksTheChoicesAndIsRepeatedWithItsKey) {
  setBalance(2000);
  plans.answerQuotesWith({FakePlans::quoteReply(1015, 1000, 15)});
  // A 409 doesn't tell whether the renewal will go through, so the sheet treats it as unanswered.
  // Only one such reply is queued; the repeat gets the fake's ordinary answer and succeeds.
  renewals.answerRenewWith({Reply::json(409, R"({"detail":"in progress"})")});
  open(record());
  ASSERT_TRUE(quoted(1));
  ASSERT_TRUE(click(*sheet->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().errorText.has_value() && !sheet->state().busy; }, 30s));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(isRenewLocked(sheet->state())) << *sheet->state().errorText;
  EXPECT_FALSE(sheet->planRows()[1]->hasAction()) << "the unanswered renewal is repeated, not changed";
  EXPECT_FALSE(sheet->bonuses()->row().enabled());
  EXPECT_FALSE(closed->isReady());
  ASSERT_TRUE(click(*sheet->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closed->isReady(); }, 30s));
  const auto sent = renewals.renewRequests(7);
  ASSERT_EQ(sent.size(), 2u);
  // The same key with the same body lets the service recognise the repeat as one purchase. That is
  // why the plan and the bonus switch are locked meanwhile: changing either would change the body.
  EXPECT_EQ(sent[0].idempotencyKey, sent[1].idempotencyKey);
  EXPECT_EQ(sent[0].body, sent[1].body);
  sheet = nullptr;
}

TEST_F(RenewSheetTest, AShortBalanceOpensThePaymentPageForTheRenewal) {
  setBalance(500);
  plans.answerQuotesWith({FakePlans::quoteReply(700, 700)});
  open(record());
  ASSERT_TRUE(quoted(1));
  ASSERT_EQ(sheet->payButton()->labelText(), "Top up 200 ₽");
  ASSERT_TRUE(click(*sheet->payButton()));
  PaymentSystemChooser* chooser = test::waitForModalContent<PaymentSystemChooser>();
  ASSERT_NE(chooser, nullptr);
  // Only the missing part is paid: 700 − 500.
  EXPECT_DOUBLE_EQ(chooser->amount(), 200);
  ASSERT_TRUE(test::pumpUntil([&] { return !chooser->rows().empty(); }, 30s));
  ASSERT_TRUE(click(chooser->rows().at(0)->card()));
  ASSERT_TRUE(test::pumpUntil([&] { return closed->isReady(); }, 30s));
  // An opened payment page counts as success for the caller, although the subscription isn't
  // renewed at this point.
  EXPECT_EQ(closed->value(), std::optional<bool>(true));
  ASSERT_TRUE(kHandler.waitForCount(1, 20s));
  EXPECT_EQ(kHandler.received().at(0), payments.payPageUrl(payments.lastCreatedId()));
  const auto sent = fx.service.requestsTo(test::FakePayments::kCreatePath);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  // The payment itself names the purpose, subscription, plan and device count, so the renewal is
  // described there and not in a separate renew request.
  EXPECT_EQ(body["payment_purpose"], "renewal");
  EXPECT_EQ(body["subscription_id"], 7);
  EXPECT_EQ(body["pricing_plan_id"], 41);
  EXPECT_EQ(body["devices_count"], 2);
  EXPECT_TRUE(renewals.renewRequests(7).empty()) << "nothing was taken from the wallet";
  sheet = nullptr;
}

TEST_F(RenewSheetTest, ATrialSwitchesToAnotherFamily) {
  auto trial = periodFamily(9, "Trial", "trial");
  test::ReplyGate gate;
  plans.answerTariffsWith(Reply::gated(
      gate, Reply::json(200, nlohmann::json{{"tariffs", nlohmann::json::array({trial, periodFamily(5, "Family", "family"),
                                                                               periodFamily(4, "Standard", "standard")})}}
                                 .dump())));
  auto listed = record(trial);
  // Three days left, so counting from the old expiry would give 33 days instead of the 30 expected
  // below.
  listed["expiry_time"] = nowMs() + 3 * kDayMs;
  open(listed);
  EXPECT_TRUE(sheet->messageSpinner()->get_visible()) << "the families are on their way";
  EXPECT_FALSE(sheet->messageText()->get_visible());
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->messageCard()->get_visible(); }, 30s));
  ASSERT_TRUE(settled());
  ASSERT_NE(sheet->trialNote(), nullptr);
  // Three families are on sale, but the trial itself is not offered. The chips keep the service's
  // order, Family then Standard, so the preselected standard family is the second chip.
  ASSERT_EQ(sheet->chips().size(), 2u);
  EXPECT_EQ(sheet->state().selectedTariff->id, 4) << "the first standard family";
  EXPECT_TRUE(sheet->chips()[1]->selected());
  EXPECT_EQ(sheet->state().selectedPlan->id, 41);
  // A trial's renewal counts from now, with the family's default devices (2: one above the base).
  EXPECT_EQ(sheet->activeUntilLabel()->plainText(),
            "Stays active until " + serviceDateTimeText(nowMs() + 30 * kDayMs, "en"));
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 1015);
  window.shoot("renew-trial-light");
  ASSERT_TRUE(click(*sheet->chips()[0]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().selectedTariff->id == 5; }));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(sheet->chips()[0]->selected());
  // Switching families also moves the plan: 41 belongs to family 4, so the selection falls to the
  // first plan of family 5.
  EXPECT_EQ(sheet->state().selectedPlan->id, 51);
}

TEST_F(RenewSheetTest, ATrialWithOneFamilyHasNoChipsAndWithNoneSaysPlansAreUnavailable) {
  auto trial = periodFamily(9, "Trial", "trial");
  plans.setTariffs(nlohmann::json::array({trial, periodFamily(5, "Family", "family")}));
  open(record(trial));
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->messageCard()->get_visible() && !sheet->refreshPending(); }, 30s));
  EXPECT_TRUE(sheet->chips().empty()) << "one family to switch to: nothing to choose";
  EXPECT_EQ(sheet->state().selectedTariff->id, 5) << "no standard family: the first";
  ASSERT_NE(sheet->trialNote(), nullptr);
  window.close();
  sheet = nullptr;
  // Only the trial on sale: nothing to switch to.
  plans.setTariffs(nlohmann::json::array({trial}));
  // The families were already loaded for the first sheet. Without this the second one could still
  // see family 5 and offer it.
  c().invalidate(tariffsProvider);
  open(record(trial), false, true);
  // Waits for the text, not just for the card, because the card first shows a spinner while the
  // families load.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->messageText()->get_visible() && !sheet->refreshPending(); }, 30s));
  EXPECT_EQ(sheet->messageText()->plainText(), "Тарифы временно недоступны");
  EXPECT_FALSE(sheet->messageSpinner()->get_visible());
  window.shoot("renew-unavailable-light_ru", 4000);
}

TEST_F(RenewSheetTest, AnExpiryPastAnyDateReadsADash) {
  auto listed = record();
  // In milliseconds this lies about 285,000 years ahead, beyond what can be written as a date, so
  // the label shows a dash instead of a wrong one.
  listed["expiry_time"] = 9'000'000'000'000'000;
  open(listed, true);
  EXPECT_EQ(sheet->activeUntilLabel()->plainText(), "Stays active until —");
  window.shoot("renew-undated-dark");
}

TEST_F(RenewSheetTest, ALowerPendingLimitIsExplainedInEveryLook) {
  for (const auto& look : test::kEveryLook) {
    auto listed = record();
    // Four devices now and a pending limit of two: the renewal applies the lower number, and the
    // note has to name 2, not 4.
    listed["devices_count"] = 4;
    listed["pending_devices_count"] = 2;
    open(listed, look.dark, look.russian);
    ASSERT_NE(sheet->limitNote(), nullptr) << look.name;
    EXPECT_EQ(sheet->limitNote()->text(),
              look.russian ? "Это продление уменьшит лимит до 2 устройства: цена рассчитана по нему, а устройства сверх "
                             "него отключатся."
                           : "This renewal lowers the limit to 2 devices: the price is calculated for it, and devices "
                             "above it are disconnected.");
    EXPECT_EQ(sheet->planRows().at(1)->selected(), false);
    window.shoot(fmt::format("renew-sheet-{}", look.name));
    // Each pass opens a window of its own in another theme or language, so the previous one is
    // closed first. The pointer is cleared so that TearDown doesn't reach into a closed sheet
    // after the last pass.
    window.close();
    sheet = nullptr;
  }
}

}  // namespace
}  // namespace qv
