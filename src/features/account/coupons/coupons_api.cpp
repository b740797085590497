/*
 * Posts a promo code through the service client and reads the answer as an ApplyCouponResponse. It
 * also provides the API object built on the current client, and a discount count that starts at 0.
 */
#include "features/account/coupons/coupons_api.h"

#include <nlohmann/json.hpp>

#include "service/api/api_request.h"

namespace qv {

// The code goes out as given, with no trimming or change of case.
async::Future<ApplyCouponResponse> CouponsApi::applyCoupon(std::string code) {
  nlohmann::json body{{"code", std::move(code)}};
  auto posting = client_->http().post(std::string(kApplyCouponPath), http::JsonBody{std::move(body)});
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return ApplyCouponResponse::fromJson(answer); });
  co_return co_await reading;
}

async::Future<std::shared_ptr<CouponsApi>> CouponsApiNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<CouponsApi>(client);
}

const state::AsyncNotifierProvider<CouponsApiNotifier> couponsApiProvider =
    state::asyncNotifierProvider<CouponsApiNotifier>();

const state::NotifierProvider<state::StateController<int>> couponDiscountEpochProvider =
    state::stateProvider([](state::Ref&) { return 0; });

}  // namespace qv
