/*
 * Turns the list of families into at most two offers, and device counts into places on a track and
 * back. The functions share no state and work from their arguments and the text table.
 * trackFraction and trackValueAt are inverse to each other up to rounding to a whole step.
 */
#include "features/billing/plans/plan_choice_rules.h"

#include <algorithm>
#include <cmath>

#include "features/billing/plans/tariff_rules.h"

namespace qv {

PlanPickerOffer planPickerOffer(const std::vector<Tariff>& tariffs) {
  const auto period = std::find_if(tariffs.begin(), tariffs.end(), [](const Tariff& t) { return !isTrafficBasedTariff(t); });
  const auto traffic = std::find_if(tariffs.begin(), tariffs.end(), [](const Tariff& t) { return isTrafficBasedTariff(t); });
  // A missing kind falls back to front(), which is why the list must not be empty.
  PlanPickerOffer offer{period != tariffs.end() ? *period : tariffs.front(),
                        traffic != tariffs.end() ? *traffic : tariffs.front()};
  offer.single = offer.period.id == offer.traffic.id;
  return offer;
}

std::string planChipLabel(const PlansTexts& texts, const PricingPlan& plan, bool traffic) {
  if (traffic) return std::to_string(plan.trafficLimitGb.value_or(0)) + std::string(texts.gigabytes);
  return std::to_string(plan.days.value_or(0)) + std::string(texts.days);
}

std::string deviceUnitWord(AppLanguage language, std::int64_t devices) {
  const PlansTexts& t = plansTexts.pick(language);
  return pluralText(language == AppLanguage::ru ? "ru" : "en", devices, t.deviceUnit);
}

double trackFraction(std::int64_t min, std::int64_t max, std::int64_t value) {
  const std::int64_t span = max - min;
  if (span <= 0) return 0;
  return std::clamp(static_cast<double>(value - min) / static_cast<double>(span), 0.0, 1.0);
}

std::optional<std::int64_t> trackValueAt(double x, double width, std::int64_t min, std::int64_t max) {
  const std::int64_t span = max - min;
  const double usable = DeviceTrackGeometry::usable(width);
  // Written as !(usable > 0) so that a NaN width is refused too.
  if (span <= 0 || !(usable > 0)) return std::nullopt;
  const double t = std::clamp((x - DeviceTrackGeometry::kThumb / 2) / usable, 0.0, 1.0);
  // On a 222 px track for 1…5, x = 61 gives (61 − 11) / 200 = 0.25, one step of four, so 2.
  const auto v = min + static_cast<std::int64_t>(std::round(t * static_cast<double>(span)));
  return std::clamp(v, min, max);
}

std::int64_t trackDotCount(std::int64_t min, std::int64_t max) {
  const std::int64_t span = max - min;
  if (span <= 0 || span > DeviceTrackGeometry::kMaxDottedSteps) return 0;
  // Both ends get a dot: 1…5 spans 4 and has 5 dots.
  return span + 1;
}

}  // namespace qv
