#pragma once
// The renewal's wallet purchase: POST "{id}/renew" under the purchase's idempotency key, its
// body keys in the service's order.

#include <cstdint>
#include <optional>
#include <string>

#include "features/subscriptions/api/subscriptions_api.h"
#include "platform/async/future.h"
#include "service/models/subscriptions/subscription_answers.h"

namespace qv {

class AppL;

async::Future<RenewSubscriptionResponse> renewRequest(SubscriptionsApi& api, std::int64_t subscriptionId,
                                                      std::int64_t pricingPlanId,
                                                      std::optional<std::int64_t> devicesCount, std::int64_t tariffId,
                                                      bool useBonus, std::optional<std::string> idempotencyKey);

// A wallet purchase the service answered with "success": false is its refusal, never a purchase
// made: its message (else the generic failure text) as a failure the purchase routine shows and
// after which it gives up the key.
[[noreturn]] void throwRefusal(const std::string& message, const AppL& texts);

}  // namespace qv
