/*
 * Decides, from plain values and without any state or requests, how families and quotes are
 * treated when selling. The kind check on a family is the base: both the offer and the
 * preselection use it, so a change there moves both. Results are copies, independent of the lists
 * passed in.
 */
#include "features/billing/plans/tariff_rules.h"

#include <algorithm>

#include "features/subscriptions/state/subscription_rules.h"

namespace qv {

bool isTrafficBasedTariff(const Tariff& tariff) { return tariff.tariffType == "traffic_based"; }

bool isRouterTariff(const Tariff& tariff) { return tariff.tariffType == "router"; }

double quotedTotal(const CalculatePriceResponse& quote) { return quote.discountedTotal.value_or(quote.totalPrice); }

std::optional<PricingPlan> defaultPricingPlan(const Tariff& tariff) {
  const auto& plans = tariff.pricingPlans;
  // A plan without a length never equals 30, so a traffic family falls through to its first plan.
  const auto month = std::find_if(plans.begin(), plans.end(), [](const PricingPlan& p) { return p.days == 30; });
  if (month != plans.end()) return *month;
  if (plans.empty()) return std::nullopt;
  return plans.front();
}

int periodDiscountBadge(std::optional<std::int64_t> days) {
  if (!days) return 0;
  switch (*days) {
    case 90: return 5;
    case 180: return 10;
    case 360: return 15;
    default: return 0;
  }
}

std::vector<Tariff> offeredTariffs(const std::vector<Tariff>& tariffs, bool activeTrafficSubscription) {
  std::vector<Tariff> offered;
  for (const auto& tariff : tariffs) {
    // Trials go whatever their type; the traffic check matters only for the rest.
    if (tariff.isTrial) continue;
    if (activeTrafficSubscription && isTrafficBasedTariff(tariff)) continue;
    offered.push_back(tariff);
  }
  return offered;
}

bool hasActiveTrafficSubscription(const std::vector<Subscription>& subscriptions) {
  return std::any_of(subscriptions.begin(), subscriptions.end(),
                     [](const Subscription& s) { return s.isActive && isTrafficBasedSubscription(s); });
}

std::optional<Tariff> autoSelectedTariff(const std::vector<Tariff>& offered) {
  if (offered.empty()) return std::nullopt;
  // With 3 (traffic) before 1 (period), this finds 1.
  const auto period = std::find_if(offered.begin(), offered.end(), [](const Tariff& t) { return !isTrafficBasedTariff(t); });
  return period != offered.end() ? *period : offered.front();
}

}  // namespace qv
