#pragma once
// The local price of a period plan for a number of devices, as the service itself works it out:
// the renew sheet shows it until the service's quote arrives, and the device-limit summaries
// price a new limit with it.

#include <cstdint>
#include <optional>

#include "service/models/subscriptions/subscription.h"

namespace qv {

// To the nearest whole number, an exact half to the even neighbour (2.5 → 2, 3.5 → 4,
// −2.5 → −2); a number that is not a number stays one.
double roundHalfEven(double x);

// The plan's price with every device above the plan's base (1 unless it names one) paid per day
// of the plan, and every device below it taken off; rounded by roundHalfEven, never below 0.
// The plan's price as it is without a family, for a traffic family, without a count, or when the
// family has no per-device price or the plan no days.
double planPriceForDevices(std::optional<std::int64_t> count, const PricingPlan& plan, const Tariff* tariff);
double planPriceForDevices(std::optional<std::int64_t> count, const PricingPlan& plan,
                           const std::optional<Tariff>& tariff);

}  // namespace qv
