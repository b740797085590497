/*
 * Checks the texts for moments given in milliseconds: ordinary dates in two languages, moments far
 * outside the clock's range, and the dash for what cannot be dated. The zone is fixed to UTC so
 * that the expected hours hold on every machine. One test compares the results with the shell's
 * own date functions, so a change of pattern on one side alone fails here.
 */
#include "shell/l10n/service_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/async/test_clock.h"
#include "shell/l10n/formatters.h"

namespace qv {
namespace {

using namespace std::chrono;
using async::WallTime;

class ServiceTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

WallTime utcAt(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm);
}

// Passes only moments the clock itself can hold; later ones are written as plain numbers in the
// tables.
std::int64_t msOf(WallTime time) { return duration_cast<milliseconds>(time.time_since_epoch()).count(); }

TEST_F(ServiceTimeTest, DatesAndTimesInBothLanguages) {
  const auto now = utcAt(2026, 3, 10, 12);
  struct Case {
    std::int64_t ms;
    const char* locale;
    std::string date;
    std::string dateTime;
  };
  const Case cases[] = {
      {msOf(utcAt(2026, 1, 7, 9, 5)), "en", "7 January", "7 January, 09:05"},
      {msOf(utcAt(2026, 1, 7, 9, 5)), "ru", "7 января", "7 января, 09:05"},
      {msOf(utcAt(2025, 12, 31, 23, 59)), "en", "31 December 2025", "31 December 2025, 23:59"},
      {msOf(utcAt(2027, 3, 5, 0, 0)), "ru", "5 марта 2027", "5 марта 2027, 00:00"},
      // One millisecond before the epoch is still the last minute of 1969.
      {-1, "en", "31 December 1969", "31 December 1969, 23:59"},
      // Past the clock's nanosecond range, still a date.
      {32'503'680'000'000, "en", "1 January 3000", "1 January 3000, 00:00"},
      {253'402'300'740'000, "ru", "31 декабря 9999", "31 декабря 9999, 23:59"},
      // The edges themselves are dates.
      {kServiceTimeLimitMs, "en", "13 September 275760", "13 September 275760, 00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serviceDateText(c.ms, c.locale, now), c.date) << c.ms;
    EXPECT_EQ(serviceDateTimeText(c.ms, c.locale, now), c.dateTime) << c.ms;
  }
}

TEST_F(ServiceTimeTest, MomentsBeyondAnyDateReadAsADash) {
  const auto now = utcAt(2026, 3, 10, 12);
  // The values just past each limit show that the range ends exactly there. The smallest integer
  // has no positive counterpart, so a check built on an absolute value would overflow on it.
  const std::int64_t undatable[] = {
      9'000'000'000'000'000,
      -9'000'000'000'000'000,
      kServiceTimeLimitMs + 1,
      -kServiceTimeLimitMs - 1,
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
  };
  for (const auto ms : undatable) {
    EXPECT_FALSE(isDatableServiceTime(ms)) << ms;
    EXPECT_EQ(serviceDateText(ms, "en", now), "—") << ms;
    EXPECT_EQ(serviceDateTimeText(ms, "ru", now), "—") << ms;
  }
  EXPECT_TRUE(isDatableServiceTime(-kServiceTimeLimitMs));
  // Only the absence of the dash is checked, because the text of so early a year is not pinned.
  EXPECT_NE(serviceDateText(-kServiceTimeLimitMs, "en", now), "—");
}

TEST_F(ServiceTimeTest, AgreesWithTheShellsDateTexts) {
  const auto now = utcAt(2026, 3, 10, 12);
  const auto moment = utcAt(2026, 8, 14, 16, 40);
  const auto seconds = duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
  // The two sides take different units, milliseconds and seconds, for the same moment and must
  // still give identical text.
  EXPECT_EQ(serviceDateTimeText(msOf(moment), "ru", now), dateTimeText(seconds, "ru", now));
  EXPECT_EQ(serviceDateText(msOf(moment), "en", now), dateText(moment, "en", now));
}

TEST_F(ServiceTimeTest, TheYearIsComparedWithTheCurrentClock) {
  async::TestClock clock(utcAt(2026, 6, 1));
  const auto ms = msOf(utcAt(2026, 2, 1));
  EXPECT_EQ(serviceDateText(ms, "en"), "1 February");
  // The moment stays the same while the clock moves on to 2 June 2027, so only the comparison of
  // years can add "2026".
  clock.advance(hours(24 * 366));
  EXPECT_EQ(serviceDateText(ms, "en"), "1 February 2026");
}

}  // namespace
}  // namespace qv
