#pragma once
// The account's free trial on the fake service, over the subscriptions area's list:
//   GET  "/api/web-subscriptions/trial/status"  the status set (eligible, days, devices), or the
//                                                next answer given (held, failed, …)
//   POST "/api/web-subscriptions/trial"          by default grants it: a trial subscription is
//                                                added to the list and the account is no longer
//                                                eligible; or the next answer given
//
//   test::FakeTrial trial(service, subscriptions);
//   trial.setStatus(nlohmann::json{{"eligible", true}, {"days", 3}, {"devices", 2}});
//   trial.answerActivationWith({Reply::json(200, R"({"success":false,"message":""})")});
//   EXPECT_EQ(trial.activations(), 1u);

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"

namespace qv::test {

class FakeTrial {
 public:
  static constexpr std::string_view kStatusPath = "/api/web-subscriptions/trial/status";
  static constexpr std::string_view kActivatePath = "/api/web-subscriptions/trial";
  // The id the granted trial subscription gets.
  static constexpr std::int64_t kTrialId = 901;

  FakeTrial(FakeService& service, FakeSubscriptions& subscriptions);

  // The status answered from now on (eligible without days or devices at first).
  void setStatus(nlohmann::json status);
  // The next status requests take these answers, one each.
  void answerStatusWith(std::vector<Reply> replies);
  // The next activations take these answers, one each, granting nothing.
  void answerActivationWith(std::vector<Reply> replies);

  std::size_t statusReads() const;
  std::size_t activations() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
