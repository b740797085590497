/*
 * Checks the titles that giftTitle makes in English and Russian. Each case lays a JSON patch over
 * a bare gift record and reads it through GiftInfo::fromJson, so the parsing of those fields is
 * tested along with the title.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/account/gifts/gifts_api.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

GiftInfo gift(nlohmann::json patch) {
  nlohmann::json record{{"id", 1}, {"gift_code", "C"}, {"activated", false}, {"created_at", "2026-03-05T10:00:00Z"}};
  // An empty patch leaves the bare record, which has no tariff name, devices or duration and so is
  // titled just "Gift".
  record.merge_patch(patch);
  return GiftInfo::fromJson(record);
}

TEST(GiftTitle, NamesTheFamilyWithWhatIsKnownOfIt) {
  struct Case {
    nlohmann::json patch;
    const char* en;
    const char* ru;
  };
  // The counts are picked for the Russian plural forms: 1 and 21 share one form, 2 and 3 another,
  // and 5 takes the third. English treats 21 as a plural.
  const std::vector<Case> cases{
      {{{"tariff_name", "Standard"}, {"devices_count", 3}, {"duration", 30}}, "Standard · 3 devices · 30 d",
       "Standard · 3 устройства · 30 дн"},
      {{{"tariff_name", "Standard"}, {"devices_count", 1}, {"duration", 90}}, "Standard · 1 device · 90 d",
       "Standard · 1 устройство · 90 дн"},
      {{{"tariff_name", "Family"}, {"devices_count", 5}}, "Family · 5 devices", "Family · 5 устройств"},
      {{{"tariff_name", "Family"}, {"devices_count", 21}}, "Family · 21 devices", "Family · 21 устройство"},
      {{{"tariff_name", "Traffic"}, {"tariff_type", "traffic_based"}, {"traffic_limit_gb", 50}, {"devices_count", 1},
        {"duration", 30}},
       "Traffic · 50 GB", "Traffic · 50 ГБ"},
      // A traffic gift without its limit falls back to the devices and days.
      {{{"tariff_name", "Traffic"}, {"tariff_type", "traffic_based"}, {"devices_count", 2}, {"duration", 30}},
       "Traffic · 2 devices · 30 d", "Traffic · 2 устройства · 30 дн"},
      {{{"devices_count", 0}, {"duration", 30}}, "Gift · 30 d", "Подарок · 30 дн"},
      {nlohmann::json::object(), "Gift", "Подарок"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(giftTitle(gift(c.patch), *appLEn()), c.en);
    EXPECT_EQ(giftTitle(gift(c.patch), *appLRu()), c.ru);
  }
}

}  // namespace
}  // namespace qv
