/*
 * Sends the device-count requests as coroutines. Each starts its HTTP call, passes the pending
 * reply to requestJsonObject, which turns the JSON object into a ChangeDevicesResponse, and awaits
 * that result. They share no state beyond the API object they are given.
 */
#include "features/subscriptions/devices/screen/device_limit_requests.h"

#include <fmt/format.h>

#include "features/billing/purchase/purchase_engine.h"
#include "service/api/api_request.h"

namespace qv {

// The API pointer is taken by value so that the coroutine's frame keeps the object alive while the
// request is suspended.
async::Future<ChangeDevicesResponse> changeDevicesRequest(std::shared_ptr<SubscriptionsApi> api,
                                                          std::int64_t subscriptionId, std::int64_t newCount,
                                                          std::optional<std::string> idempotencyKey, bool useBonus) {
  nlohmann::ordered_json body{
      {"subscription_id", subscriptionId}, {"new_devices_count", newCount}, {"use_bonus", useBonus}};
  // The idempotency key travels in the request options and not in the body.
  auto posting = api->http().post(SubscriptionsApi::pathOf(fmt::format("{}/devices", subscriptionId)),
                                  http::JsonBody{std::move(body)}, idempotencyOptions(idempotencyKey));
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return ChangeDevicesResponse::fromJson(answer); });
  co_return co_await reading;
}

async::Future<ChangeDevicesResponse> cancelDecreaseRequest(std::shared_ptr<SubscriptionsApi> api,
                                                           std::int64_t subscriptionId) {
  auto deleting = api->http().del(SubscriptionsApi::pathOf(fmt::format("{}/devices/schedule", subscriptionId)));
  auto reading = requestJsonObject(deleting, [](const nlohmann::json& answer) { return ChangeDevicesResponse::fromJson(answer); });
  co_return co_await reading;
}

}  // namespace qv
