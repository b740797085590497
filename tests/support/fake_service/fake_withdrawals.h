#pragma once
// The withdrawal endpoints on the fake service: the methods the test lists, the summary, the
// history, the commission of an amount (its percentage and fixed part, from the method), and
// creating a request, which takes the amount from the bonus balance that "me" and the summary
// answer with, opens the summary's active request and heads the history. Any endpoint can be
// given answers instead, one per request, before the data answers again.
//
//   test::FakeWithdrawals withdrawals(service);
//   withdrawals.addMethod(test::FakeWithdrawals::method(1, "sbp", "СБП", "SBP", 100, 0, 0));
//   withdrawals.scriptCreate({Reply::json(400, R"({"detail": "Active request exists"})")});

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeWithdrawals {
 public:
  static constexpr std::string_view kMethodsPath = "/api/withdrawals/methods";
  static constexpr std::string_view kSummaryPath = "/api/withdrawals/summary";
  static constexpr std::string_view kHistoryPath = "/api/withdrawals/history";
  static constexpr std::string_view kCreatePath = "/api/withdrawals/";

  explicit FakeWithdrawals(FakeService& service);

  static nlohmann::json method(std::int64_t id, std::string type, std::string nameRu, std::string nameEn,
                               double minAmount, double percentage, double fixed, bool active = true);
  static nlohmann::json request(std::int64_t id, std::string status, double amount, std::string bankName = "",
                                std::string createdAt = "2026-12-01T10:00:00Z");

  void addMethod(nlohmann::json method);
  // The summary's fields merged over the default (no active request, enabled, minimum 500).
  void patchSummary(const nlohmann::json& patch);
  void addHistory(nlohmann::json request);
  void scriptMethods(std::vector<Reply> replies);
  void scriptSummary(std::vector<Reply> replies);
  void scriptHistory(std::vector<Reply> replies);
  void scriptPreview(std::vector<Reply> replies);
  void scriptCreate(std::vector<Reply> replies);

  // The "amount" query of every commission request, in order, with its method id.
  struct PreviewAsked {
    std::int64_t methodId;
    std::string amount;
  };
  std::vector<PreviewAsked> previewsAsked() const;
  // The bodies and keys of the create requests, in order.
  std::vector<nlohmann::json> createBodies() const;
  std::vector<std::string> createKeys() const;

  struct State;

 private:
  void servePreview(std::int64_t id);
  FakeService* service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
