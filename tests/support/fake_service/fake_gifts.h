#pragma once
// The gift endpoints on the fake service:
//   POST "/api/gifts/"          buys a gift: recorded with its body and "X-Idempotency-Key",
//                               added at the head of the list with the code "GIFT<id>" and the
//                               price set for its family, unless answers were put first
//   GET  "/api/gifts/"          {"gifts": …} with "total", "activated_count" and "total_spent",
//                               or without them (setTotals(false)), or a given answer
//   POST "/api/gifts/activate"  a listed code's answer, a code's own answer, or a 404 with
//                               "Gift not found"; the codes received are recorded
//
//   test::FakeGifts gifts(service);
//   gifts.addGift(FakeGifts::gift(7, "AB12", false));
//   gifts.answerCreateWith({{Reply::never(), /*applied=*/true}});   // bought, answer lost
//   EXPECT_EQ(gifts.purchases().at(0).idempotencyKey.size(), 32u);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeGifts {
 public:
  static constexpr std::string_view kGiftsPath = "/api/gifts/";
  static constexpr std::string_view kActivatePath = "/api/gifts/activate";
  static constexpr std::string_view kNotFoundDetail = "Gift not found";

  struct CreateAnswer {
    Reply reply;
    bool applied = false;  // the gift is bought all the same (an answer lost after the service acted)
  };
  struct Purchase {
    nlohmann::json body;
    std::string raw;  // the body as sent, its members in their order
    std::string idempotencyKey;
  };

  explicit FakeGifts(FakeService& service);

  // A full gift record of a time plan "Standard", 2 devices, 30 days, paid 149.
  static nlohmann::json gift(std::int64_t id, std::string code, bool activated,
                             std::string createdAt = "2026-03-05T10:00:00Z");

  void addGift(nlohmann::json gift);
  // The amount a bought gift of that family records as paid (149 unless set).
  void setPrice(std::int64_t tariffId, double price);
  // Whether the list carries "total", "activated_count" and "total_spent".
  void setTotals(bool withTotals);
  // The list answers this from now on; none goes back to the data.
  void answerList(std::optional<Reply> reply);
  void answerCreateWith(std::vector<CreateAnswer> answers);
  // The code gets this answer from now on.
  void answerActivation(std::string code, Reply reply);
  void holdActivations(const ReplyGate& gate);
  // Purchase answers wait for the gate (the gift is bought when the request arrives).
  void holdPurchases(const ReplyGate& gate);

  std::vector<Purchase> purchases() const;
  std::vector<std::string> codesActivated() const;
  std::size_t listRequests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
