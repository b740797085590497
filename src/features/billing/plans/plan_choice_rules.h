#pragma once
// What the plan choice controls show and answer, worked out without a display: the families
// the picker offers, the chip labels, the device unit word and the device track's geometry.
//
//   const PlanPickerOffer offer = planPickerOffer(tariffs);   // one card, or period and traffic
//   const double f = trackFraction(1, 5, devices);            // where the thumb stands
//   std::optional<std::int64_t> v = trackValueAt(x, width, 1, 5);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/billing/plans/plans_texts.h"
#include "service/models/subscriptions/subscription.h"

namespace qv {

// At most one family of each kind: the first period family and the first traffic family (each
// the list's first when that kind is missing). `single` when both are the same family.
struct PlanPickerOffer {
  Tariff period;
  Tariff traffic;
  bool single = false;
};
// `tariffs` is not empty.
PlanPickerOffer planPickerOffer(const std::vector<Tariff>& tariffs);

// "50 GB" for a traffic plan (0 without an amount), "30 d" for a period plan.
std::string planChipLabel(const PlansTexts& texts, const PricingPlan& plan, bool traffic);

// "device" / "devices"; in Russian by the plural rules.
std::string deviceUnitWord(AppLanguage language, std::int64_t devices);

// The device track, laid out on a width: the thumb is 22 px, the rail runs from 11 to W − 11.
struct DeviceTrackGeometry {
  static constexpr double kThumb = 22;
  static constexpr int kMaxDottedSteps = 30;
  // W − 22; the track takes no input when it is not positive.
  static double usable(double width) { return width - kThumb; }
};
// (value − min) / span clamped to 0…1; 0 when the span is not positive.
double trackFraction(std::int64_t min, std::int64_t max, std::int64_t value);
// The count a tap or drag at x asks for: the nearest step, halves away from zero, within the
// bounds. None when the track takes no input there (equal bounds, no usable length).
std::optional<std::int64_t> trackValueAt(double x, double width, std::int64_t min, std::int64_t max);
// The dots drawn: one per step for spans of 1…30, none otherwise.
std::int64_t trackDotCount(std::int64_t min, std::int64_t max);

}  // namespace qv
