// The buy-a-plan screen in real windows on a private display, over the fake service signed in
// with a token pair in the real keyring, its quote delay on virtual time: the preselection and
// the one delayed quote with its exact body, changes folded into one quote, the pay button held
// until the quote of the current choice, an overtaken answer dropped, a failed quote retried by
// a tap, the families offered, the pay bar's figures, purchases paid from the balance, refused,
// answered late or paid by link, and the screen in every look.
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
#include "features/billing/plans/buy_plan_screen.h"
#include "features/billing/plans/tariff_rules.h"
#include "features/billing/plans/tariffs_provider.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/formatters.h"
#include "shell/log/record_log.h"
#include "support/app_look.h"
#include "support/fake_service/fake_payments.h"
#include "support/fake_service/fake_plans.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/recording_url_handler.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePlans;
using test::Reply;

// One recorder serves the whole test binary, so SetUp clears it and a test counts only the links
// it opened itself.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https"});

// SetUp signs in and loads the list on real time. A test then calls open(), which starts virtual
// time and builds the screen, and quoted(), which lets a pending quote go out. Waits for answers
// still pump the real main loop, because the fake service replies outside the virtual clock.
class BuyPlanScreenTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-buy-plan-"};
  // The fakes take fx.service, and plans also takes subscriptions, so this order of declaration
  // matters: members are built top to bottom and destroyed in reverse.
  test::FakeSubscriptions subscriptions{fx.service};
  FakePlans plans{fx.service, subscriptions};
  test::FakePayments payments{fx.service};
  test::LookWindow window{"billing-plans"};
  // Empty until open(), so quoted() and direct uses of the clock need open() first.
  std::optional<async::TestClock> clock;
  // Made with new in open() and handed to the window; nothing here deletes it.
  BuyPlanScreen* screen = nullptr;
  // Counts calls of the close callback. The callback only counts, so the screen stays in the
  // window and TearDown can still ask it for its last purchase.
  int closes = 0;
  async::Subscription listWatch;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    resetToastsForTests();
    kHandler.clear();
    // The tests need a signed-in session, and the token pair is read from the keyring
    // asynchronously.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
    // Two period families and one traffic family: the picker shows the first of each kind, so
    // family 2 is on sale but gets no card.
    plans.setTariffs(nlohmann::json::array(
        {FakePlans::periodTariff(1, "Standard"), FakePlans::periodTariff(2, "Family"), FakePlans::trafficTariff(3, "Mobile")}));
    // The list kept on screen, as the subscriptions tab keeps it.
    listWatch = c().listen(subscriptionsProvider, [](const auto&) {});
    // Loaded before any test starts, so a list request counted later comes from what the test
    // does.
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(subscriptionsProvider).hasValue(); }, 30s));
    setBalance(0);
  }
  void TearDown() override {
    // Taken before the window closes, since the screen may go with it. A test that never opened
    // the screen gets a finished future and does not wait.
    const auto work = screen ? screen->lastPurchase() : async::makeReady();
    window.close();
    // A purchase still running is let finish while the clock, the container and the fake service
    // are all there.
    EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    listWatch = {};
    clock.reset();
    resetToastsForTests();
    // The language and the toasts are shared by the whole process, and the look tests may have
    // switched to Russian.
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  // Changes the fake's figures, asks for a refresh and waits until the provider shows the new
  // balance. The wait watches the balance and not the bonus. An ASSERT failing here ends this
  // helper, not the calling test.
  void setBalance(double balance, double bonus = 0) {
    fx.service.setBalances(balance, bonus);
    refreshWalletAfterPayment(c());
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(walletBalancesProvider).balance == balance; }, 30s));
  }
  // Opens the screen with the quote delay on virtual time from here on.
  void open(bool dark = false, bool russian = false) {
    // The clock must be in place before the screen is built, or the delay of the first quote would
    // start on real time.
    clock.emplace();
    screen = new BuyPlanScreen(c(), {.close = [this] { ++closes; }});
    ASSERT_TRUE(window.show(screen, dark, russian));
    // Loading can end in the choice, the error or the unavailable body, so each test checks which
    // one it got.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->body() != BuyPlanScreen::Body::loading; }, 30s));
  }
  std::vector<nlohmann::json> quotes() { return plans.quoteBodies(); }
  // Lets the quote delay pass and waits for its answer.
  bool quoted(std::size_t requests) {
    clock->advance(kQuoteDelay);
    return test::pumpUntil([&] { return quotes().size() == requests && !screen->state().quoting && screen->state().quote; }, 30s);
  }
  // Once the widget is on screen (a part shown by a state change is mapped on the next frame).
  bool click(Gtk::Widget& w) {
    // The size is checked as well as the mapping, because a click is aimed at the widget's place
    // and needs a finished layout.
    if (!test::pumpUntil([&] { return w.get_mapped() && w.get_allocated_width() > 1 && w.get_allocated_height() > 1; })) {
      ADD_FAILURE() << w.get_name() << " visible " << w.get_visible() << " mapped " << w.get_mapped() << " child visible "
                    << w.get_child_visible();
      return false;
    }
    return test::clickWidget(w);
  }
};

// Walks one screen through three choices: the preselected one, a changed device count and another
// family. Quotes are counted cumulatively, so a stray request at any step breaks the later counts.
TEST_F(BuyPlanScreenTest, PreselectsTheFirstPeriodFamilyAndQuotesItOnce300msLater) {
  open();
  ASSERT_EQ(screen->body(), BuyPlanScreen::Body::choice);
  const auto cards = screen->picker()->cards();
  // Families 1 and 3 get cards; family 2 is the second period family and is left out.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]->tariff().id, 1);
  EXPECT_EQ(cards[1]->tariff().id, 3);
  ASSERT_TRUE(screen->state().selectedTariff);
  EXPECT_EQ(screen->state().selectedTariff->id, 1);
  EXPECT_EQ(screen->state().devices, 1);
  EXPECT_EQ(screen->state().selectedPlan->id, 11) << "the 30-day plan";
  EXPECT_TRUE(cards[0]->selected());
  EXPECT_FALSE(screen->bar()->payButton().is_sensitive());

  clock->advance(299ms);
  // The predicate is never true, so this just runs the loop for 100 ms of real time. A quote sent
  // too early would reach the service in that time and show up below.
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(quotes().empty()) << "not before 300 ms";
  ASSERT_TRUE(quoted(1));
  // Compared as raw text, so the order of the fields and the absence of others are checked too;
  // the later bodies are compared as parsed JSON.
  EXPECT_EQ(fx.service.requestsTo(FakePlans::kQuotePath).at(0).body, R"({"tariff_id":1,"pricing_plan_id":11,"devices_count":1})");
  EXPECT_TRUE(test::pumpUntil([&] { return screen->bar()->payButton().is_sensitive(); }));
  EXPECT_EQ(screen->bar()->captionText(), "Total");
  EXPECT_EQ(screen->bar()->amountText(), "149₽");

  // Three "+" within the delay: one quote, with the last count; "Pay" off from the first press.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(click(screen->stepper()->plus()));
    // The press is real input and takes effect once the loop has handled it. Waiting here keeps
    // the clock from moving before the new choice has started its delay.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->state().devices == 2 + i; }));
    EXPECT_FALSE(screen->bar()->payButton().is_sensitive()) << "the old price no longer answers the choice";
    clock->advance(100ms);
  }
  ASSERT_TRUE(quoted(2));
  // Four devices: the preselected one and three presses.
  EXPECT_EQ(quotes().at(1), (nlohmann::json{{"tariff_id", 1}, {"pricing_plan_id", 11}, {"devices_count", 4}}));
  EXPECT_TRUE(test::pumpUntil([&] { return screen->bar()->payButton().is_sensitive(); }));
  EXPECT_EQ(screen->bar()->amountText(), "299₽") << "149 and three devices at 50";

  // Another family: its defaults and a quote of its own.
  ASSERT_TRUE(click(*screen->picker()->cards()[1]));
  // The selection changes on a later turn of the loop, and the checks below read what follows from
  // it.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().selectedTariff->id == 3; }));
  EXPECT_FALSE(screen->stepper()->get_visible()) << "a traffic family has no device card";
  EXPECT_EQ(screen->state().selectedPlan->id, 31) << "no 30-day plan: the first";
  EXPECT_FALSE(screen->priceCard()->get_visible()) << "no quote until it arrives";
  ASSERT_TRUE(quoted(3));
  // The count is back to 1, although 4 was chosen for the family before.
  EXPECT_EQ(quotes().at(2), (nlohmann::json{{"tariff_id", 3}, {"pricing_plan_id", 31}, {"devices_count", 1}}));
}

// Two quotes are in flight at once, each held by a gate, so the test decides the order of the
// answers. The totals 111 and 222 tell which answer ended up in the state.
TEST_F(BuyPlanScreenTest, AnOvertakenAnswerIsDroppedAndTheRingStaysUntilTheNewestEnds) {
  test::ReplyGate first, second;
  plans.answerQuotesWith({Reply::gated(first, FakePlans::quoteReply(111)), Reply::gated(second, FakePlans::quoteReply(222))});
  open();
  // quoted() would not do here: it waits for the answer, and the gate is holding it.
  clock->advance(kQuoteDelay);
  // The first request must have reached the service before the choice changes, or it would be
  // replaced while still in its delay and nothing would be overtaken.
  ASSERT_TRUE(test::pumpUntil([&] { return first.reached() == 1; }, 30s));
  EXPECT_TRUE(screen->priceCard()->showsRing());
  ASSERT_TRUE(click(*screen->periods()->chips()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().selectedPlan->id == 12; }));
  clock->advance(kQuoteDelay);
  ASSERT_TRUE(test::pumpUntil([&] { return second.reached() == 1; }, 30s)) << quotes().size() << " quotes";
  // Only the older answer is let go; the newer request still waits at its gate.
  first.open();
  // The older answer arrives and is dropped: no quote, the ring stays.
  test::pumpUntil([] { return false; }, 300ms);
  EXPECT_FALSE(screen->state().quote);
  EXPECT_TRUE(screen->state().quoting);
  EXPECT_TRUE(screen->priceCard()->showsRing());
  second.open();
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->state().quoting; }, 30s));
  ASSERT_TRUE(screen->state().quote);
  // 222 belongs to plan 12, the choice made last.
  EXPECT_EQ(screen->state().quote->totalPrice, 222);
  EXPECT_FALSE(screen->priceCard()->showsRing());
  EXPECT_TRUE(screen->bar()->payButton().is_sensitive());
}

// Covers both sides of a failed quote: what the screen and the log say, and a retry that does not
// go through the delay.
TEST_F(BuyPlanScreenTest, AFailedQuoteOffersARetryThatATapRunsAtOnce) {
  // Only the first quote gets this answer; the retry is answered as usual.
  plans.answerQuotesWith({Reply::json(503, R"({"detail":"down"})")});
  // Counted before the screen opens, so the record checked below is known to be new.
  const std::size_t records = recordLog().history().size();
  open();
  clock->advance(kQuoteDelay);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().quoteFailed; }, 30s));
  EXPECT_EQ(screen->errorLabel()->plainText(), "Couldn't calculate the price. Tap to retry.");
  EXPECT_TRUE(screen->errorTap()->get_mapped());
  EXPECT_FALSE(screen->bar()->payButton().is_sensitive());
  EXPECT_FALSE(screen->priceCard()->get_visible());
  window.shoot("buy-plan-quote-failed-light");
  const auto history = recordLog().history();
  ASSERT_GT(history.size(), records);
  const std::string message = history.back().message.value_or("");
  // rfind with position 0 looks only at the start, so this tests the prefix; the error text after
  // it is left open.
  EXPECT_EQ(message.rfind("Tariffs: price recalc failed: ", 0), 0u) << message;
  EXPECT_TRUE(history.back().level == AppLogLevel::warning);

  ASSERT_TRUE(click(*screen->errorTap()));
  // No delay: the tap itself asks.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().quote.has_value(); }, 30s));
  // The failed quote and its retry.
  EXPECT_EQ(quotes().size(), 2u);
  EXPECT_FALSE(screen->state().errorText);
  EXPECT_FALSE(screen->errorTap()->get_visible());
  EXPECT_TRUE(test::pumpUntil([&] { return screen->bar()->payButton().is_sensitive(); }));
}

// Starts with nothing to offer, then changes the families while the screen is open and expects it
// to follow without being reopened.
TEST_F(BuyPlanScreenTest, WhatIsOfferedFollowsTheFamiliesAndTheAccountsSubscriptions) {
  // The account already holds a traffic subscription. With it, neither the traffic family nor the
  // trial below is left to offer.
  nlohmann::json traffic = subscriptions.subscription(7);
  traffic["tariff_type"] = "traffic_based";
  subscriptions.setSubscriptions(nlohmann::json::array({traffic}));
  c().invalidate(subscriptionsProvider);
  // The list read in SetUp may still be showing, so the wait asks for a list with something in it.
  ASSERT_TRUE(test::pumpUntil([&] { return c().read(subscriptionsProvider).hasData() && !c().read(subscriptionsProvider).value().empty(); }, 30s));
  nlohmann::json trial = FakePlans::periodTariff(5, "Trial");
  trial["is_trial"] = true;
  plans.setTariffs(nlohmann::json::array({FakePlans::trafficTariff(3, "Mobile"), trial}));
  open();
  EXPECT_EQ(screen->body(), BuyPlanScreen::Body::unavailable);
  ASSERT_NE(dynamic_cast<PaletteLabel*>(screen->statusView()), nullptr);
  EXPECT_EQ(dynamic_cast<PaletteLabel*>(screen->statusView())->plainText(), "Plans are temporarily unavailable");
  EXPECT_FALSE(screen->bar()->get_visible());
  window.shoot("buy-plan-unavailable-light", 3000);

  // A family without plans: no period card, no quote, "Pay" off.
  nlohmann::json bare = FakePlans::periodTariff(1, "Standard");
  bare["pricing_plans"] = nlohmann::json::array();
  plans.setTariffs(nlohmann::json::array({bare}));
  // Makes the open screen read the families again; it has to leave the unavailable body by itself.
  c().invalidate(tariffsProvider);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == BuyPlanScreen::Body::choice && screen->state().selectedTariff; }, 30s));
  EXPECT_FALSE(screen->periods()->get_visible());
  // Twice the delay, so a quote wrongly scheduled for a family without plans would have gone out.
  clock->advance(kQuoteDelay * 2);
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(quotes().empty());
  EXPECT_FALSE(screen->bar()->payButton().is_sensitive());
}

TEST_F(BuyPlanScreenTest, TheFamiliesFailToLoadAndARetryFetchesThemAgain) {
  // Set before open(), so the very first load fails.
  plans.answerTariffsWith(Reply::json(503, R"({"detail":"down"})"));
  open();
  ASSERT_EQ(screen->body(), BuyPlanScreen::Body::error);
  auto* error = dynamic_cast<ErrorRetryView*>(screen->statusView());
  ASSERT_NE(error, nullptr);
  ASSERT_NE(error->retryButton(), nullptr);
  EXPECT_FALSE(screen->bar()->get_visible());
  window.shoot("buy-plan-load-failed-light", 3000);
  plans.setTariffs(nlohmann::json::array({FakePlans::periodTariff(1, "Standard")}));
  // Taken right before the tap, so the check below proves that one tap makes exactly one request.
  const std::size_t before = plans.tariffsRequests();
  ASSERT_TRUE(click(*error->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == BuyPlanScreen::Body::choice; }, 30s));
  EXPECT_EQ(plans.tariffsRequests(), before + 1);
  // One family fills both the period and the traffic place, which the picker shows as a single
  // card.
  EXPECT_TRUE(screen->picker()->single());
}

// One quote of 149 serves all three cases and only the balance moves. At 0 the bar shows the full
// total, at 100 the missing 149 − 100 = 49, and at 200 the full price again, now taken from the
// balance.
TEST_F(BuyPlanScreenTest, TheBarSaysWhatTheBalanceCovers) {
  struct Case {
    double balance;
    const char* caption;
    const char* amount;
  };
  const Case cases[] = {{0, "Total", "149₽"}, {100, "To pay", "49₽"}, {200, "Paid from balance", "149₽"}};
  open();
  ASSERT_TRUE(quoted(1));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.balance);
    setBalance(k.balance);
    // The caption follows the refreshed balance on a later turn of the loop; once it fits, the
    // amount is read.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->bar()->captionText() == k.caption; }));
    EXPECT_EQ(screen->bar()->amountText(), k.amount);
  }
}

// The plain path: 500 on the balance covers 149, so the purchase needs no payment page.
TEST_F(BuyPlanScreenTest, ACoveredPurchaseAddsTheSubscriptionClosesTheScreenAndReloadsTheList) {
  setBalance(500);
  open();
  ASSERT_TRUE(quoted(1));
  // Counted before the press, so the reload after the purchase can be told from earlier reads.
  const std::size_t lists = subscriptions.listRequests();
  ASSERT_TRUE(click(screen->bar()->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }, 30s));
  EXPECT_EQ(test::shownToastText(), "Subscription created successfully");
  const auto bought = plans.purchases();
  ASSERT_EQ(bought.size(), 1u);
  EXPECT_EQ(bought[0].body, (nlohmann::json{{"tariff_id", 1}, {"pricing_plan_id", 11}, {"devices_count", 1}, {"use_bonus", false}}));
  // The key is checked by length only, since its value differs from purchase to purchase.
  EXPECT_EQ(bought[0].idempotencyKey.size(), 32u);
  EXPECT_EQ(subscriptions.recordOf(plans.lastBoughtId())["tariff_id"], 1);
  // 500 − 149 = 351: the price was taken once.
  EXPECT_EQ(fx.service.balances().first, 351);
  EXPECT_TRUE(test::pumpUntil([&] { return subscriptions.listRequests() > lists; }, 30s)) << "the list is read again";
}

// The service carries out the purchase and yet answers 503. The screen must find the new
// subscription in the reloaded list and end as after a normal purchase, with a toast of its own.
TEST_F(BuyPlanScreenTest, ALateReplyWhoseSubscriptionIsListedEndsAsBought) {
  setBalance(500);
  // The `true` makes the fake complete the purchase despite the failed answer; the next test
  // leaves it out.
  plans.answerCreateWith({{Reply::json(503, R"({"detail":"gateway"})"), true}});
  open();
  ASSERT_TRUE(quoted(1));
  ASSERT_TRUE(click(screen->bar()->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }, 30s));
  EXPECT_EQ(test::shownToastText(), "The reply was late, but the purchase went through — the subscription is already in your list.");
}

// The counterpart of the test above: the answer is lost and nothing was bought. The screen cannot
// know that for sure, so it stays open, freezes the choice and keeps the key for the repeat.
TEST_F(BuyPlanScreenTest, ALostReplyWithNothingNewListedStaysUnansweredAndIsRepeatedWithItsKey) {
  setBalance(500);
  plans.answerCreateWith({{Reply::json(503, R"({"detail":"gateway"})")}});
  open();
  ASSERT_TRUE(quoted(1));
  const std::size_t lists = subscriptions.listRequests();
  ASSERT_TRUE(click(screen->bar()->payButton()));
  // The error text alone is not enough: the button may be pressed again only when the screen is no
  // longer busy.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().errorText.has_value() && !screen->state().busy; }, 30s));
  EXPECT_EQ(*screen->state().errorText,
            "No response — the purchase may have gone through. We refreshed your subscriptions: check them before paying again.");
  EXPECT_GT(subscriptions.listRequests(), lists) << "the list was read again for the check";
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(screen->purchaseLocked()) << "the unanswered purchase is repeated, not changed";
  // Another family would make a different request, which must not go out under the kept key.
  EXPECT_FALSE(screen->picker()->cards()[1]->takesTaps());
  EXPECT_TRUE(screen->bar()->payButton().is_sensitive());
  // Pressed again, the same request goes with the same key, and this time it is bought.
  ASSERT_TRUE(click(screen->bar()->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }, 30s));
  const auto bought = plans.purchases();
  ASSERT_EQ(bought.size(), 2u);
  // The same key and the same body let the service recognize the repeat, so a purchase that did go
  // through would not be paid twice.
  EXPECT_EQ(bought[0].idempotencyKey, bought[1].idempotencyKey);
  EXPECT_EQ(bought[0].body, bought[1].body);
}

// Runs four failures in a row on one screen, so each round also shows what the one before left
// behind. The keys go: busy, then dropped with the same key, refused with the same key again, and
// the last with a new one, because the refusal was an answer.
TEST_F(BuyPlanScreenTest, EachFailedPurchaseSaysWhatItMeansAndKeepsTheKeyOnlyWhileUnanswered) {
  struct Case {
    const char* name;
    Reply reply;
    std::string text;
    // Expected twice: as the lock right after the attempt, and as the reuse of the key in the next
    // round.
    bool unanswered;
  };
  const std::string lost =
      "No response — the purchase may have gone through. We refreshed your subscriptions: check them before paying again.";
  // A 409 counts as unanswered like a dropped connection, because the purchase in progress may
  // still succeed. A 422 shows its own detail, and a refusal with an empty message falls back to
  // the general text.
  const Case cases[] = {
      {"busy", Reply::json(409, R"({"detail":"Purchase in progress"})"), lost, true},
      {"dropped", Reply::dropConnection(), lost, true},
      {"refused", Reply::json(422, R"({"detail":"Plan is closed"})"), "Plan is closed", false},
      {"refused without a message", Reply::json(200, R"({"success": false, "message": ""})"),
       "Something went wrong. Please try again.", false},
  };
  setBalance(500);
  open();
  ASSERT_TRUE(quoted(1));
  std::size_t sent = 0;
  // Empty in the first round, which has no earlier key to compare with.
  std::optional<bool> previousUnanswered;
  // Inside this loop `c` is the case and hides the fixture's c().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plans.answerCreateWith({{c.reply}});
    ASSERT_TRUE(click(screen->bar()->payButton()));
    // The error of the round before may still be in the state, so the wait also asks for this
    // round's request to have arrived.
    ASSERT_TRUE(test::pumpUntil([&] { return plans.purchases().size() == sent + 1 && screen->state().errorText && !screen->state().busy; }, 30s));
    ++sent;
    EXPECT_EQ(*screen->state().errorText, c.text);
    EXPECT_EQ(screen->purchaseLocked(), c.unanswered);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(plans.lastBoughtId(), 0);
    // After an unanswered attempt the same request goes again with its key; after an answer,
    // a new one.
    const auto bought = plans.purchases();
    if (previousUnanswered) {
      EXPECT_EQ(bought[sent - 1].idempotencyKey == bought[sent - 2].idempotencyKey, *previousUnanswered);
    }
    previousUnanswered = c.unanswered;
  }
}

TEST_F(BuyPlanScreenTest, ARefusalStaysUnderThePriceAndPayWorksAgainWithANewKey) {
  setBalance(500);
  // A refusal can come with status 200: `success` decides, not the status.
  plans.answerCreateWith({{Reply::json(200, R"({"success": false, "message": "Tariff is not for sale"})")}});
  open();
  ASSERT_TRUE(quoted(1));
  ASSERT_TRUE(click(screen->bar()->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().errorText.has_value() && !screen->state().busy; }, 30s));
  EXPECT_EQ(*screen->state().errorText, "Tariff is not for sale");
  EXPECT_EQ(screen->errorLabel()->plainText(), "Tariff is not for sale");
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(plans.lastBoughtId(), 0) << "nothing bought";
  EXPECT_TRUE(screen->bar()->payButton().is_sensitive());
  EXPECT_FALSE(screen->purchaseLocked());
  // The refusal answered the request: the next press is a new purchase.
  ASSERT_TRUE(click(screen->bar()->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }, 30s));
  const auto bought = plans.purchases();
  ASSERT_EQ(bought.size(), 2u);
  // Under the old key this would be a repeat of the refused purchase.
  EXPECT_NE(bought[0].idempotencyKey, bought[1].idempotencyKey);
}

// With a balance of 0 the whole 149 has to be paid outside the app: the chooser picks the payment
// system, the payment is created and its page goes to the browser. The screen closes once the page
// is opened, before anything is paid.
TEST_F(BuyPlanScreenTest, AnUncoveredPurchaseOpensTheChooserAndThePaymentPage) {
  open();
  ASSERT_TRUE(quoted(1));
  ASSERT_TRUE(click(screen->bar()->payButton()));
  PaymentSystemChooser* chooser = test::waitForModalContent<PaymentSystemChooser>();
  ASSERT_NE(chooser, nullptr);
  EXPECT_DOUBLE_EQ(chooser->amount(), 149);
  // The payment systems load after the chooser has appeared.
  ASSERT_TRUE(test::pumpUntil([&] { return !chooser->rows().empty(); }, 30s));
  ASSERT_TRUE(chooser->rows().at(0)->tappable());
  ASSERT_TRUE(click(chooser->rows().at(0)->card()));
  // Waits for either outcome, so a failed payment is reported at once by the next line instead of
  // after the full timeout.
  ASSERT_TRUE(test::pumpUntil([&] { return payments.lastCreatedId() != 0 || screen->state().errorText; }, 30s));
  // The streamed text is evaluated only when the check fails, and then the optional has a value.
  ASSERT_FALSE(screen->state().errorText) << *screen->state().errorText;
  ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }, 30s));
  ASSERT_TRUE(kHandler.waitForCount(1, 20s));
  EXPECT_EQ(kHandler.received().at(0), payments.payPageUrl(payments.lastCreatedId()));
  EXPECT_EQ(test::shownToastText(), "Payment opened in browser. Return to the app once complete.");
  const auto sent = fx.service.requestsTo(test::FakePayments::kCreatePath);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["payment_purpose"], "subscription");
  EXPECT_EQ(body["tariff_id"], 1);
  // Paid on the page: the subscription is the account's.
  plans.completePaidPurchase(body);
  EXPECT_EQ(subscriptions.recordOf(plans.lastBoughtId())["tariff_id"], 1);
}

TEST_F(BuyPlanScreenTest, AnAppliedDiscountAsksANewQuote) {
  open();
  ASSERT_TRUE(quoted(1));
  // The choice is unchanged; raising this counter alone makes the quote out of date. "Pay" is
  // checked right away, without pumping, so it must go off at once.
  incrementCounter(*c().read(couponDiscountEpochProvider.notifier()));
  EXPECT_FALSE(screen->bar()->payButton().is_sensitive());
  // Set before the delay passes, so the second quote already carries the discount.
  plans.setDiscountPercent(10);
  ASSERT_TRUE(quoted(2));
  // 149 less 10% is 134.1.
  EXPECT_DOUBLE_EQ(quotedTotal(*screen->state().quote), 134.1);
  EXPECT_EQ(screen->priceCard()->lines().at(1).label, "Discount 10%");
}

class BuyPlanScreenLook : public BuyPlanScreenTest, public ::testing::WithParamInterface<test::Look> {};

// Runs once for each look, with the texts, the price and the pay bar all filled in for the
// picture.
TEST_P(BuyPlanScreenLook, ChoiceWithAQuote) {
  const test::Look look = GetParam();
  // Set before the screen is built, so its texts come out in the look's language from the start.
  setUiIsEnglish(!look.russian);
  setBalance(100, 20);
  open(look.dark, look.russian);
  // Pressed before the first quote delay has passed, so the preselected count is never quoted and
  // the quote for two devices is the first.
  ASSERT_TRUE(click(screen->stepper()->plus()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().devices == 2; }));
  ASSERT_TRUE(quoted(1));
  EXPECT_TRUE(test::pumpUntil([&] { return screen->bar()->payButton().is_sensitive(); }));
  EXPECT_EQ(screen->bar()->payButton().labelText(), look.russian ? "Оплатить" : "Pay");
  window.shoot(fmt::format("buy-plan-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, BuyPlanScreenLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
