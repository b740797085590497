#pragma once
// The two device-count requests of an owned subscription: a new limit (a raise from the wallet
// under its idempotency key, or a decrease scheduled for the renewal) and the cancellation of a
// scheduled decrease. Every failure is an ApiException; the answer is read as it came, refusals
// ("success": false) included, for the caller to judge.

#include <cstdint>
#include <optional>
#include <string>

#include "features/subscriptions/api/subscriptions_api.h"
#include "platform/async/future.h"
#include "service/models/subscriptions/subscription_answers.h"

namespace qv {

// POST "{id}/devices" with {"subscription_id", "new_devices_count", "use_bonus"}.
async::Future<ChangeDevicesResponse> changeDevicesRequest(std::shared_ptr<SubscriptionsApi> api,
                                                          std::int64_t subscriptionId, std::int64_t newCount,
                                                          std::optional<std::string> idempotencyKey,
                                                          bool useBonus = false);
// DELETE "{id}/devices/schedule", no body.
async::Future<ChangeDevicesResponse> cancelDecreaseRequest(std::shared_ptr<SubscriptionsApi> api,
                                                           std::int64_t subscriptionId);

}  // namespace qv
