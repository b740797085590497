#pragma once
// Renewing, buying traffic for and switching the auto-renewal of listed subscriptions on the
// fake service, over the subscriptions area's list:
//   POST  "/api/web-subscriptions/{id}/renew"       pays `charge` from the fake's balance (bonuses
//                                                   first for the shortfall when "use_bonus"),
//                                                   moves the record's expiry on by `days`, and
//                                                   answers {"success": true, "new_expiry_time": …};
//                                                   a short balance is refused (402)
//   POST  "/api/web-subscriptions/{id}/traffic"     pays likewise and adds `gigabytes` to the
//                                                   record's limit, answering the new limit
//   PATCH "/api/web-subscriptions/{id}/auto-renew"  sets the record's "auto_renew" to the body's
//                                                   "enabled" and answers {"auto_renew": it}
// Scripted answers (a refusal with "success": false, a 409, a dropped connection, …) go first.
//
//   test::FakeRenewals renewals(service, subscriptions);
//   renewals.serve(7, {.charge = 700, .days = 30});
//   renewals.answerRenewWith({Reply::json(200, R"({"success":false,"message":"Plan retired"})")});
//   EXPECT_EQ(renewals.renewRequests(7).at(0).body, R"({"subscription_id":7,…})");

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"

namespace qv::test {

class FakeRenewals {
 public:
  struct Terms {
    double charge = 0;               // what a renewal or a pack costs
    std::int64_t days = 30;          // what a renewal adds
    std::int64_t gigabytes = 50;     // what a pack adds
    bool answerNewLimit = true;      // the traffic answer names "new_traffic_limit_gb"
  };
  // One request as it came: its raw body (key order kept) and its idempotency key.
  struct Request {
    std::string body;
    std::string idempotencyKey;
  };

  FakeRenewals(FakeService& service, FakeSubscriptions& subscriptions);

  static std::string renewPath(std::int64_t id);
  static std::string trafficPath(std::int64_t id);
  static std::string autoRenewPath(std::int64_t id);

  // Answers the three endpoints of that listed subscription.
  void serve(std::int64_t id, Terms terms);
  // The next requests of each kind take these answers, one each, the records unchanged.
  void answerRenewWith(std::vector<Reply> replies);
  void answerTrafficWith(std::vector<Reply> replies);
  void answerAutoRenewWith(std::vector<Reply> replies);

  std::vector<Request> renewRequests(std::int64_t id) const;
  std::vector<Request> trafficRequests(std::int64_t id) const;
  std::vector<nlohmann::json> autoRenewBodies(std::int64_t id) const;

  struct State;

 private:
  FakeService& service_;
  FakeSubscriptions& subscriptions_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
