#pragma once
// Redeeming a promo code with the service, and the count of discount codes applied in this
// run that the plan and renewal prices are quoted again on.
//
//   auto api = co_await container.read(couponsApiProvider.future());
//   auto answer = co_await api->applyCoupon("SPRING");    // ApiException on any failure

#include <memory>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/account/gift_records.h"

namespace qv {

inline constexpr std::string_view kApplyCouponPath = "/api/web-coupons/apply";

class CouponsApi {
 public:
  explicit CouponsApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  // POSTs {"code": code}; an answer without "success" or "message" (or of the wrong type) is
  // unreadable, an empty one the server error "Empty response".
  async::Future<ApplyCouponResponse> applyCoupon(std::string code);

 private:
  std::shared_ptr<ApiClient> client_;
};

class CouponsApiNotifier : public state::AsyncNotifier<std::shared_ptr<CouponsApi>> {
 public:
  async::Future<std::shared_ptr<CouponsApi>> build() override;
};
// Rebuilt with the service client.
extern const state::AsyncNotifierProvider<CouponsApiNotifier> couponsApiProvider;

// One more for every discount code applied; never reset, not even by a sign-out. Only the
// promo-code field raises it (incrementCounter).
extern const state::NotifierProvider<state::StateController<int>> couponDiscountEpochProvider;

}  // namespace qv
