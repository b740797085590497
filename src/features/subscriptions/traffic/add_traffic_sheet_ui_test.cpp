// The add-traffic sheet in real windows on a private display, over the fake service signed in
// with a token pair in the real keyring, its quote delay on virtual time: the packs and their
// preselection, per-gigabyte prices, the limit after a pack, the last known discount until a
// pack's own quote, purchases paid from the balance or refused by the service, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "features/subscriptions/traffic/add_traffic_sheet.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/formatters.h"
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
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePlans;
using test::FakeRenewals;
using test::Reply;

// One recorder serves the whole process and is set up before any test runs, so SetUp clears it to
// keep one test's entries out of the next.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https"});

// A traffic family: 50 GB at 250, 100 GB at 299, and a pack that names no size.
nlohmann::json trafficFamily() {
  // The helper takes a number for the size, so null is written over that field afterwards. A size
  // of 0 would not do: the limit after the pack would be 0 + 100 = 100 and its line would show,
  // while a null size gives no limit and hides it.
  auto bare = FakePlans::trafficPlan(33, 0, 99);
  bare["traffic_limit_gb"] = nullptr;
  // The family's own limit is null, so in these tests a limit after a pack can come only from the
  // subscription's record.
  return {{"id", 3},
          {"name", "Mobile"},
          {"tariff_type", "traffic_based"},
          {"min_devices", 1},
          {"max_devices", 1},
          {"default_devices", 1},
          {"base_devices", 1},
          {"is_trial", false},
          {"traffic_limit_gb", nullptr},
          {"pricing_plans", nlohmann::json::array({FakePlans::trafficPlan(31, 50, 250), FakePlans::trafficPlan(32, 100, 299), bare})}};
}

// Member order matters here: the fakes take `fx.service`, and `plans` and `renewals` also take
// `subscriptions`, so each must be declared after what it refers to. A test sets balances and
// replies first, calls `open`, then alternates clicks or `quoted` with `settled` before it reads
// widgets.
class AddTrafficSheetTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-traffic-"};
  test::FakeSubscriptions subscriptions{fx.service};
  FakePlans plans{fx.service, subscriptions};
  FakeRenewals renewals{fx.service, subscriptions};
  test::FakePayments payments{fx.service};
  test::LookWindow window{"subscriptions-traffic"};
  // Empty until `open`, so sign-in runs on real time and only the sheet's life is on virtual time.
  std::optional<async::TestClock> clock;
  // Not owned. A test that closes the window itself sets this to null, or opens another sheet, so
  // that TearDown does not read a sheet that is gone.
  AddTrafficSheet* sheet = nullptr;
  std::optional<async::Future<std::optional<bool>>> closed;
  async::Subscription listWatch;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    resetToastsForTests();
    kHandler.clear();
    // Signing in is asynchronous; a sheet opened earlier could ask for quotes without a session.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
    plans.setTariffs(nlohmann::json::array({trafficFamily()}));
    listWatch = c().listen(subscriptionsProvider, [](const auto&) {});
  }
  void TearDown() override {
    // The purchase future is copied out before the window closes, since the sheet may go with it.
    // Waiting for it afterwards keeps a running purchase from outliving the fakes it talks to.
    const auto work = sheet ? sheet->lastPurchase() : async::makeReady();
    window.close();
    EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    listWatch = {};
    clock.reset();
    resetToastsForTests();
    setUiIsEnglish(true);
  }
  state::ProviderContainer& c() { return *fx.container; }
  void setBalance(double balance) {
    fx.service.setBalances(balance, 0);
    // Setting the balance changes only the service's side. The app has to read it again, and a
    // sheet opened before the provider shows the new value would decide between paying and topping
    // up on the old one.
    refreshWalletAfterPayment(c());
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(walletBalancesProvider).balance == balance; }, 30s));
  }
  // Subscription 7 owns pack 32 and has 100 GB, so by default the second row is preselected and
  // the limit after it is 100 + 100 = 200.
  nlohmann::json record(nlohmann::json family = trafficFamily()) {
    auto r = subscriptions.subscription(7);
    r["tariff_id"] = 3;
    r["tariff_type"] = "traffic_based";
    r["pricing_plan_id"] = 32;
    r["traffic_limit_gb"] = 100;
    r["tariff_info"] = family;
    return r;
  }
  void open(nlohmann::json listed, bool dark = false, bool russian = false, FakeRenewals::Terms terms = {}) {
    subscriptions.setSubscriptions(nlohmann::json::array({listed}));
    renewals.serve(7, terms);
    setUiIsEnglish(!russian);
    // The clock must stand before the sheet is shown, or the quote delay started by the sheet
    // would run on real time.
    clock.emplace();
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
    // The same JSON feeds the service's list and the sheet's model, so the two agree. `closed`
    // stays pending for as long as the sheet is open.
    closed = showAddTrafficSheet(*page, c(), Subscription::fromJson(listed));
    sheet = test::waitForModalContent<AddTrafficSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(settled());
  }
  // State changes reach the widgets through a scheduled refresh, so labels and rows are read only
  // after this returns true.
  bool settled() {
    return test::pumpUntil([&] { return !sheet->refreshPending() && sheet->header() != nullptr; }, 30s);
  }
  bool click(Gtk::Widget& w) {
    // A row built by the last change is on screen from the next frame.
    if (!test::pumpUntil([&] { return w.get_mapped() && w.get_allocated_width() > 1; })) return false;
    return test::clickWidget(w);
  }
  // `n` is the total of quote requests since the test began, not since the last `open`. Tests that
  // open in a loop therefore pass the current size plus one.
  bool quoted(std::size_t n) {
    // Virtual time stands still by itself: without this step the delay never ends and no quote is
    // sent. The reply still travels in real time, hence the long wait.
    clock->advance(kTrafficQuoteDelay);
    return test::pumpUntil([&] { return plans.quoteBodies().size() == n && !sheet->state().quotingPackId; }, 30s) &&
           settled();
  }
};

// Both ways to have no packs are covered: no family at all, and a family with an empty list.
TEST_F(AddTrafficSheetTest, WithoutPacksOnlyTheLineStands) {
  auto bare = record();
  bare["tariff_info"] = nullptr;
  open(bare);
  EXPECT_TRUE(sheet->noPacksLabel()->get_visible());
  EXPECT_EQ(sheet->noPacksLabel()->plainText(), "This plan has no traffic packs");
  EXPECT_TRUE(sheet->packRows().empty());
  EXPECT_FALSE(sheet->payButton()->get_visible());
  window.shoot("traffic-no-packs-light", 4000);
  window.close();
  auto family = trafficFamily();
  family["pricing_plans"] = nlohmann::json::array();
  open(record(family), true, true);
  EXPECT_EQ(sheet->noPacksLabel()->plainText(), "Для этого тарифа нет пакетов трафика");
  clock->advance(kTrafficQuoteDelay);
  // The condition can't come true, so this just runs the event loop for 200 ms, time enough for an
  // unwanted quote to show up before the count is checked.
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(plans.quoteBodies().empty());
}

TEST_F(AddTrafficSheetTest, PacksTheirPricesPerGigabyteAndTheLimitAfter) {
  open(record());
  ASSERT_EQ(sheet->packRows().size(), 3u);
  EXPECT_TRUE(sheet->packRows()[1]->selected()) << "the subscription's own pack";
  EXPECT_EQ(sheet->newLimitLabel()->plainText(), "New limit: 200 GB");
  EXPECT_TRUE(sheet->payButton()->busy()) << "no payment at an estimate while its quote is due";
  ASSERT_TRUE(quoted(1));
  EXPECT_EQ(plans.quoteBodies().at(0), (nlohmann::json{{"tariff_id", 3}, {"pricing_plan_id", 32}, {"subscription_id", 7}}));
  EXPECT_FALSE(sheet->payButton()->busy());
  // The 50 GB pack: 250 at 5 a gigabyte; 100 + 50 after it.
  ASSERT_TRUE(click(*sheet->packRows()[0]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().selectedPack->id == 31; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(sheet->newLimitLabel()->plainText(), "New limit: 150 GB");
  // 250 / 50 GB = 5 a gigabyte.
  EXPECT_EQ(trafficPackSubtitle(" ₽/GB", sheet->state().selectedPack.value(), 250), "≈ 5 ₽/GB");
  EXPECT_EQ(trafficPackSubtitle(" ₽/GB", PricingPlan{.id = 33, .price = 99}, 99), std::nullopt);
  window.shoot("traffic-packs-light");
  // The quote of the 50 GB pack is finished here, so the next selection does not start with one
  // still out.
  ASSERT_TRUE(quoted(2));
  // The pack without a size: 0 GB, no line under the button.
  ASSERT_TRUE(click(*sheet->packRows()[2]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().selectedPack->id == 33; }));
  ASSERT_TRUE(settled());
  EXPECT_FALSE(sheet->newLimitLabel()->get_visible());
}

TEST_F(AddTrafficSheetTest, TheLastKnownDiscountPricesAPackUntilItsOwnQuote) {
  auto listed = record();
  listed["pricing_plan_id"] = 31;
  listed["traffic_limit_gb"] = nullptr;
  plans.setDiscountPercent(15);
  // Neither the subscription nor its family has a limit now, so there is nothing to add the pack's
  // 50 GB to.
  open(listed);
  EXPECT_FALSE(sheet->newLimitLabel()->get_visible()) << "no base limit: no line";
  ASSERT_TRUE(quoted(1));
  EXPECT_EQ(sheet->state().lastDiscountPercent, 15);
  test::ReplyGate gate;
  // The gate holds the reply back, which keeps the sheet in its quoting state as long as the
  // checks need. The 260 differs from the estimate of 254, so the switch to the quote can be seen.
  plans.answerQuotesWith({Reply::gated(gate, FakePlans::quoteReply(260))});
  ASSERT_TRUE(click(*sheet->packRows()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->state().selectedPack->id == 32; }));
  ASSERT_TRUE(settled());
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 254) << "299 less 15 %, 254.15 rounded";
  clock->advance(kTrafficQuoteDelay);
  // The request is now at the service and unanswered; checking the progress bar before this point
  // could miss it.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  ASSERT_TRUE(settled());
  EXPECT_NE(sheet->priceCard()->progress(), nullptr);
  EXPECT_TRUE(sheet->payButton()->busy());
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->state().quotingPackId; }, 30s));
  ASSERT_TRUE(settled());
  EXPECT_DOUBLE_EQ(sheet->selectedPrice(), 260) << "its own quote";
}

TEST_F(AddTrafficSheetTest, APurchaseFromTheBalanceClosesWithTheNewLimit) {
  struct Case {
    bool answerNewLimit;
    std::string toast;
  };
  for (const Case& k : {Case{true, "Traffic added. New limit: 150 GB"}, Case{false, "Traffic added"}}) {
    // Each case starts again from 1000, above the 250 charge, so the button pays from the wallet
    // and does not offer a top-up.
    setBalance(1000);
    auto listed = record();
    listed["pricing_plan_id"] = 31;
    // With the limit in the answer the toast names 100 + 50 = 150 GB; without it the toast leaves
    // the number out.
    open(listed, false, false, {.charge = 250, .gigabytes = 50, .answerNewLimit = k.answerNewLimit});
    ASSERT_TRUE(quoted(plans.quoteBodies().size() + 1));
    EXPECT_EQ(sheet->payButton()->labelText(), "Add for 250 ₽");
    // Counted before the click, so a higher count later proves that the list was read again after
    // the purchase.
    const std::size_t reads = subscriptions.listRequests();
    ASSERT_TRUE(click(*sheet->payButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return closed->isReady(); }, 30s));
    EXPECT_EQ(closed->value(), std::optional<bool>(true));
    EXPECT_TRUE(test::pumpUntil([&] { return test::shownToastText() == k.toast; }, 30s)) << test::shownToastText();
    EXPECT_TRUE(test::pumpUntil([&] { return subscriptions.listRequests() > reads; }, 30s));
    const auto sent = renewals.trafficRequests(7);
    ASSERT_FALSE(sent.empty());
    // Compared as text, so the order of the keys counts too.
    EXPECT_EQ(sent.back().body, R"({"subscription_id":7,"pricing_plan_id":31,"use_bonus":false})");
    EXPECT_EQ(sent.back().idempotencyKey.size(), 32u);
    test::clearShownToast();
    // The sheet closed itself on success, so the pointer is dropped before TearDown could use it.
    sheet = nullptr;
    window.close();
  }
}

TEST_F(AddTrafficSheetTest, TheServicesRefusalKeepsTheSheetOpenInEveryLook) {
  for (const auto& look : test::kEveryLook) {
    setBalance(1000);
    // The refusal comes with status 200 and is told only by `success` in the body, so a check of
    // the status alone would take it for a purchase.
    renewals.answerTrafficWith({Reply::json(200, R"({"success":false,"message":"Packs are paused"})")});
    open(record(), look.dark, look.russian, {.charge = 299});
    ASSERT_TRUE(quoted(plans.quoteBodies().size() + 1));
    ASSERT_TRUE(click(*sheet->payButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->errorLabel()->get_visible() && !sheet->state().busy; }, 30s));
    ASSERT_TRUE(settled());
    // The service's own message is shown as it came, in the Russian look too.
    EXPECT_EQ(sheet->errorLabel()->plainText(), "Packs are paused");
    EXPECT_FALSE(closed->isReady());
    // The button names its price again, 299 from the quote of pack 32.
    EXPECT_EQ(sheet->payButton()->labelText(), look.russian ? "Докупить за 299 ₽" : "Add for 299 ₽");
    window.shoot(fmt::format("traffic-sheet-{}", look.name));
    window.close();
    sheet = nullptr;
  }
}

}  // namespace
}  // namespace qv
