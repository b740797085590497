#pragma once
// What the selling screens tell apart on a plan family and a quote: its kind, the amount a
// buyer pays, the plan preselected with it, the discount a longer period carries, and which
// families the buy-a-plan screen may offer to this account.
//
//   for (const Tariff& t : offeredTariffs(tariffs, hasActiveTrafficSubscription(list))) ...
//   const double price = quotedTotal(quote);

#include <optional>
#include <vector>

#include "service/models/subscriptions/subscription.h"
#include "service/models/subscriptions/subscription_answers.h"

namespace qv {

// Exactly "traffic_based": any other spelling is a period family.
bool isTrafficBasedTariff(const Tariff& tariff);
// Exactly "router": such families are never on sale here.
bool isRouterTariff(const Tariff& tariff);

// The discounted total when the service gave one, else the total.
double quotedTotal(const CalculatePriceResponse& quote);

// The family's first 30-day plan, else its first plan; none without plans.
std::optional<PricingPlan> defaultPricingPlan(const Tariff& tariff);

// The percent a period plan's length earns (90, 180, 360 days); 0 for any other length.
int periodDiscountBadge(std::optional<std::int64_t> days);

// The list's families without trials, and without traffic families when the account already
// has an active traffic subscription; reply order kept.
std::vector<Tariff> offeredTariffs(const std::vector<Tariff>& tariffs, bool activeTrafficSubscription);

// An active, traffic-based subscription is in the list.
bool hasActiveTrafficSubscription(const std::vector<Subscription>& subscriptions);

// The family preselected from an offer: its first period family, else its first; none when
// nothing is offered.
std::optional<Tariff> autoSelectedTariff(const std::vector<Tariff>& offered);

}  // namespace qv
