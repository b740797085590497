#pragma once
// What the add-traffic sheet works out without a display: its packs, a pack's price (the quote
// once it arrived, else the pack's price less the last known discount), the limit after it, and
// the purchase's request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "features/billing/purchase/purchase_engine.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "platform/async/timer.h"
#include "service/models/subscriptions/subscription.h"
#include "service/models/subscriptions/subscription_answers.h"

namespace qv {

inline constexpr std::chrono::milliseconds kTrafficQuoteDelay{200};

struct AddTrafficSheetState {
  std::optional<PricingPlan> selectedPack;
  bool busy = false;
  bool useBonus = false;
  std::optional<std::string> errorText;
  std::shared_ptr<PurchaseGuard> guard = std::make_shared<PurchaseGuard>();
  std::map<std::int64_t, CalculatePriceResponse> quotes;
  std::optional<std::int64_t> quotingPackId;
  std::optional<std::int64_t> lastDiscountPercent;
  async::Timer quoteTimer;
};

std::vector<PricingPlan> trafficPacks(const Subscription& subscription);
// The pack preselected: the subscription's own plan, else the first; none without packs.
std::optional<PricingPlan> preselectedPack(const Subscription& subscription);
double trafficPackPrice(const AddTrafficSheetState& state, const PricingPlan& pack);
std::optional<std::int64_t> trafficLimitAfterPack(const Subscription& subscription, const PricingPlan& pack);
bool isPurchaseSheetLocked(const AddTrafficSheetState& state);
// "≈ 5 ₽/GB" for a pack of 1 GB or more.
std::optional<std::string> trafficPackSubtitle(std::string_view perGigabyte, const PricingPlan& pack, double price);

async::Future<AddTrafficResponse> addTrafficRequest(SubscriptionsApi& api, std::int64_t subscriptionId,
                                                    std::int64_t packId, bool useBonus,
                                                    std::optional<std::string> idempotencyKey);

}  // namespace qv
