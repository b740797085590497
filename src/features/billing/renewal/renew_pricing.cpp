/*
 * Works out a plan's price for a device count, rounding exact halves to the even neighbour.
 */
#include "features/billing/renewal/renew_pricing.h"

#include <cmath>

#include "features/billing/plans/tariff_rules.h"

namespace qv {

double roundHalfEven(double x) {
  const double r = std::round(x);  // halves away from zero
  const double fraction = x - std::trunc(x);
  if (fraction != 0.5 && fraction != -0.5) return r;
  // 3.5 gives r = 4, already even; 2.5 gives 3, which steps back towards zero to 2.
  if (std::fmod(r, 2.0) == 0.0) return r;
  return x > 0 ? r - 1 : r + 1;
}

double planPriceForDevices(std::optional<std::int64_t> count, const PricingPlan& plan, const Tariff* tariff) {
  if (tariff == nullptr || isTrafficBasedTariff(*tariff) || !count || !tariff->devicePricePerDay || !plan.days) {
    return plan.price;
  }
  const double base = static_cast<double>(plan.baseDevices.value_or(1));
  // Price 300, 2 a day, 30 days, base 1 and 3 devices: 300 + 2 * 30 * 2 = 420.
  const double x = plan.price + *tariff->devicePricePerDay * static_cast<double>(*plan.days) *
                                    (static_cast<double>(*count) - base);
  // NaN fails x > 0, so it is let through by name instead of turning into a price of 0.
  if (x > 0 || std::isnan(x)) return roundHalfEven(x);
  return 0;
}

double planPriceForDevices(std::optional<std::int64_t> count, const PricingPlan& plan,
                           const std::optional<Tariff>& tariff) {
  return planPriceForDevices(count, plan, tariff ? &*tariff : nullptr);
}

}  // namespace qv
