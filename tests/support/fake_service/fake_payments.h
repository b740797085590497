#pragma once
// The payments area of the fake service. The history, over a list the test sets: pages by
// "limit" and "offset" with the total; answers can be replaced for a number of requests (a
// failure, a body that cannot be read, a late answer) before the list answers again. Payment
// creation: each request is captured as it came (its body text keeps the key order, and its
// "X-Idempotency-Key"), and answered with a new payment id and a link to a payment page of
// the fake, unless the test put other answers first ("success": false, no link, 409, 503, a
// dropped connection, silence). The payment systems, as the test lists them.
//
//   test::FakePayments payments(service);
//   payments.setPayments(nlohmann::json::array({test::FakePayments::payment(7, "success")}));
//   payments.failNext(test::Reply::json(500, R"({"detail":"down"})"));
//   payments.answerCreateWith({test::Reply::json(409, R"({"detail":"busy"})")});
//   payments.markPaid(payments.lastCreatedId());              // the history shows it paid

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakePayments {
 public:
  static constexpr std::string_view kHistoryPath = "/api/web-payments/history";
  static constexpr std::string_view kCreatePath = "/api/web-payments/create";
  static constexpr std::string_view kSystemsPath = "/api/web-payments/systems";
  static constexpr std::string_view kPayPagePrefix = "/pay/";

  explicit FakePayments(FakeService& service);

  // One history entry as the service writes it.
  static nlohmann::json payment(std::int64_t id, const std::string& status, double amount = 300,
                                const std::string& purpose = "balance");

  void setPayments(nlohmann::json payments);
  // The next `count` history requests get `reply` instead.
  void failNext(Reply reply, std::size_t count = 1);
  void clearFailures();

  // The next creation requests get these answers, one each, before payments are made again.
  void answerCreateWith(std::vector<Reply> replies);
  // The id the last made payment got (0 before any); ids start at 9001.
  std::int64_t lastCreatedId() const;
  // The link a made payment's answer carries.
  std::string payPageUrl(std::int64_t id) const;
  // Puts the payment at the head of the history, paid.
  void markPaid(std::int64_t id, double amount = 300);
  // One system as the service lists it (named "Bank card" for "card", else by its id unless named).
  static nlohmann::json system(const std::string& id, double minAmount = 10, double maxAmount = 100000,
                               double commission = 0, const std::string& name = "");
  // One history entry of any kind: a debit ("debit") or credit, paid with `system`, made at
  // `createdAt` (an ISO 8601 text with its offset).
  static nlohmann::json entry(std::int64_t id, const std::string& purpose, const std::string& transactionType,
                              double amount, const std::string& system, const std::string& createdAt);
  // The next `count` systems requests get `reply` instead.
  void failSystemsNext(Reply reply, std::size_t count = 1);
  // The systems list answers with these (one "card" system until set).
  void setSystems(nlohmann::json systems);

  struct State;

 private:
  FakeService* service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
