/*
 * Sends a renewal paid from the wallet and turns a refused answer into an exception. The caller
 * awaits the answer first and passes its message on when it reports no success.
 */
#include "features/billing/renewal/renew_requests.h"

#include "features/billing/purchase/purchase_engine.h"
#include "service/api/api_request.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"

namespace qv {

async::Future<RenewSubscriptionResponse> renewRequest(SubscriptionsApi& api, std::int64_t subscriptionId,
                                                      std::int64_t pricingPlanId,
                                                      std::optional<std::int64_t> devicesCount, std::int64_t tariffId,
                                                      bool useBonus, std::optional<std::string> idempotencyKey) {
  // The ordered JSON type writes keys as they were inserted, so the order of these statements is
  // the order in the body. A missing device count leaves its key out instead of sending null.
  nlohmann::ordered_json body{{"subscription_id", subscriptionId}, {"pricing_plan_id", pricingPlanId}};
  if (devicesCount) body["devices_count"] = *devicesCount;
  body["tariff_id"] = tariffId;
  body["use_bonus"] = useBonus;
  // The subscription id goes into the path as well as the body: id 7 posts to "7/renew".
  auto posting = api.http().post(SubscriptionsApi::pathOf(std::to_string(subscriptionId) + "/renew"),
                                 http::JsonBody{std::move(body)}, idempotencyOptions(idempotencyKey));
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) {
    return RenewSubscriptionResponse::fromJson(answer);
  });
  co_return co_await reading;
}

void throwRefusal(const std::string& message, const AppL& texts) {
  // A client refusal: not one whose outcome is unknown, so the key is not kept for a repeat.
  throw ApiClientException(message.empty() ? texts.errorGeneric() : message, 200);
}

}  // namespace qv
