/*
 * Checks how time points split into UTC fields, using fixed microsecond counts on both sides of
 * the epoch. Only UTC is asked for, so the results do not depend on the time zone of the machine.
 */
#include "platform/text/civil_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace qv::text {
namespace {

using namespace std::chrono;

TEST(CivilTime, UtcFieldsAndAForwardFractionAlsoBefore1970) {
  struct Case {
    std::int64_t micros;
    CivilTime expected;
  };
  const Case cases[] = {
      {1741356309042517, {2025, 3, 7, 14, 5, 9, 42517}},
      {0, {1970, 1, 1, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59, 999999}},
      {-1500000, {1969, 12, 31, 23, 59, 58, 500000}},
      {951782400000000, {2000, 2, 29, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto t = civilTimeOf(system_clock::time_point(microseconds(c.micros)), TimeZone::utc);
    ASSERT_TRUE(t) << c.micros;
    // CivilTime has no operator==, so its fields are compared as arrays.
    EXPECT_EQ((std::array{t->year, t->month, t->day, t->hour, t->minute, t->second, t->microsecond}),
              (std::array{c.expected.year, c.expected.month, c.expected.day, c.expected.hour, c.expected.minute,
                          c.expected.second, c.expected.microsecond}))
        << c.micros;
  }
  // 42517 microseconds divide down to 42 milliseconds; the rest is cut off, not rounded.
  EXPECT_EQ(civilTimeOf(system_clock::time_point(microseconds(1741356309042517)), TimeZone::utc)->millisecond(), 42);
}

}  // namespace
}  // namespace qv::text
