#pragma once
// The add-traffic sheet's texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct TrafficTexts {
  std::string_view title, noPacks, choosePlan, gigabytes, perGigabyte;  // " GB", " ₽/GB"
  std::string_view newLimitPrefix, newLimitSuffix;                       // "New limit: " N " GB"
  std::string_view addedPrefix, addedSuffix, added;  // "Traffic added. New limit: " N " GB"; "Traffic added"
  std::string_view buyWithBonuses, addFor, topUp;
  std::string_view basePrice, discount, total;
};

extern const Bilingual<TrafficTexts> trafficTexts;

const TrafficTexts& trafficTextsOf(const Gtk::Widget& widget);

}  // namespace qv
