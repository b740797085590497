#pragma once
// The plan choice controls' and the buy-a-plan screen's texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace qv {

struct PlansTexts {
  // The family cards' fixed lines.
  std::string_view trafficDescription, periodDescription;
  // The device stepper.
  std::string_view devices, devicesSubtitle, fewerDevices, moreDevices;
  PluralForms deviceUnit;
  // The period or traffic card.
  std::string_view traffic, trafficSubtitle, period, periodSubtitle;
  std::string_view gigabytes, days;  // after the figure: " GB", " d"
  // The screen.
  std::string_view title, unavailable, basePrice, deviceSurcharge, discount, total;
  std::string_view fromBonuses, paidFromBalance, toPay, pay;
  std::string_view quoteFailed, created;
};

extern const Bilingual<PlansTexts> plansTexts;

}  // namespace qv
