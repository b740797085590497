#pragma once
// The renew sheet's and the auto-renewal row's texts in the two interface languages.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct RenewTexts {
  PluralForms devicesCount;  // "{n} device" …
  // The sheet.
  std::string_view title, plansUnavailable, cannotRenew;
  std::string_view lowersLimitPrefix, lowersLimitSuffix;
  std::string_view trialNote, choosePlan, chooseTrafficPack, choosePeriod;
  std::string_view gigabytes, days, perMonth;  // after a figure: " GB", "days" (after a blank), " ₽/mo"
  std::string_view activeUntil;
  std::string_view renewed;
  // The button.
  std::string_view renewWithBonuses, renewFor, topUp;
  // The price card.
  std::string_view basePrice, devicesOnPlan, deviceSurcharge, discount, total, fullPriceNotice, refresh;
  // The auto-renewal row.
  std::string_view autoRenewal, autoRenewalInfoTitle, autoRenewalInfoBody, toggleAutoRenewal;
  std::string_view autoRenewalEnabled, autoRenewalDisabled, somethingWentWrong;
};

extern const Bilingual<RenewTexts> renewTexts;

// The table of the widget's language scope (English outside one).
const RenewTexts& renewTextsOf(const Gtk::Widget& widget);

// n and the word for it in the table's language: "1 device", "5 устройств".
std::string devicesCountText(const AppL& texts, std::int64_t n);

}  // namespace qv
