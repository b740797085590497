#pragma once
// The device-limit requests of the fake service, over the subscriptions area's list:
//   POST   "{id}/devices"           {"subscription_id", "new_devices_count", "use_bonus"}: above the
//                                   record's "devices_count" a raise, paid at once from the fake's
//                                   balance (and bonuses when asked) at the family's
//                                   "device_price_per_day" for the days left, refused with 402
//                                   when the wallet is short; below it a decrease, kept as the
//                                   record's "pending_devices_count"
//   DELETE "{id}/devices/schedule"  drops the scheduled decrease
// Both answer the service's change record; refuseNext makes the next answers "success": false.
//
//   test::FakeDeviceLimits limits(service, subscriptions);
//   limits.serve(7);
//   limits.refuseNext("Limit can't be lowered now");
//   EXPECT_EQ(limits.requests().at(0).body["new_devices_count"], 5);

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"

namespace qv::test {

class FakeDeviceLimits {
 public:
  FakeDeviceLimits(FakeService& service, FakeSubscriptions& subscriptions);

  void serve(std::int64_t id);
  // The next answers are refusals with this message, one each.
  void refuseNext(std::string message, std::size_t count = 1);
  // The next answers are these replies instead, one each.
  void answerNextWith(Reply reply);

  struct Request {
    std::string method;
    nlohmann::json body;  // null for the cancellation
    std::string idempotencyKey;
  };
  std::vector<Request> requests() const;
  static std::string devicesPath(std::int64_t id);

  struct State;

 private:
  FakeService& service_;
  FakeSubscriptions& subscriptions_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
