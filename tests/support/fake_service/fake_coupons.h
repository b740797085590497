#pragma once
// The promo-code endpoint on the fake service, over codes the test lists: a credit code raises
// the balance that "me" answers with, a discount code only says so; a code can be given any
// answer instead (a refusal, "success": false, a body without "message"), and its answers can
// be held back until the test lets them go. A code nobody listed is refused with a "detail".
//
//   test::FakeCoupons coupons(service);
//   coupons.addCredit("SPRING", 100);                  // "me" then answers 100 more
//   coupons.addDiscount("SALE20", 20);
//   test::ReplyGate gate;
//   coupons.hold("SALE20", gate);                      // answered once gate.open()

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeCoupons {
 public:
  static constexpr std::string_view kApplyPath = "/api/web-coupons/apply";
  static constexpr std::string_view kUnknownCodeDetail = "Promo code not found";

  explicit FakeCoupons(FakeService& service);

  // A credit of `amount` roubles; without `typed` the answer carries no "coupon_type".
  void addCredit(std::string code, double amount, bool typed = true);
  void addDiscount(std::string code, int percent, int days = 30);
  // The code gets this answer (and changes nothing).
  void answer(std::string code, Reply reply);
  // The code's answers wait for the gate.
  void hold(std::string code, const ReplyGate& gate);
  // The "code" of every request that reached the endpoint, in order.
  std::vector<std::string> codesReceived() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
