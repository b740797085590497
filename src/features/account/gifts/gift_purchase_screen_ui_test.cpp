// The gift purchase screen in real windows on a private display, over the fake service's plans,
// quotes and gift endpoints, signed in with the real keyring, its quote delay and the service
// client's time-outs on virtual time: the plan preselected and the devices it starts at, one
// quote for quick changes, what a purchase sends, the key kept after an answer that may have
// been lost and renewed after a refusal, the gift found in the list afterwards, the ready view's
// copy and share read back by xclip, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/gifts/gift_purchase_screen.h"
#include "features/account/gifts/gifts_api.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/plans/tariffs_provider.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_gifts.h"
#include "support/fake_service/fake_plans.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeGifts;
using test::FakePlans;
using test::Reply;

// The whole text is compared with the form's error label, so rewording it on the screen means
// rewording it here. The lost-answer test expects it for five different outcomes, from a time-out
// to a success answer without a gift.
constexpr const char* kNoAnswer =
    "No response — the purchase may have gone through. We refreshed your subscriptions: check them before paying again.";

// Signs in and loads the subscriptions in SetUp, but leaves open() to the test, so a test can
// change plans or balances before the screen first reads them. The order of the fields matters:
// the display comes before the window shown on it, and fx before the fakes built on its service,
// and destruction runs the other way round.
class GiftPurchaseTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-gift-buy-"};
  test::FakeSubscriptions subscriptions{fx.service};
  FakePlans plans{fx.service, subscriptions};
  FakeGifts gifts{fx.service};
  test::LookWindow window{"account-gifts"};
  // Empty until open(), so the sign-in and first loads in SetUp run without it. After that the
  // quote delay and the time-outs pass only when a test advances it.
  std::optional<async::TestClock> clock;
  // Not owned here: the screen goes with its window. A test that closes the window itself has to
  // set this to null, or TearDown would read a destroyed screen.
  GiftPurchaseScreen* screen = nullptr;
  int closes = 0;
  std::vector<std::string> pushed;
  // Held for the whole test, so the subscriptions have a listener while the lost-answer test
  // counts how often their list is requested.
  async::Subscription listWatch;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    resetToastsForTests();
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
    // Later tests count on these ids and their order: tariff 1 is preselected with plan 11 at 149
    // ₽, and tariff 3 is the second card, with plan 31.
    plans.setTariffs(nlohmann::json::array({FakePlans::periodTariff(1, "Standard"), FakePlans::trafficTariff(3, "Mobile")}));
    listWatch = c().listen(subscriptionsProvider, [](const auto&) {});
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(subscriptionsProvider).hasValue(); }, 30s));
    // Well above the 149 ₽ of the preselected plan, so a test that doesn't lower the balance can
    // pay.
    setBalance(1000);
  }
  // The purchase future is copied before the window closes, because the screen that hands it out
  // is destroyed with it. The 60 virtual seconds let a request that is still held run out, and the
  // clock is dropped only after the wait for that work.
  void TearDown() override {
    const auto work = screen ? screen->lastPurchase() : async::makeReady();
    window.close();
    if (clock) clock->advance(60s);
    EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    listWatch = {};
    clock.reset();
    resetToastsForTests();
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  // Setting the fake's numbers alone would not reach the app, so this also triggers a refresh and
  // waits until the provider shows both values. It works before open() and on an open screen.
  void setBalance(double balance, double bonus = 0) {
    fx.service.setBalances(balance, bonus);
    refreshWalletAfterPayment(c());
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto w = c().read(walletBalancesProvider);
          return w.balance == balance && w.bonus == bonus;
        },
        30s));
  }
  void open(bool dark = false, bool russian = false) {
    // Made before the screen, so that the delays the screen starts run on this clock.
    clock.emplace();
    screen = new GiftPurchaseScreen(c(), {.close = [this] { ++closes; }, .push = [this](const std::string& to) { pushed.push_back(to); }});
    ASSERT_TRUE(window.show(screen, dark, russian));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->form().plans() != GiftPurchaseForm::Plans::loading; }, 30s));
    // The preselection runs right after the list arrives.
    ASSERT_TRUE(test::pumpUntil([&] {
      // With no plans to choose from nothing gets selected, so a state other than choice ends the
      // wait too.
      return screen->state().selectedTariff || screen->form().plans() != GiftPurchaseForm::Plans::choice;
    }));
  }
  // Lets the quote delay pass and waits for the answer of the current choice.
  bool quoted(std::size_t requests) {
    // `requests` is the total since the test began, not the number of new quotes: 1 after opening,
    // 2 after the next choice. The count must match exactly, so a superfluous quote makes the wait
    // fail instead of slipping through.
    clock->advance(kGiftQuoteDelay);
    return test::pumpUntil(
        [&] { return plans.quoteBodies().size() == requests && !screen->state().quoteLoading && screen->state().quote; }, 30s);
  }
  bool click(Gtk::Widget& w) {
    // GTK gives a widget a 1×1 allocation until its first layout, so being mapped is not enough: a
    // click sent then would miss its real place.
    if (!test::pumpUntil([&] { return w.get_mapped() && w.get_allocated_width() > 1 && w.get_allocated_height() > 1; })) {
      ADD_FAILURE() << w.get_name() << " not on screen";
      return false;
    }
    return test::clickWidget(w);
  }
  // Presses "Pay from balance" and waits until the purchase has ended.
  bool pay() {
    // Counted relative to the purchases so far, so pay() can be called several times in one test.
    const std::size_t before = gifts.purchases().size();
    if (!click(screen->payButton())) return false;
    // The clock stands still until the request has arrived at the fake. Advancing it earlier could
    // run out a time-out before anything was sent.
    if (!test::pumpUntil([&] { return gifts.purchases().size() == before + 1; }, 30s)) return false;
    // A held answer runs into the receive time-out on virtual time.
    for (int i = 0; i < 100 && !screen->lastPurchase().isReady(); ++i) {
      // One virtual second at a time, with up to 50 ms of real time for the main loop to handle
      // what fell due. The steps cover 100 virtual seconds at most, and an answer that comes at
      // once ends the loop early.
      clock->advance(1s);
      test::pumpUntil([&] { return screen->lastPurchase().isReady(); }, 50ms);
    }
    // The future being ready and the busy flag being cleared are awaited together, so that a
    // caller can press the button again right away.
    return test::pumpUntil([&] { return screen->lastPurchase().isReady() && !screen->state().busy; }, 30s);
  }
};

// Follows the first quote from the open screen to the price, then checks that quick changes are
// gathered into one request and that an unchanged count sends none.
TEST_F(GiftPurchaseTest, PreselectsTheFirstTimePlanItsThirtyDaysAndQuotesOnce) {
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().selectedTariff.has_value(); }));
  EXPECT_EQ(screen->state().selectedTariff->id, 1);
  EXPECT_EQ(screen->state().selectedPlan->id, 11);
  // No virtual time has passed yet, so there is no price and the button must not allow paying for
  // an unknown amount.
  EXPECT_EQ(screen->totalText(), "Total: …");
  EXPECT_FALSE(screen->payButton().hasAction());
  ASSERT_TRUE(quoted(1));
  EXPECT_EQ(plans.quoteBodies().at(0), (nlohmann::json{{"tariff_id", 1}, {"pricing_plan_id", 11}, {"devices_count", 1}}));
  EXPECT_EQ(screen->totalText(), "Total: 149 ₽");
  // The thousands separator is a no-break space, so an ordinary space in the expected text would
  // fail.
  EXPECT_EQ(screen->balanceText(), "Balance: 1\u00A0000.00 ₽");
  EXPECT_TRUE(screen->payButton().hasAction());

  // Three changes within the delay: one quote, for the last of them.
  screen->setGiftDevices(2);
  clock->advance(100ms);
  screen->setGiftDevices(3);
  clock->advance(100ms);
  screen->setGiftDevices(4);
  ASSERT_TRUE(quoted(2));
  EXPECT_EQ(plans.quoteBodies().at(1)["devices_count"], 4);
  screen->setGiftDevices(4);
  // A request that must not come can't be waited for. Time is moved on and the main loop drained
  // first, so a quote set off by the repeated 4 would have been counted.
  clock->advance(1s);
  test::pumpPending();
  EXPECT_EQ(plans.quoteBodies().size(), 2u) << "the same count is no change";
}

// Checks the rule on the function alone, then once more through the screen.
TEST_F(GiftPurchaseTest, DevicesStartAtTheDefaultOrMinimumWithinTheBounds) {
  struct Case {
    int defaults, min, max;
    std::int64_t expected;
  };
  // Defaults of 0 and 1 both end at the minimum of 2, 9 is cut to the maximum of 5, and 3 lies
  // within the bounds and stays.
  for (const Case k : {Case{0, 2, 5, 2}, Case{9, 2, 5, 5}, Case{3, 2, 5, 3}, Case{1, 2, 5, 2}}) {
    SCOPED_TRACE(fmt::format("{} in {}…{}", k.defaults, k.min, k.max));
    Tariff t;
    t.defaultDevices = k.defaults;
    t.minDevices = k.min;
    t.maxDevices = k.max;
    EXPECT_EQ(initialGiftDevices(t), k.expected);
  }
  // The same tariff as in the fixture, but with a default of 0 and a minimum of 2, so the screen
  // has to start at 2. Its pricing plans last 90 and 180 days, which leaves the usual 30-day
  // choice without a match.
  auto family = FakePlans::periodTariff(1, "Standard");
  family["default_devices"] = 0;
  family["min_devices"] = 2;
  family["pricing_plans"] = nlohmann::json::array({FakePlans::periodPlan(12, 90, 399), FakePlans::periodPlan(13, 180, 749)});
  plans.setTariffs(nlohmann::json::array({family}));
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().selectedTariff.has_value(); }));
  EXPECT_EQ(screen->state().devicesCount, 2);
  EXPECT_EQ(screen->state().selectedPlan->id, 12) << "no 30-day plan: the first";
}

TEST_F(GiftPurchaseTest, OnlyTrialPlansAreUnavailable) {
  auto trial = FakePlans::periodTariff(1, "Trial");
  trial["is_trial"] = true;
  plans.setTariffs(nlohmann::json::array({trial}));
  open();
  EXPECT_EQ(screen->form().plans(), GiftPurchaseForm::Plans::unavailable);
  // Gives a late preselection the chance to run before its absence is checked.
  test::pumpPending();
  EXPECT_FALSE(screen->state().selectedTariff);
  auto* text = dynamic_cast<PaletteLabel*>(screen->form().status());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->plainText(), "Plans are temporarily unavailable");
  // Passes when the button is hidden or has no action; a visible button that can be pressed fails.
  EXPECT_FALSE(screen->payButton().get_visible() && screen->payButton().hasAction());
  window.shoot("gift-purchase-unavailable");
}

TEST_F(GiftPurchaseTest, SendsTheChoiceTrimmedAndTheReadyViewCopiesTheLink) {
  open();
  ASSERT_TRUE(quoted(1));
  ASSERT_TRUE(click(screen->form().recipient().entry()));
  ASSERT_TRUE(test::typeText(screen->form().recipient().entry(), "  Anna  "));
  // A message of nothing but spaces counts as none: it must be missing from the request and from
  // the preview.
  screen->form().message().setText("   ");
  ASSERT_TRUE(pay());
  ASSERT_EQ(gifts.purchases().size(), 1u);
  const auto sent = gifts.purchases().at(0);
  // Compared as raw text, which also checks the order of the fields and that no message field was
  // sent. The typed name has lost the two spaces on each side.
  EXPECT_EQ(sent.raw, R"({"tariff_id":1,"pricing_plan_id":11,"devices_count":1,"recipient_name":"Anna","use_bonus":false})");
  EXPECT_EQ(sent.idempotencyKey.size(), 32u);
  ASSERT_NE(screen->readyView(), nullptr);
  EXPECT_EQ(screen->titleLabel().plainText(), "Gift is ready");
  EXPECT_EQ(screen->readyView()->preview().recipient(), "Anna");
  EXPECT_FALSE(screen->readyView()->preview().message());
  EXPECT_EQ(screen->readyView()->preview().title(), "Standard · 1 device · 30 d");
  window.shoot("gift-ready");
  // GIFT901 is the code the fake gives to the first purchase in a test.
  const std::string link = giftLinkFor(c(), "GIFT901");
  // Sharing is expected to do just what copying does: put the link on the clipboard and show the
  // same toast.
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "share" : "copy");
    test::clearShownToast();
    // The clipboard gets other text and the old toast is cleared before each round, so the second
    // button can't pass on what the first one left behind.
    ASSERT_TRUE(test::seedXClipboard(display.name(), "else"));
    ASSERT_TRUE(click(share ? static_cast<Gtk::Widget&>(screen->readyView()->shareButton())
                            : static_cast<Gtk::Widget&>(screen->readyView()->linkField().copyButton())));
    ASSERT_TRUE(test::pumpUntil([&] { return test::shownToastText() == "Gift link copied"; }, 20s));
    EXPECT_EQ(test::readXClipboard(display.name()), link);
  }
  ASSERT_TRUE(click(screen->readyView()->doneButton()));
  EXPECT_TRUE(test::pumpUntil([&] { return closes == 1; }));
}

// The quote and the purchase differ here: the quote for a traffic plan still carries a device
// count of 1, while the purchase leaves the field out.
TEST_F(GiftPurchaseTest, ATrafficPlanSendsNoDeviceCount) {
  open();
  ASSERT_TRUE(quoted(1));
  auto cards = screen->form().picker().cards();
  ASSERT_EQ(cards.size(), 2u);
  ASSERT_TRUE(click(*cards[1]));
  // The choice has to have changed before quoted() runs, or the delay would be advanced for the
  // old plan.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().selectedTariff->id == 3; }));
  EXPECT_FALSE(screen->form().stepper().get_visible());
  ASSERT_TRUE(quoted(2));
  EXPECT_EQ(plans.quoteBodies().at(1), (nlohmann::json{{"tariff_id", 3}, {"pricing_plan_id", 31}, {"devices_count", 1}}));
  ASSERT_TRUE(pay());
  EXPECT_FALSE(gifts.purchases().at(0).body.contains("devices_count"));
}

TEST_F(GiftPurchaseTest, BonusesGoOnlyWhenTheyCompleteThePurchase) {
  // Neither sum covers the 149 ₽ alone, but together they make 200.
  setBalance(100, 100);
  open();
  ASSERT_TRUE(quoted(1));
  ASSERT_TRUE(screen->bonuses().shown());
  // The switch is still off, so the bonuses don't count yet: 149 − 100 leaves 49 ₽ to pay.
  EXPECT_TRUE(screen->isShort());
  EXPECT_EQ(screen->shortLine().plainText(), "Need 49 ₽ more");
  ASSERT_TRUE(click(screen->bonuses().row().toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().useBonus; }));
  EXPECT_FALSE(screen->isShort());
  // The balance alone covers it now: the switch stays on, the bonuses are not used.
  setBalance(1000, 100);
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->bonuses().shown(); }));
  // The state keeps what the user chose, while the value sent is worked out at the purchase. That
  // is why use_bonus goes out as false although the switch is on.
  EXPECT_TRUE(screen->state().useBonus);
  ASSERT_TRUE(pay());
  EXPECT_EQ(gifts.purchases().at(0).body["use_bonus"], false);
}

TEST_F(GiftPurchaseTest, AShortBalanceLeadsToTopUp) {
  setBalance(149);
  open();
  ASSERT_TRUE(quoted(1));
  EXPECT_FALSE(screen->isShort()) << "just equal is enough";
  EXPECT_TRUE(screen->payButton().hasAction());
  // Lowered while the screen is open, so the screen must follow the wallet without a new quote:
  // 149 − 100 = 49.
  setBalance(100);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->isShort(); }));
  EXPECT_EQ(screen->shortLine().plainText(), "Need 49 ₽ more");
  window.shoot("gift-purchase-short");
  ASSERT_TRUE(click(screen->topUpButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !pushed.empty(); }));
  EXPECT_EQ(pushed, std::vector<std::string>{"/balance"});
}

// Runs five unclear outcomes in a row on one screen, then a refusal, then a success. The order
// matters, since the key has to survive the first five and the refusal has to end it.
TEST_F(GiftPurchaseTest, AnAnswerThatMayHaveBeenLostKeepsTheKeyAndLocksTheForm) {
  open();
  ASSERT_TRUE(quoted(1));
  struct Case {
    const char* name;
    Reply reply;
  };
  // A 409 and a 200 without a gift belong here too: neither proves that nothing was bought, so a
  // new key could pay twice.
  const std::vector<Case> lost{{"held past the receive time-out", Reply::never()},
                               {"dropped connection", Reply::dropConnection()},
                               {"server error", Reply::json(503, "{}")},
                               {"conflict", Reply::json(409, R"({"detail": "in progress"})")},
                               {"no gift in the answer", Reply::json(200, "{}")}};
  for (const Case& k : lost) {
    SCOPED_TRACE(k.name);
    // The false beside the reply goes with no gift turning up in the list. The next test passes
    // true and finds one.
    gifts.answerCreateWith({{k.reply, false}});
    const std::size_t subsBefore = fx.service.countOf(test::FakeSubscriptions::kListPath);
    // Pressed again while the form is locked from the round before: the lock holds the fields so
    // that the choice can't change under the same key, but repeating the purchase stays possible.
    ASSERT_TRUE(pay());
    EXPECT_EQ(screen->form().error().plainText(), kNoAnswer);
    EXPECT_TRUE(screen->state().purchaseAmbiguous);
    EXPECT_TRUE(screen->locked());
    EXPECT_FALSE(screen->form().recipient().enabled());
    EXPECT_FALSE(screen->form().stepper().plus().hasAction());
    EXPECT_EQ(screen->readyView(), nullptr);
    // The text says the subscriptions were refreshed: they are.
    EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeSubscriptions::kListPath) > subsBefore; }, 30s));
  }
  const auto all = gifts.purchases();
  for (const auto& p : all) EXPECT_EQ(p.idempotencyKey, all.front().idempotencyKey) << "one request, repeated";
  window.shoot("gift-purchase-ambiguous");

  // A refusal unlocks and drops the key: the next press is a new request.
  gifts.answerCreateWith({{Reply::json(400, R"({"detail": "Plan not available for gifts"})"), false}});
  ASSERT_TRUE(pay());
  EXPECT_EQ(screen->form().error().plainText(), "Plan not available for gifts");
  EXPECT_FALSE(screen->locked());
  ASSERT_TRUE(pay());
  ASSERT_NE(screen->readyView(), nullptr);
  const auto sent = gifts.purchases();
  // The refused request itself still went out with the old key; the one after it is the first with
  // a new key.
  EXPECT_EQ(sent[sent.size() - 2].idempotencyKey, all.front().idempotencyKey);
  EXPECT_NE(sent.back().idempotencyKey, all.front().idempotencyKey);
}

TEST_F(GiftPurchaseTest, AGiftBoughtDespiteALostAnswerIsFoundInTheList) {
  // An older gift is in the list already, so the screen must tell the new one from it and not take
  // whatever it finds.
  gifts.addGift(FakeGifts::gift(5, "OLD", false));
  // The list was read before, as the gifts screen reads it.
  auto watch = c().listen(giftHistoryProvider, [](const auto&) {});
  // The provider now holds a list from before the purchase. The new gift isn't in it, so the
  // screen can find it only by reading the list again.
  ASSERT_TRUE(test::pumpUntil([&] { return c().read(giftHistoryProvider).hasValue(); }, 30s));
  open();
  ASSERT_TRUE(quoted(1));
  // The answer is an error, but the gift is recorded all the same, as when a gateway fails after
  // the purchase went through.
  gifts.answerCreateWith({{Reply::json(502, "{}"), true}});
  ASSERT_TRUE(pay());
  ASSERT_NE(screen->readyView(), nullptr);
  EXPECT_EQ(screen->state().result->giftCode, "GIFT901");
  EXPECT_FALSE(screen->state().purchaseAmbiguous);
  EXPECT_FALSE(screen->state().keyHolder->key) << "the key went with the request found";
}

// Closes the window while the purchase is still waiting for its answer. What follows the answer
// must therefore not depend on the screen.
TEST_F(GiftPurchaseTest, AGiftBoughtAfterTheScreenHasGoneStillRefreshesTheWalletAndTheGifts) {
  auto watch = c().listen(giftHistoryProvider, [](const auto&) {});
  ASSERT_TRUE(test::pumpUntil([&] { return c().read(giftHistoryProvider).hasValue(); }, 30s));
  test::ReplyGate gate;
  gifts.holdPurchases(gate);
  open();
  ASSERT_TRUE(quoted(1));
  ASSERT_TRUE(click(screen->payButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  EXPECT_TRUE(screen->guard().busy());
  EXPECT_FALSE(screen->payButton().hasAction());
  // Copied now, as the screen can't be asked after the window has closed.
  const auto work = screen->lastPurchase();
  const std::size_t listsBefore = gifts.listRequests();
  // Both counts are taken while the answer is held, so a later increase comes after the purchase
  // was answered.
  const std::size_t meBefore = fx.service.countOf(test::FakeService::kMePath);
  window.close();
  // Keeps TearDown from asking the destroyed screen for its purchase.
  screen = nullptr;
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return gifts.listRequests() > listsBefore; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeService::kMePath) > meBefore; }, 30s));
}

TEST_F(GiftPurchaseTest, TheMessageTakesLineBreaksGrowsToThreeLinesAndStopsAt128) {
  open();
  ASSERT_TRUE(quoted(1));
  Gtk::TextView& view = screen->form().message().field().view();
  const auto height = [&] {
    // The new text changes the height only at the next layout, so pending events are handled
    // before it is read.
    test::pumpPending();
    return screen->form().message().field().get_allocated_height();
  };
  const int oneLine = height();
  ASSERT_TRUE(click(view));
  // Return in the field is a line break, as the service keeps it.
  ASSERT_TRUE(test::typeText(view, "Dear Anna,"));
  ASSERT_TRUE(test::pressKeys(view, "Return"));
  ASSERT_TRUE(test::typeText(view, "happy birthday"));
  const int twoLines = height();
  EXPECT_EQ(screen->form().message().text(), "Dear Anna,\nhappy birthday");
  EXPECT_GT(twoLines, oneLine);
  ASSERT_TRUE(test::pressKeys(view, "Return"));
  ASSERT_TRUE(test::typeText(view, "three"));
  const int threeLines = height();
  EXPECT_GT(threeLines, twoLines);
  for (const char* line : {"four", "five"}) {
    ASSERT_TRUE(test::pressKeys(view, "Return"));
    ASSERT_TRUE(test::typeText(view, line));
  }
  // A fourth line would add what the third did: the field stops short of that and scrolls.
  EXPECT_LT(height(), threeLines + (threeLines - twoLines)) << "no taller than three lines";
  // A paste past the limit keeps its first 128 units (here 127 and no half of the last pair).
  screen->form().message().setText("");
  // The emoji takes two UTF-16 units, which would be units 128 and 129. The limit falls between
  // them, so the character is dropped whole, along with the tail, and 127 units remain.
  view.get_buffer()->insert_at_cursor(std::string(127, 'x') + "\xF0\x9F\x8E\x81" + "tail");
  EXPECT_EQ(screen->form().message().text(), std::string(127, 'x'));
  screen->form().message().setText("Dear Anna,\nhappy birthday  ");
  ASSERT_TRUE(pay());
  ASSERT_EQ(gifts.purchases().size(), 1u);
  // Searched in the raw body, where the line break is written as a backslash and an n. The two
  // trailing spaces are gone, but the break inside the message stays.
  EXPECT_NE(gifts.purchases().at(0).raw.find(R"("message":"Dear Anna,\nhappy birthday")"), std::string::npos)
      << gifts.purchases().at(0).raw;
}

TEST_F(GiftPurchaseTest, EveryLook) {
  setBalance(1000, 250);
  // The rounds share one fixture and its fakes; each opens a new screen on a new clock.
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(look.dark, look.russian);
    // The fake's list of quotes grows across the rounds, so the expected total is one more than so
    // far.
    ASSERT_TRUE(quoted(plans.quoteBodies().size() + 1));
    window.shoot(fmt::format("gift-purchase-{}", look.name));
    // Text that looks like markup must appear as typed in the preview, neither read as tags nor
    // shown escaped.
    screen->form().recipient().controller()->set_text("Anna <i>K</i>");
    screen->form().message().setText("Happy birthday! & more");
    ASSERT_TRUE(pay());
    ASSERT_NE(screen->readyView(), nullptr);
    EXPECT_EQ(screen->readyView()->preview().recipient(), "Anna <i>K</i>");
    EXPECT_EQ(screen->readyView()->preview().message(), "«Happy birthday! & more»");
    window.shoot(fmt::format("gift-ready-{}", look.name));
    window.close();
    screen = nullptr;  // went with its window
    clock.reset();
  }
}

}  // namespace
}  // namespace qv
