// The plan families, the quotes and the purchase of a new subscription through the real
// service client against the fake service, signed in with a token pair in the real keyring:
// how each tariffs answer reads, what the provider keeps and fetches again, the exact quote
// bodies, and what a purchase sends and changes at the fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/billing/plans/tariff_rules.h"
#include "features/billing/plans/tariffs_provider.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "support/fake_service/fake_plans.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePlans;
using test::Reply;

// The order of the members matters: both fakes are built on fx.service, so fx must come first and
// be destroyed last.
class PlansApiTest : public ::testing::Test {
 protected:
  // Runs the main loop until the client's future is done, for at most 30 seconds; the requests
  // need that loop to make progress.
  std::shared_ptr<SubscriptionsApi> api() { return async::runUntil(fx.container->read(subscriptionsApiProvider.future()), 30s); }
  // Invalidates before reading, so each call makes the provider build again and ask the service,
  // whatever it held before. A failed build comes out of here as an exception.
  std::vector<Tariff> provided() {
    fx.container->invalidate(tariffsProvider);
    return async::runUntil(fx.container->read(tariffsProvider.future()), 30s);
  }
  static std::vector<std::int64_t> idsOf(const std::vector<Tariff>& tariffs) {
    std::vector<std::int64_t> ids;
    for (const auto& t : tariffs) ids.push_back(t.id);
    return ids;
  }

  test::SignedInService fx{true, {}, "qv-plans-api-"};
  test::FakeSubscriptions subscriptions{fx.service};
  FakePlans plans{fx.service, subscriptions};
};

TEST_F(PlansApiTest, TheProviderDropsRoutersKeepsTrialsAndOrderAndFetchesAgainWhenInvalidated) {
  nlohmann::json router = FakePlans::periodTariff(4, "Router");
  router["tariff_type"] = "router";
  nlohmann::json trial = FakePlans::periodTariff(5, "Trial");
  trial["is_trial"] = true;
  trial["tariff_type"] = "trial";
  // Without these two keys a family still reads: no plans and not a trial.
  nlohmann::json bare = FakePlans::periodTariff(6, "Bare");
  bare.erase("pricing_plans");
  bare.erase("is_trial");
  plans.setTariffs(nlohmann::json::array({FakePlans::trafficTariff(3, "Mobile"), router, FakePlans::periodTariff(1, "Standard"),
                                          trial, bare}));
  const std::vector<Tariff> tariffs = provided();
  // The service lists 3, 4, 1, 5, 6. Only the router, 4, is gone and the rest keep their order.
  // The trial, 5, stays, because leaving out trials is the job of offeredTariffs.
  EXPECT_EQ(idsOf(tariffs), (std::vector<std::int64_t>{3, 1, 5, 6}));
  EXPECT_TRUE(tariffs[2].isTrial);
  EXPECT_TRUE(tariffs[3].pricingPlans.empty());
  EXPECT_FALSE(tariffs[3].isTrial);
  ASSERT_EQ(tariffs[1].pricingPlans.size(), 4u);
  EXPECT_EQ(tariffs[1].pricingPlans[1].days, 90);

  // Read again without an invalidation: no new request; after one, the new list.
  const std::size_t before = plans.tariffsRequests();
  // Read directly and not through provided(), which would invalidate first and so always send a
  // request.
  async::runUntil(fx.container->read(tariffsProvider.future()), 30s);
  EXPECT_EQ(plans.tariffsRequests(), before);
  plans.setTariffs(nlohmann::json::array({router}));
  // A list of routers alone is an empty result, not an error. The call invalidates once, hence
  // exactly one more request.
  EXPECT_TRUE(provided().empty());
  EXPECT_EQ(plans.tariffsRequests(), before + 1);
}

TEST_F(PlansApiTest, AnswersWithoutAListOrWithABrokenFamilyFailWhole) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;  // a fragment of the error's text
  };
  // Sent after a good family in the cases below: one family that can't be read fails the whole
  // answer, and the good one is not returned alone.
  nlohmann::json nameless = FakePlans::periodTariff(1, "Standard");
  nameless.erase("name");
  const Case cases[] = {
      {"null", R"({"tariffs": null})", 200, "tariffs missing in response"},
      {"missing", R"({"plans": []})", 200, "tariffs missing in response"},
      {"an object", R"({"tariffs": {"id": 1}})", 200, "tariffs missing in response"},
      {"a family without a name", nlohmann::json{{"tariffs", {FakePlans::trafficTariff(3, "Mobile"), nameless}}}.dump(), 200,
       "Malformed response"},
      {"a text element", R"({"tariffs": ["standard"]})", 200, "Malformed response"},
      {"down", R"({"detail": "down"})", 503, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plans.answerTariffsWith(Reply::json(c.status, c.body));
    // An unreadable answer with status 200 must give the same exception type as a 503. Any other
    // type is not caught here and fails the test.
    try {
      provided();
      ADD_FAILURE() << "read";
    } catch (const ApiServerException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // After the failures the provider reads normally again, and an empty list counts as a valid
  // answer, unlike a missing one.
  plans.setTariffs(nlohmann::json::array());
  EXPECT_TRUE(provided().empty());
}

TEST_F(PlansApiTest, AQuoteSendsOnlyTheKeysGivenAndReadsTheService) {
  plans.setTariffs(nlohmann::json::array({FakePlans::periodTariff(3, "Standard")}));
  plans.setDiscountPercent(10);
  auto plain = api()->calculatePrice(3, 31);
  const CalculatePriceResponse first = async::runUntil(plain, 30s);
  auto withDevices = api()->calculatePrice(3, 32, 3);
  const CalculatePriceResponse second = async::runUntil(withDevices, 30s);
  auto forSubscription = api()->calculatePrice(3, 31, 2, 77);
  async::runUntil(forSubscription, 30s);

  const auto sent = fx.service.requestsTo(FakePlans::kQuotePath);
  ASSERT_EQ(sent.size(), 3u);
  // The bodies are compared as exact text, so a key that was not given must be absent, not null,
  // and the order of the keys counts too.
  EXPECT_EQ(sent[0].body, R"({"tariff_id":3,"pricing_plan_id":31})");
  EXPECT_EQ(sent[1].body, R"({"tariff_id":3,"pricing_plan_id":32,"devices_count":3})");
  EXPECT_EQ(sent[2].body, R"({"tariff_id":3,"pricing_plan_id":31,"devices_count":2,"subscription_id":77})");
  // A quote buys nothing and carries no idempotency key, unlike the purchase tested below.
  EXPECT_TRUE(sent[0].header("X-Idempotency-Key").empty());

  EXPECT_DOUBLE_EQ(first.totalPrice, 149);
  // 10 percent off 149 is 14.9, which leaves 134.1; totalPrice itself stays undiscounted.
  EXPECT_DOUBLE_EQ(quotedTotal(first), 134.1);
  // Three devices are two more than the one included, at 50 each.
  EXPECT_DOUBLE_EQ(second.deviceSurcharge, 100);
  EXPECT_EQ(second.selectedDevices, 3);
  EXPECT_EQ(second.discountPercent, 10);

  // Used up in order, one for each quote. The first is a 200 that lacks needed fields and counts
  // as the service's failure; the second, a 422, is a refusal and gives the client exception.
  plans.answerQuotesWith({Reply::json(200, R"({"device_surcharge": 0, "total_price": 5})"),
                          Reply::json(422, R"({"detail": "Bad plan"})")});
  auto unreadable = api()->calculatePrice(3, 31);
  EXPECT_THROW(async::runUntil(unreadable, 30s), ApiServerException);
  auto refused = api()->calculatePrice(3, 31);
  EXPECT_THROW(async::runUntil(refused, 30s), ApiClientException);
}

TEST_F(PlansApiTest, APurchaseSendsItsChoiceAndKeyAndTheFakeTakesTheBalance) {
  plans.setTariffs(nlohmann::json::array({FakePlans::periodTariff(3, "Standard")}));
  fx.service.setBalances(500, 0);
  auto buying = api()->createSubscription(3, 31, 2, false, "key-1");
  const CreateSubscriptionResponse bought = async::runUntil(buying, 30s);
  EXPECT_TRUE(bought.success);
  ASSERT_TRUE(bought.subscription.has_value());
  EXPECT_EQ(bought.subscription->tariffId, 3);
  EXPECT_EQ(bought.subscription->devicesCount, 2);

  const auto sent = fx.service.requestsTo(FakePlans::kCreatePath);
  // One purchase is one request; a second entry would mean it had been sent again.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"tariff_id":3,"pricing_plan_id":31,"devices_count":2,"use_bonus":false})");
  // The caller's key travels in the header only, and the body above has no trace of it.
  EXPECT_EQ(sent[0].header("X-Idempotency-Key"), "key-1");
  // The plan costs 149 and the second device 50, so 199 leaves 301 of the 500.
  EXPECT_EQ(fx.service.balances().first, 301);
  EXPECT_EQ(subscriptions.recordOf(plans.lastBoughtId())["tariff_id"], 3);

  // Short of the price: refused, nothing taken or added.
  auto refused = api()->createSubscription(3, 34, 1, false, "key-2");
  EXPECT_THROW(async::runUntil(refused, 30s), ApiClientException);
  EXPECT_EQ(fx.service.balances().first, 301);
}

}  // namespace
}  // namespace qv
