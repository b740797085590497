// The purchase routine against the fake service: a real service client over a real keyring,
// the sheet's wallet request and payment creation on the wire, on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/billing/payments/payments_api.h"
#include "features/billing/purchase/purchase_engine.h"
#include "features/billing/purchase/purchase_texts.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "service/api/api_client.h"
#include "service/api/api_request.h"
#include "service/api/fake_service_client_testing.h"
#include "service/errors/api_error.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/l10n/app_l.h"
#include "support/fake_service/fake_payments.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;
using test::Reply;

// Serves as the scripted route, the default wallet address and the filter for captured requests,
// so the three cannot drift apart. Its 7 matches the target's subscriptionId.
constexpr std::string_view kWalletPath = "/api/web-subscriptions/7/traffic";
// The English text expected after a connect time-out, which falls to the error's own wording and
// not to the unanswered-purchase texts.
const std::string kApiError = "The server took too long to respond. Check your connection and try again.";

// Plays the part of one sheet: it owns the guard, supplies the callbacks and records what they
// were told. Tests steer it through plain fields such as mounted or systemsFail, which the hooks
// read when they are called, so a change made in mid-run takes effect. Members are built in the
// order declared, so service must precede payments and clock must precede pending.
class PurchaseEngineTest : public ::testing::Test {
 protected:
  test::FakeService service;
  FakePayments payments{service};
  // Time-outs of the client run on this clock, so a test reaches them by advancing it and not by
  // waiting.
  async::TestClock clock;
  std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>(std::make_shared<KeyringSecureStorage>(), nullptr);
  std::shared_ptr<PendingPayments> pending = std::make_shared<PendingPayments>(clock);
  std::shared_ptr<ApiClient> client;
  std::shared_ptr<PaymentsApi> api;
  // Kept across the runs of a test, as a sheet keeps its guard, so a second run sees what the
  // first left behind.
  std::shared_ptr<PurchaseGuard> guard = std::make_shared<PurchaseGuard>();
  PurchaseTarget target{.purpose = PaymentPurpose::addTraffic, .subscriptionId = 7, .pricingPlanId = 12};
  // Where the wallet request goes (a path of the fake, or a full address elsewhere).
  std::string walletUrl{kWalletPath};

  // What the sheet's callbacks saw.
  std::vector<bool> busyCalls;
  // Counted apart from account refreshes, since a purchase must trigger one of each.
  int subscriptionRefreshes = 0;
  int accountRefreshes = 0;
  bool mounted = true;
  // Looked at before systemsFail, so a dismissal wins when both are set.
  bool dismissChoice = false;
  bool systemsFail = false;
  std::vector<double> choices;
  std::vector<std::string> opened;
  // None means the link was taken; a text is what the hook reports back.
  std::optional<std::string> openError;

  // The keyring is set up before the tokens are saved into it. The fake service is given the
  // virtual clock's time, and the session runs to 3600 seconds past it, so both sides agree that
  // it is still valid.
  void SetUp() override {
    test::SessionKeyring::forProcess();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    service.setNow(now);
    const auto pair = service.startSession(now + 3600);
    async::runUntil(tokens->saveTokens({pair.access, pair.refresh}), 20s);
    client = test::fakeServiceClient(service, tokens);
    api = std::make_shared<PaymentsApi>(client, pending);
    // The last scripted reply keeps answering: the first test draws three wallet successes from
    // this single entry.
    service.script("POST", std::string(kWalletPath), {Reply::json(200, R"({"message":"Traffic added"})")});
  }
  // Removes this test's tokens from the keyring, so the next test starts with its own session.
  void TearDown() override { async::runUntil(tokens->clearTokens(), 20s); }

  // The traffic sheet's wallet request: its payload is the pack, its flag the run's decision.
  DoPurchase doPurchase() {
    return [this](bool useBonus, IdempotencyKeyHolder<WalletPurchasePayload>& holder) -> async::Future<std::string> {
      // The key is drawn from the payload before anything is sent. The payload leaves out
      // use_bonus, so the key alone would not notice a changed bonus decision; the run has to
      // repeat that decision itself.
      const std::string key = idempotencyKeyFor(holder, WalletPurchasePayload{{"pricing_plan_id", 12}});
      http::JsonBody body{nlohmann::ordered_json{{"pricing_plan_id", 12}, {"use_bonus", useBonus}}};
      auto posting = client->http().post(walletUrl, std::move(body), idempotencyOptions(key));
      auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return answer.at("message").get<std::string>(); });
      // This lambda awaits nothing and hands its future on, so the holder reference is used only
      // during the call.
      return reading;
    };
  }

  // Builds new closures for each run, all bound to this fixture, so the fixture has to outlive a
  // run still in flight.
  ExternalPaymentHooks hooks() {
    ExternalPaymentHooks h;
    h.chooseTopUp = [this](double amount) -> async::Future<std::optional<PaymentSystemInfo>> {
      // Recorded before either early way out, so a dismissed or failed choice still shows the
      // amount it was asked for.
      choices.push_back(amount);
      if (dismissChoice) co_return std::nullopt;
      // A server failure would count as ambiguous if it came from a purchase request; here it
      // comes from the choice, where nothing has been sent yet.
      if (systemsFail) throw ApiServerException("Service unavailable", 503);
      auto listing = api->fetchPaymentSystems();
      std::vector<PaymentSystemInfo> systems = co_await listing;
      // Takes the first system listed, which the fake names "card"; at() throws if the list is
      // empty.
      co_return systems.at(0);
    };
    h.createPayment = [this](double amount, std::string systemId, PurchaseTarget t, std::string key) {
      // The hook and the API order their arguments differently: the key comes last here and first
      // there, and the target is split into its purpose and its ids.
      return api->createPayment(std::move(key), std::move(systemId), t.purpose, amount,
                                {t.tariffId, t.pricingPlanId, t.devicesCount, t.subscriptionId});
    };
    h.openPaymentLink = [this](std::string url) {
      opened.push_back(url);
      // The future is already complete, so opening a link adds no timer or request to the run.
      return async::makeReady(openError);
    };
    h.refreshAccount = [this] { ++accountRefreshes; };
    h.isMounted = [this] { return mounted; };
    return h;
  }

  // Hands back the future without waiting for its end, for tests that close the sheet, press again
  // or advance the clock in mid-run.
  async::Future<PurchaseOutcome> start(double price, bool useBonus, WalletBalances wallet,
                                       std::function<async::Future<bool>()> lateCheck = nullptr) {
    return runPurchase(
        guard, target, *appLEn(), [this](bool busy) { busyCalls.push_back(busy); }, [this] { ++subscriptionRefreshes; },
        doPurchase(), price, useBonus, wallet, hooks(), std::move(lateCheck));
  }
  // Drives the loop until the run ends, with 30 seconds as the limit.
  PurchaseOutcome run(double price, bool useBonus, WalletBalances wallet,
                      std::function<async::Future<bool>()> lateCheck = nullptr) {
    return async::runUntil(start(price, useBonus, wallet, std::move(lateCheck)), 30s);
  }

  std::vector<test::CapturedRequest> walletRequests() const { return service.requestsTo(kWalletPath); }
  std::vector<test::CapturedRequest> createRequests() const { return service.requestsTo(FakePayments::kCreatePath); }
  static nlohmann::json bodyOf(const test::CapturedRequest& r) { return nlohmann::json::parse(r.body); }
  // The header as it reached the service, so comparing two of them shows whether a request was
  // repeated or made anew.
  static std::string keyOf(const test::CapturedRequest& r) { return r.header("X-Idempotency-Key"); }
};

// The runs are given the English table, so expected texts are taken from the same one.
const PurchaseTexts& en() { return purchaseTexts.en; }

TEST_F(PurchaseEngineTest, TheWalletPaysWhenItCanElseAPaymentForTheShortfallToTheKopeck) {
  // Exactly one of the two optionals is set in each row, and it names the route the run must take.
  struct Case {
    const char* name;
    double price;
    WalletBalances wallet;
    bool switchOn;
    std::optional<bool> walletUseBonus;  // set: the wallet route with this flag
    std::optional<double> paymentAmount;  // set: the payment route for this amount
  };
  // With 300 to pay, 100 of balance plus 250 bonuses is enough, while without the bonuses 200 is
  // missing. A price of 149.001 rounds up to 149.01. In doubles 300.1 - 100 lands slightly above
  // 200.1, and rounding that up blindly would give 200.11. In the last row 299.5 and 0.99 add up
  // to more than 300, yet the part of a rouble in bonuses is not used, so 0.5 is asked for.
  const Case cases[] = {
      {"balance pays", 300, {300, 0}, false, false, std::nullopt},
      {"bonuses complete it", 300, {100, 250}, true, true, std::nullopt},
      {"bonuses switched off", 300, {100, 250}, false, std::nullopt, 200.0},
      {"balance alone, bonuses left", 300, {500, 250}, true, false, std::nullopt},
      {"bonuses short of the price", 300, {0, 250}, true, std::nullopt, 300.0},
      {"kopeck fraction", 149.001, {0, 0}, false, std::nullopt, 149.01},
      {"no noise", 300.1, {100, 0}, false, std::nullopt, 200.10},
      {"under a rouble of bonuses", 300, {299.5, 0.99}, true, std::nullopt, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captured requests pile up across runs, so they are cleared for the counts below to speak of
    // one row.
    service.clearRequests();
    opened.clear();
    const PurchaseOutcome outcome = run(c.price, c.switchOn, c.wallet);
    if (c.walletUseBonus) {
      EXPECT_EQ(outcome, PurchaseOutcome(PurchaseSucceeded{"Traffic added"})) << toString(outcome);
      ASSERT_EQ(walletRequests().size(), 1u);
      EXPECT_EQ(bodyOf(walletRequests()[0])["use_bonus"], *c.walletUseBonus);
      EXPECT_TRUE(createRequests().empty());
    } else {
      // The wallet must stay untouched here: one press may lead to a wallet request or a payment,
      // not both.
      EXPECT_EQ(outcome, PurchaseOutcome(PaymentOpened{std::string(en().paymentOpened)})) << toString(outcome);
      EXPECT_TRUE(walletRequests().empty());
      ASSERT_EQ(createRequests().size(), 1u);
      const auto created = createRequests()[0];
      EXPECT_DOUBLE_EQ(bodyOf(created)["amount"].get<double>(), *c.paymentAmount);
      // The page opened has to be that of the payment just created, compared by the id the fake
      // gave it.
      EXPECT_EQ(opened, std::vector<std::string>{payments.payPageUrl(payments.lastCreatedId())});
      EXPECT_TRUE(pending->freshIds().contains(payments.lastCreatedId()));
    }
    EXPECT_FALSE(guard->busy);
  }
  // Each run reports busy once as true and once as false, so eight rows make sixteen calls.
  EXPECT_EQ(busyCalls.size(), 2 * std::size(cases));
  EXPECT_EQ(busyCalls.front(), true);
  EXPECT_EQ(busyCalls.back(), false);
}

// Uses a renewal with every id of the target filled in, since the traffic target leaves some out
// and could not show their place in the body.
TEST_F(PurchaseEngineTest, APaymentCarriesItsKeysInOrderWithTheReturnPageAndTheKey) {
  target = {.purpose = PaymentPurpose::renewal, .subscriptionId = 7, .tariffId = 3, .pricingPlanId = 12, .devicesCount = 2};
  ASSERT_EQ(run(300, false, {0, 0}), PurchaseOutcome(PaymentOpened{std::string(en().paymentOpened)}));
  ASSERT_EQ(createRequests().size(), 1u);
  const auto created = createRequests()[0];
  // Compares the text of the body and not parsed JSON, so a change in the order of keys fails the
  // test; ordered_json keeps them as written here.
  EXPECT_EQ(created.body, nlohmann::ordered_json({{"amount", 300.0}, {"payment_system", "card"}, {"payment_purpose", "renewal"},
                                                  {"tariff_id", 3}, {"pricing_plan_id", 12}, {"devices_count", 2},
                                                  {"subscription_id", 7}, {"return_url", service.baseUrl() + "/payment-complete"}})
                              .dump());
  EXPECT_EQ(keyOf(created).size(), 32u);
  // Checked before the second run adds its own entry. The amount shown in the choice is the 300
  // sent in the body.
  EXPECT_EQ(choices, std::vector<double>{300.0});
  // Answered: the next payment is a new request.
  ASSERT_EQ(run(300, false, {0, 0}), PurchaseOutcome(PaymentOpened{std::string(en().paymentOpened)}));
  // The first payment was answered, which emptied the holder, so an equal request draws a
  // different key.
  EXPECT_NE(keyOf(createRequests()[1]), keyOf(created));
}

// An empty wallet leads to the payment route, where the dismissal ends the run. The key is planted
// by hand, to show that this way out does not touch the guard.
TEST_F(PurchaseEngineTest, ADismissedChoiceSendsNothingAndKeepsTheKeys) {
  dismissChoice = true;
  guard->paymentKey.key = "kept";
  EXPECT_EQ(run(300, false, {0, 0}), PurchaseOutcome(PurchaseSettled{}));
  EXPECT_TRUE(createRequests().empty());
  EXPECT_TRUE(walletRequests().empty());
  EXPECT_EQ(guard->paymentKey.key, "kept");
  EXPECT_FALSE(guard->busy);
  // Even a run that sends nothing has to lock the sheet and free it again.
  EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));
  // Both counters only grow, so a sum of zero means neither refresh was called.
  EXPECT_EQ(subscriptionRefreshes + accountRefreshes, 0);
}

// The 250 bonuses do not cover 300, so the run asks for a payment system and the list fails with a
// 503. Read as an unanswered purchase, that error would make the next press go to the wallet
// route.
TEST_F(PurchaseEngineTest, AChoiceThatCannotLoadIsNoUnansweredPurchase) {
  systemsFail = true;
  guard->paymentKey.key = "kept";
  guard->paymentAmbiguous = true;
  const PurchaseOutcome outcome = run(300, true, {0, 250});
  EXPECT_EQ(outcome, PurchaseOutcome(PurchaseFailed{"Something went wrong on our side. We're on it — please try again later."}))
      << toString(outcome);
  EXPECT_EQ(guard->pendingUseBonus, std::nullopt) << "the next press must not buy from the wallet";
  EXPECT_EQ(guard->paymentKey.key, "kept");
  // An earlier unanswered payment is still open, so failing to load the list must not clear its
  // mark or its key.
  EXPECT_TRUE(guard->paymentAmbiguous);
  EXPECT_EQ(subscriptionRefreshes + accountRefreshes, 0);

  systemsFail = false;
  // The same press again, now with a list: it reaches the payment route, which a wrongly set
  // pendingUseBonus would have blocked.
  EXPECT_EQ(run(300, true, {0, 250}), PurchaseOutcome(PaymentOpened{std::string(en().paymentOpened)}));
  EXPECT_TRUE(walletRequests().empty());
  EXPECT_EQ(createRequests().size(), 1u);
}

TEST_F(PurchaseEngineTest, AnUnansweredWalletPurchaseIsRepeatedWithItsKeyAndBonusDecision) {
  // Two replies are used in turn: a 409 that leaves the first purchase in doubt, then a success
  // for its repeat.
  service.script("POST", std::string(kWalletPath),
                 {Reply::json(409, R"({"detail":"in progress"})"), Reply::json(200, R"({"message":"Traffic added"})")});
  const PurchaseOutcome first = run(300, true, {100, 250});
  EXPECT_EQ(first, PurchaseOutcome(PurchaseFailed{std::string(en().purchaseNoAnswer)})) << toString(first);
  // The decision was true, because 100 of balance needs the bonuses to reach 300.
  EXPECT_EQ(guard->pendingUseBonus, true);
  // The lists are read again after the failure, as the purchase may have gone through.
  EXPECT_EQ(subscriptionRefreshes, 1);
  EXPECT_EQ(accountRefreshes, 1);

  // The balance dropped and the switch went off meanwhile: the same purchase goes again.
  const PurchaseOutcome second = run(300, false, {0, 0});
  EXPECT_EQ(second, PurchaseOutcome(PurchaseSucceeded{"Traffic added"})) << toString(second);
  ASSERT_EQ(walletRequests().size(), 2u);
  // An equal key is what lets the service see a repeat instead of a second purchase.
  EXPECT_EQ(keyOf(walletRequests()[1]), keyOf(walletRequests()[0]));
  // A fresh decision on an empty wallet with the switch off would have created a payment; true can
  // only come from the guard.
  EXPECT_EQ(bodyOf(walletRequests()[1])["use_bonus"], true);
  EXPECT_TRUE(createRequests().empty());
  EXPECT_EQ(guard->pendingUseBonus, std::nullopt);
  EXPECT_EQ(guard->purchaseKey.key, std::nullopt);

  // Answered: a new purchase takes a new key.
  run(300, false, {300, 0});
  // This run pays 300 from a balance of 300, and the emptied holder gives it a key of its own.
  ASSERT_EQ(walletRequests().size(), 3u);
  EXPECT_NE(keyOf(walletRequests()[2]), keyOf(walletRequests()[0]));
}

TEST_F(PurchaseEngineTest, APaymentSilentAfterConnectingIsRetriedWithItsKey) {
  // The reply that never comes is used once; after it the fake creates payments as usual, which
  // the retry relies on.
  payments.answerCreateWith({Reply::never()});
  // Started without running to its end, because the virtual clock stands still until the test
  // moves it.
  auto running = start(300, false, {0, 0});
  // Sent, and waiting for its answer: the receive time-out is the one timer due.
  ASSERT_TRUE(test::pumpUntil(
      [&] { return createRequests().size() == 1 && clock.nextTimerIn() == std::optional(async::Duration(15s)); }, 20s));
  // Exactly the 15 seconds left on the timer, so the receive time-out fires and nothing later
  // does.
  clock.advance(15s);
  const PurchaseOutcome first = async::runUntil(running, 20s);
  EXPECT_EQ(first, PurchaseOutcome(PurchaseFailed{"The payment link didn't arrive and nothing was charged. Please try again."}))
      << toString(first);
  // The request was sent, so the service may have made the payment; the mark also keeps the
  // sheet's choices locked through locksChoices.
  EXPECT_TRUE(guard->paymentAmbiguous);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(subscriptionRefreshes, 1);
  EXPECT_EQ(accountRefreshes, 1);

  const PurchaseOutcome retry = run(300, false, {0, 0});
  EXPECT_EQ(retry, PurchaseOutcome(PaymentOpened{std::string(en().paymentOpened)})) << toString(retry);
  ASSERT_EQ(createRequests().size(), 2u);
  // The system, amount and target are unchanged, so the kept holder gives the same key again.
  EXPECT_EQ(keyOf(createRequests()[1]), keyOf(createRequests()[0]));
  EXPECT_FALSE(guard->paymentAmbiguous);
  // A changed amount is another payment.
  guard->paymentKey = {};
  run(300, false, {0, 0});
  run(250, false, {0, 0});
  ASSERT_EQ(createRequests().size(), 4u);
  EXPECT_NE(keyOf(createRequests()[3]), keyOf(createRequests()[2]));
}

TEST_F(PurchaseEngineTest, ServerFailuresAreAmbiguousAndAnsweredRefusalsAreNot) {
  // The ambiguous rows share one text, while the refusal shows the service's own detail.
  struct Case {
    const char* name;
    Reply reply;
    bool ambiguous;
    std::string text;
  };
  const Case cases[] = {
      {"503", Reply::json(503, R"({"detail":"down"})"), true, std::string(en().paymentNoAnswer)},
      {"dropped", Reply::dropConnection(), true, std::string(en().paymentNoAnswer)},
      {"409", Reply::json(409, R"({"detail":"in progress"})"), true, std::string(en().paymentNoAnswer)},
      {"400", Reply::json(400, R"({"detail":"Amount is below the minimum"})"), false, "Amount is below the minimum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *guard = {};
    // A key of the route not taken, planted to show that an ambiguous failure keeps both holders
    // and a refusal empties both.
    guard->purchaseKey.key = "earlier";
    payments.answerCreateWith({c.reply});
    const PurchaseOutcome outcome = run(300, false, {0, 0});
    EXPECT_EQ(outcome, PurchaseOutcome(PurchaseFailed{c.text})) << toString(outcome);
    EXPECT_EQ(guard->paymentAmbiguous, c.ambiguous);
    // The payment key was drawn during this run, since the guard starts each row empty.
    EXPECT_EQ(guard->paymentKey.key.has_value(), c.ambiguous);
    EXPECT_EQ(guard->purchaseKey.key.has_value(), c.ambiguous);
    EXPECT_TRUE(opened.empty());
  }
}

TEST_F(PurchaseEngineTest, AConnectTimeOutResetsBothKeys) {
  // Stands in for a host where the connection is never completed, so the request cannot have
  // reached a service.
  test::UnansweredListener nowhere;
  // A full address takes the wallet request away from the fake service.
  walletUrl = "https://127.0.0.1:" + std::to_string(nowhere.port()) + std::string(kWalletPath);
  // Set to false and not left empty: it forces the wallet route and gives the definite failure a
  // memory to erase.
  guard->pendingUseBonus = false;
  guard->purchaseKey.key = "earlier";
  guard->paymentKey.key = "also earlier";
  auto running = start(300, false, {300, 0});
  // The connect time-out is due at 10 seconds, apart from the 15 of the receive time-out, so this
  // wait also proves which phase the request is in.
  ASSERT_TRUE(test::pumpUntil([&] { return clock.nextTimerIn() == std::optional(async::Duration(10s)); }, 20s));
  clock.advance(10s);
  const PurchaseOutcome outcome = async::runUntil(running, 20s);
  EXPECT_EQ(outcome, PurchaseOutcome(PurchaseFailed{kApiError})) << toString(outcome);
  // The request never got through, so neither key has anything left to repeat, not even the one of
  // the payment route.
  EXPECT_EQ(guard->purchaseKey.key, std::nullopt);
  EXPECT_EQ(guard->paymentKey.key, std::nullopt);
  EXPECT_EQ(guard->pendingUseBonus, std::nullopt);
  // Nothing can have changed at the service, so nothing is read again.
  EXPECT_EQ(subscriptionRefreshes + accountRefreshes, 0);
}

// All the answers come with status 200, so the body alone decides what happens to the link.
TEST_F(PurchaseEngineTest, TheProvidersAnswerOpensALinkOnlyWhenItMadeThePayment) {
  struct Case {
    const char* name;
    std::string answer;
    std::string text;
  };
  const std::string link = service.url("/pay/77");
  // Each row breaks the condition for opening in its own way: a refusal that carries a link, with
  // and without a message, then a payment made without a link and one with an empty link. A
  // message is shown when there is one, else the stock text.
  const Case cases[] = {
      {"refused with a link", R"({"success": false, "payment_id": 77, "payment_url": ")" + link +
                                  R"(", "amount": 300, "payment_system": "card", "message": "Card payments are paused"})",
       "Card payments are paused"},
      {"refused, no message", R"({"success": false, "payment_url": ")" + link + R"(", "amount": 300, "payment_system": "card"})",
       std::string(en().missingPaymentLink)},
      {"made, no link", R"({"success": true, "payment_id": 78, "amount": 300, "payment_system": "card"})",
       std::string(en().missingPaymentLink)},
      {"made, empty link", R"({"success": true, "payment_id": 79, "payment_url": "", "amount": 300, "payment_system": "card"})",
       std::string(en().missingPaymentLink)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    payments.answerCreateWith({Reply::json(200, c.answer)});
    const PurchaseOutcome outcome = run(300, false, {0, 0});
    EXPECT_EQ(outcome, PurchaseOutcome(PurchaseFailed{c.text})) << toString(outcome);
    EXPECT_TRUE(opened.empty());
    // An answer arrived, even if an unwelcome one, so no payment is left in doubt.
    EXPECT_FALSE(guard->paymentAmbiguous);
  }
  // Only a payment the service made is waited for.
  EXPECT_EQ(pending->freshIds(), (std::set<std::int64_t>{78, 79}));

  // Here the fake makes a real payment and the opening fails instead; the hook's text must reach
  // the outcome unchanged.
  openError = "The payment provider returned a link the app won't open. Choose another payment method or contact support.";
  EXPECT_EQ(run(300, false, {0, 0}), PurchaseOutcome(PurchaseFailed{*openError}));
  // One opening in the whole test: the four rows above must not have called the hook.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PurchaseEngineTest, ASheetClosedMidRunShowsAndRefreshesNothing) {
  // Holds the reply back until it is opened, which keeps the first run in flight for the second
  // press and the closing.
  test::ReplyGate gate;
  service.script("POST", std::string(kWalletPath), {Reply::gated(gate, Reply::json(200, R"({"message":"Traffic added"})"))});
  auto running = start(300, false, {300, 0});
  // Waits until the request has reached the service, so the sheet closes after sending and not
  // before.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 20s));
  // A second press while the first is in flight is refused without a request.
  EXPECT_EQ(async::runUntil(start(300, false, {300, 0}), 5s), PurchaseOutcome(PurchaseSettled{}));
  mounted = false;
  gate.open();
  EXPECT_EQ(async::runUntil(running, 20s), PurchaseOutcome(PurchaseSettled{}));
  // Still one request after two presses: the second came back settled without calling the sheet's
  // request.
  EXPECT_EQ(walletRequests().size(), 1u);
  EXPECT_EQ(subscriptionRefreshes + accountRefreshes, 0);
  // The single true belongs to the first run. The refused press reports nothing, and a closed
  // sheet is no longer told that the run ended.
  EXPECT_EQ(busyCalls, std::vector<bool>{true});
  // The guard is freed all the same, for it is shared and not part of the closed sheet.
  EXPECT_FALSE(guard->busy);

  // Closed while an unanswered request is refreshed: the guard remembers, nothing is shown.
  mounted = true;
  service.script("POST", std::string(kWalletPath), {Reply::json(503, R"({"detail":"down"})")});
  busyCalls.clear();
  auto failing = start(300, false, {300, 0});
  mounted = false;
  EXPECT_EQ(async::runUntil(failing, 20s), PurchaseOutcome(PurchaseSettled{}));
  // An optional holding false, not an empty one: the unanswered purchase went without bonuses and
  // has to be repeated that way.
  EXPECT_EQ(guard->pendingUseBonus, false);
  // The mounted check stands before the refreshes, so a closed sheet triggers none even after an
  // ambiguous failure.
  EXPECT_EQ(subscriptionRefreshes + accountRefreshes, 0);
}

TEST_F(PurchaseEngineTest, ALateCheckTurnsAnUnansweredPlanPurchaseIntoASuccess) {
  // This 503 answers both runs below, so each ends in doubt and reaches its late check.
  service.script("POST", std::string(kWalletPath), {Reply::json(503, R"({"detail":"down"})")});
  int checks = 0;
  const PurchaseOutcome late = run(300, false, {300, 0}, [&] {
    ++checks;
    // The check finds the purchase, which turns the failure into a success with a text of its own.
    return async::makeReady(true);
  });
  EXPECT_EQ(late, PurchaseOutcome(PurchaseSucceeded{std::string(en().lateSuccess)})) << toString(late);
  EXPECT_EQ(checks, 1);
  // A confirmed purchase must not be repeated, so both the decision and the key are gone.
  EXPECT_EQ(guard->pendingUseBonus, std::nullopt);
  EXPECT_EQ(guard->purchaseKey.key, std::nullopt);

  // A check that fails counts as nothing found.
  const PurchaseOutcome unconfirmed = run(300, false, {300, 0}, [] {
    // Fails with a plain runtime_error, to show that a late check may throw something other than
    // an ApiException without breaking the run.
    return async::makeFailed<bool>(std::make_exception_ptr(std::runtime_error("list unreadable")));
  });
  EXPECT_EQ(unconfirmed, PurchaseOutcome(PurchaseFailed{std::string(en().purchaseNoAnswer)})) << toString(unconfirmed);
  // Unconfirmed, so the purchase stays in doubt and the next press repeats it without bonuses.
  EXPECT_EQ(guard->pendingUseBonus, false);
}

// The run catches ApiException alone around the request, so a logic_error leaves through its
// future. It says nothing about the earlier purchase, whose decision and key must survive.
TEST_F(PurchaseEngineTest, AFailureOfAnotherKindPassesThroughAndKeepsTheGuardsMemory) {
  guard->pendingUseBonus = true;
  guard->purchaseKey.key = "unanswered";
  auto failing = runPurchase(
      guard, target, *appLEn(), [this](bool busy) { busyCalls.push_back(busy); }, [] {},
      [](bool, IdempotencyKeyHolder<WalletPurchasePayload>&) -> async::Future<std::string> {
        // The lambda is no coroutine, so this is thrown by the call itself, before there is a
        // future to await.
        throw std::logic_error("sheet state lost");
      },
      300, false, {300, 0}, hooks());
  EXPECT_THROW(async::runUntil(failing, 5s), std::logic_error);
  EXPECT_FALSE(guard->busy);
  // The destructor of the run's release object reports the end even when an exception unwinds the
  // run.
  EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(guard->pendingUseBonus, true);
  EXPECT_EQ(guard->purchaseKey.key, "unanswered");
}

// Needs no service or clock, since the functions depend on the error alone.
TEST(PurchaseErrors, AmbiguityByKindAndStatus) {
  struct Case {
    const char* name;
    std::shared_ptr<ApiException> error;
    bool ambiguous;
  };
  // Among client errors 409 stands apart from 400 and 429, and a time-out after connecting stands
  // apart from one while connecting. The server row has no status, because its kind is enough.
  const Case cases[] = {
      {"409", std::make_shared<ApiClientException>("busy", 409), true},
      {"400", std::make_shared<ApiClientException>("bad", 400), false},
      {"429", std::make_shared<ApiClientException>("slow down", 429), false},
      {"server", std::make_shared<ApiServerException>("Empty response"), true},
      {"timeout", std::make_shared<ApiNetworkException>("late", ApiErrorKind::timeout), true},
      {"no connection", std::make_shared<ApiNetworkException>("gone", ApiErrorKind::noConnection), true},
      {"connect timeout", std::make_shared<ApiNetworkException>("never", ApiErrorKind::connectTimeout), false},
      {"unauthorized", std::make_shared<ApiUnauthorizedException>("expired"), false},
      {"not implemented", std::make_shared<ApiNotImplementedException>("no"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAmbiguousPurchaseError(*c.error), c.ambiguous);
    // The Russian table is used here, which shows that the texts follow the table passed in.
    const std::string wallet = purchaseFailureText(*appLRu(), *c.error);
    const std::string external = purchaseFailureText(*appLRu(), *c.error, true);
    if (c.ambiguous) {
      EXPECT_EQ(wallet, purchaseTexts.ru.purchaseNoAnswer);
      EXPECT_EQ(external, purchaseTexts.ru.paymentNoAnswer);
    } else {
      EXPECT_EQ(wallet, apiErrorMessage(*appLRu(), *c.error));
      // Without ambiguity the external flag makes no difference, as both calls fall back to the
      // error's own text.
      EXPECT_EQ(external, wallet);
    }
  }
  // An exception of another type fails the cast to ApiException and is never taken for a lost
  // answer.
  EXPECT_FALSE(isAmbiguousPurchaseError(std::runtime_error("not from the service")));
  EXPECT_EQ(idempotencyOptions("k1").headers.get("X-Idempotency-Key"), "k1");
  // No key means no header at all, not a header with an empty value.
  EXPECT_TRUE(idempotencyOptions(std::nullopt).headers.empty());
}

}  // namespace
}  // namespace qv
