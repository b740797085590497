// The gift calls through the service client against the fake service on loopback HTTPS, signed
// in with a token pair in the real keyring: what each request carries, how each answer reads,
// and which failures may hide a gift bought (a connect time-out, against a port that never
// completes a connection, does not).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/account/gifts/gifts_api.h"
#include "features/billing/purchase/purchase_engine.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "support/fake_service/fake_gifts.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeGifts;
using test::Reply;

// Each test gets a fresh signed-in service with its own fake gifts. The order of the two members
// matters: gifts is built from fx.service, so fx has to be constructed before it and is destroyed
// after it.
class GiftsApiTest : public ::testing::Test {
 protected:
  test::SignedInService fx{true, {}, "qv-gifts-api-"};
  FakeGifts gifts{fx.service};

  // Waits on the provider's future by running the main loop, for at most 30 s, so a test can use
  // the result as if the call were synchronous.
  std::shared_ptr<GiftsApi> api() { return async::runUntil(fx.container->read(giftsApiProvider.future()), 30s); }
};

// The bodies are compared as raw text rather than parsed, so the test pins the order of the
// members as well as their values. The second purchase gives none of the optional members and
// expects them to be absent, not sent as null.
TEST_F(GiftsApiTest, CreatesWithTheMembersInOrderAndTheKey) {
  const GiftInfo gift = async::runUntil(api()->createGift(1, 11, 2, std::string("Anna"), std::string("Hi"), true, "k1"), 30s);
  EXPECT_EQ(gift.giftCode, "GIFT901");
  async::runUntil(api()->createGift(3, 31, std::nullopt, std::nullopt, std::nullopt, false, "k2"), 30s);
  const auto sent = gifts.purchases();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].raw,
            R"({"tariff_id":1,"pricing_plan_id":11,"devices_count":2,"recipient_name":"Anna","message":"Hi","use_bonus":true})");
  EXPECT_EQ(sent[0].idempotencyKey, "k1");
  EXPECT_EQ(sent[1].raw, R"({"tariff_id":3,"pricing_plan_id":31,"use_bonus":false})");
  EXPECT_EQ(sent[1].idempotencyKey, "k2");
  const auto requests = fx.service.requestsTo(FakeGifts::kGiftsPath);
  EXPECT_EQ(requests.at(0).header("authorization"), "Bearer " + fx.pair.access);
}

// An answer that arrives but shows no gift leaves open whether the purchase went through. The
// caller must see it as ambiguous, even though the status was 200 or 201.
TEST_F(GiftsApiTest, ACreateAnswerWithoutAGiftIsAServerErrorThatMayHideAPurchase) {
  struct Case {
    const char* body;
    int status;
    const char* message;
  };
  // An empty body fails with a message of its own, before the search for a "gift" object. The
  // exception keeps the HTTP status as received, so the first case still says 201 although its
  // kind is server.
  for (const Case k : {Case{R"({"gift": null})", 201, "Malformed gift create response"},
                       Case{R"({"ok": true})", 200, "Malformed gift create response"}, Case{"", 200, "Empty response"}}) {
    SCOPED_TRACE(k.body);
    gifts.answerCreateWith({{Reply::json(k.status, k.body), false}});
    try {
      async::runUntil(api()->createGift(1, 11, 1, std::nullopt, std::nullopt, false, "k"), 30s);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.kind(), ApiErrorKind::server);
      EXPECT_EQ(e.message(), k.message);
      EXPECT_EQ(e.status(), k.status);
      EXPECT_TRUE(isAmbiguousPurchaseError(e));
    }
  }
}

TEST_F(GiftsApiTest, ListsOnePageAndReadsAnEmptyBodyAsNoGifts) {
  gifts.addGift(FakeGifts::gift(1, "A", true));
  gifts.addGift(FakeGifts::gift(2, "B", false));
  const GiftHistory history = async::runUntil(api()->listGifts(), 30s);
  EXPECT_EQ(history.gifts.size(), 2u);
  EXPECT_EQ(history.total, 2);
  // One of the two gifts was added as activated, while the total counts both.
  EXPECT_EQ(history.activatedCount, 1);
  EXPECT_EQ(history.totalSpent, 298.0);
  const auto requests = fx.service.requestsTo(FakeGifts::kGiftsPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].params, (std::map<std::string, std::string>{{"limit", "50"}, {"offset", "0"}}));

  // An empty body equals a default-built history. A list holding a number where a gift object
  // belongs is an error, not an entry to skip.
  gifts.answerList(Reply::json(200, ""));
  EXPECT_EQ(async::runUntil(api()->listGifts(), 30s), GiftHistory{});
  gifts.answerList(Reply::json(200, R"({"gifts": [1]})"));
  EXPECT_THROW(async::runUntil(api()->listGifts(), 30s), ApiServerException);
}

TEST_F(GiftsApiTest, ActivatesTheCodeAsSent) {
  gifts.addGift(FakeGifts::gift(1, "A B/1", false));
  const GiftActivateResult answer = async::runUntil(api()->activateGift("A B/1"), 30s);
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.subscriptionId, 77);
  const auto requests = fx.service.requestsTo(FakeGifts::kActivatePath);
  ASSERT_EQ(requests.size(), 1u);
  // The blank and the slash travel unchanged in the JSON body. Percent-encoding belongs to the
  // link alone.
  EXPECT_EQ(requests[0].body, R"({"gift_code":"A B/1"})");
  try {
    async::runUntil(api()->activateGift("NOPE"), 30s);
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.kind(), ApiErrorKind::client);
    EXPECT_EQ(e.message(), FakeGifts::kNotFoundDetail);
  }
}

TEST(GiftsApiNowhere, AConnectTimeOutIsNoPurchaseThatMayHaveHappened) {
  test::UnansweredListener nowhere;
  const std::string base = "https://127.0.0.1:" + std::to_string(nowhere.port());
  test::SignedInService fx{true, {}, "qv-gifts-nowhere-"};
  async::TestClock clock;
  ApiClient::Config config;
  config.endpoint = {base, base, {fx.service.caFile()}};
  config.tokens = std::make_shared<TokenStore>(std::make_shared<KeyringSecureStorage>(), nullptr);
  config.onRevoked = [] { return async::makeReady(); };
  config.onVanished = [] { return async::makeReady(); };
  // Built directly, not read from the provider, so that this client talks to the listener's port
  // instead of the fake service.
  GiftsApi api(ApiClient::make(std::move(config)));
  auto creating = api.createGift(1, 11, 1, std::nullopt, std::nullopt, false, "k");
  // The clock may move only once the 10 s connect timer is set. Advanced earlier, the later timer
  // would still have its full 10 s to run.
  ASSERT_TRUE(test::pumpUntil([&] { return clock.nextTimerIn() == std::optional(async::Duration(10s)); }, 20s));
  clock.advance(10s);
  try {
    async::runUntil(creating, 20s);
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.kind(), ApiErrorKind::connectTimeout);
    // Without a connection no request was sent, so nothing can have been bought and trying again
    // cannot buy twice.
    EXPECT_FALSE(isAmbiguousPurchaseError(e));
  }
}

}  // namespace
}  // namespace qv
