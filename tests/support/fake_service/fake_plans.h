#pragma once
// The plan families and the purchase of a new subscription on the fake service, over the
// subscriptions area's list:
//   GET  "/api/web-subscriptions/tariffs"          {"tariffs": the families set}, or an answer given
//   POST "/api/web-subscriptions/calculate-price"  a quote from the price rule below, unless
//                                                  answers were put first (held, failed, …)
//   POST "/api/web-subscriptions/"                 buys from the fake's balance: the price is
//                                                  taken, the subscription added to the list;
//                                                  a balance short of the price is refused (402)
// The price rule: the plan's price, plus `perDevice` for each device above the family's
// "base_devices" (1 when absent), less the discount percent set, if any.
//
//   test::FakePlans plans(service, subscriptions);
//   plans.setTariffs(nlohmann::json::array({FakePlans::periodTariff(1, "Standard"), FakePlans::trafficTariff(3, "Mobile")}));
//   plans.answerQuotesWith({Reply::gated(gate, FakePlans::quoteReply(149))});
//   plans.answerCreateWith({{Reply::json(503, "{}"), /*applied=*/true}});
//   EXPECT_EQ(plans.quoteBodies().at(0), (nlohmann::json{{"tariff_id", 1}, {"pricing_plan_id", 11}, {"devices_count", 1}}));

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"

namespace qv::test {

class FakePlans {
 public:
  static constexpr std::string_view kTariffsPath = "/api/web-subscriptions/tariffs";
  static constexpr std::string_view kQuotePath = "/api/web-subscriptions/calculate-price";
  static constexpr std::string_view kCreatePath = "/api/web-subscriptions/";

  // One answer of the creation request; `applied`: the fake buys all the same (an answer lost
  // after the service acted).
  struct CreateAnswer {
    Reply reply;
    bool applied = false;
  };

  FakePlans(FakeService& service, FakeSubscriptions& subscriptions);

  // A period family: 1…5 devices, 1 by default, plans of 30, 90, 180 and 360 days at
  // 149, 399, 749 and 1399 (ids id*10+1 …).
  static nlohmann::json periodTariff(std::int64_t id, const std::string& name);
  // A traffic family: one device, plans of 50 and 100 GB at 199 and 349 (ids id*10+1 …).
  static nlohmann::json trafficTariff(std::int64_t id, const std::string& name);
  // A plan of that many days or gigabytes.
  static nlohmann::json periodPlan(std::int64_t id, std::int64_t days, double price);
  static nlohmann::json trafficPlan(std::int64_t id, std::int64_t gigabytes, double price);
  // A quote answer with that total and no discount.
  static Reply quoteReply(double total, double base = -1, double surcharge = 0);

  // The families the list answers with: {"tariffs": families}.
  void setTariffs(nlohmann::json families);
  // The tariffs requests answer with this from now on (null, a missing key, a failure).
  void answerTariffsWith(Reply reply);
  std::size_t tariffsRequests() const;

  // The price rule's figures.
  void setPerDevice(double perDevice);
  void setDiscountPercent(int percent);
  // The next quote requests take these answers, one each, before the rule answers again.
  void answerQuotesWith(std::vector<Reply> replies);
  // The bodies of the quote requests, in order.
  std::vector<nlohmann::json> quoteBodies() const;

  // The next creation requests take these answers, one each.
  void answerCreateWith(std::vector<CreateAnswer> answers);
  // The creation requests as they came: body and "X-Idempotency-Key".
  struct Purchase {
    nlohmann::json body;
    std::string idempotencyKey;
  };
  std::vector<Purchase> purchases() const;
  // Adds the subscription that a paid payment of this creation body buys (the fake's payment
  // page, once paid).
  void completePaidPurchase(const nlohmann::json& paymentBody);
  // The id the last subscription bought got (0 before any); ids start at 501.
  std::int64_t lastBoughtId() const;

  struct State;

 private:
  FakeService& service_;
  FakeSubscriptions* subscriptions_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
