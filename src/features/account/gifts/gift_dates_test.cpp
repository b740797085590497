/*
 * Pins the text formatGiftDate gives in English and Russian while a UTC zone guard is in place.
 */
#include "features/account/gifts/gift_dates.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/utc_zone.h"

namespace qv {
namespace {

using namespace std::chrono;

// Noon by default, so a date keeps its day under small zone shifts.
sys_seconds at(int y, unsigned m, unsigned d, int hour = 12) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hour};
}

TEST(GiftDate, WritesDayShortMonthAndYearInTheInterfaceLanguage) {
  // Has to stand for the whole test: 23:00 UTC on 31 December is already 1 January one hour
  // further east.
  test::UtcZone utc;
  struct Case {
    sys_seconds time;
    const char* locale;
    const char* expected;
  };
  const std::vector<Case> cases{
      {at(2026, 3, 5), "en", "5 Mar 2026"},
      {at(2026, 12, 28), "en", "28 Dec 2026"},
      // The year is written within the current year too.
      {at(2026, 12, 31, 23), "en", "31 Dec 2026"},
      {at(2026, 3, 5), "ru", "5 мар. 2026"},
      {at(2025, 1, 17), "ru", "17 янв. 2025"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expected);
    EXPECT_EQ(formatGiftDate(k.time, k.locale), k.expected);
  }
}

}  // namespace
}  // namespace qv
