#pragma once
// The payment history endpoint on the fake service, over a list the test sets: pages by
// "limit" and "offset" with the total. Answers can be replaced for a number of requests (a
// failure, a body that cannot be read, a late answer) before the list answers again.
//
//   test::FakePayments payments(service);
//   payments.setPayments(nlohmann::json::array({test::FakePayments::payment(7, "success")}));
//   payments.failNext(test::Reply::json(500, R"({"detail":"down"})"));

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakePayments {
 public:
  static constexpr std::string_view kHistoryPath = "/api/web-payments/history";

  explicit FakePayments(FakeService& service);

  // One history entry as the service writes it.
  static nlohmann::json payment(std::int64_t id, const std::string& status, double amount = 300,
                                const std::string& purpose = "balance");

  void setPayments(nlohmann::json payments);
  // The next `count` history requests get `reply` instead.
  void failNext(Reply reply, std::size_t count = 1);
  void clearFailures();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
