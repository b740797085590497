/*
 * Tests the time functions in three steps: parsing accepted and refused texts, writing texts that
 * parse back to the same point, and reading times from JSON objects. Expected points come from
 * utc, which uses chrono arithmetic alone and so does not lean on the parser or the local zone.
 * The parsing test holds a LocalZone for its whole run, so texts without a zone give the same
 * result on any machine.
 */
#include "service/models/common/api_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qv {
namespace {

using namespace std::chrono;

ApiTime utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  return time_point_cast<microseconds>(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s));
}

// A fixed local zone for the test's own process: three hours east of UTC, no summer time.
class LocalZone {
 public:
  LocalZone() {
    const char* old = std::getenv("TZ");
    // Copies the text into a string, because the pointer from getenv may no longer be valid after
    // setenv.
    if (old) previous_ = old;
    // POSIX zone texts count hours west of UTC as positive, so "UTC-3" lies three hours east. The
    // call to tzset then makes the C library take it up before mktime runs.
    setenv("TZ", "UTC-3", 1);
    tzset();
  }
  ~LocalZone() {
    // An unset variable is restored by unsetting it, since an empty TZ is not the same as none.
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(ApiTimeTest, ReadsTimesWithAZoneAnOffsetOrNone) {
  LocalZone zone;
  struct Case {
    const char* text;
    ApiTime expected;
  };
  const Case cases[] = {
      {"2026-03-01T10:00:00Z", utc(2026, 3, 1, 10)},
      {"2026-03-01T10:00:00z", utc(2026, 3, 1, 10)},
      {"2026-03-01T13:00:00+03:00", utc(2026, 3, 1, 10)},
      {"2026-03-01T13:00:00+0300", utc(2026, 3, 1, 10)},
      {"2026-03-01T13:00:00+03", utc(2026, 3, 1, 10)},
      {"2026-03-01T05:30:00-04:30", utc(2026, 3, 1, 10)},
      {"2026-03-01 10:00:00Z", utc(2026, 3, 1, 10)},
      {"2026-03-01T10:00Z", utc(2026, 3, 1, 10)},
      {"2026-03-01T10:00:00.5Z", utc(2026, 3, 1, 10) + milliseconds(500)},
      {"2026-03-01T10:00:00.123456789Z", utc(2026, 3, 1, 10) + microseconds(123456)},
      {"2026-03-01T10:00:00,25Z", utc(2026, 3, 1, 10) + milliseconds(250)},
      {"20260301T100000Z", utc(2026, 3, 1, 10)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      // Without a zone: local time (here UTC+3).
      {"2026-03-01T13:00:00", utc(2026, 3, 1, 10)},
      {"2026-03-01", utc(2026, 2, 28, 21)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseIso8601(c.text), c.expected);
  }
  // Each text breaks one step of the parser. "2026-0301" starts with a hyphen and then lacks the
  // second, "2026-03-01T" has no hour, and "1767225600" reads as year 1767 and month 22.
  for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2025-02-29",
                          "2026-03-01T24:00:00Z", "2026-03-01T10:60:00Z", "2026-03-01T10:00:00+25:00",
                          "2026-03-01T10:00:00Zjunk", "2026-03-01T", "2026-03-01T10:00:00.Z", "2026-0301",
                          "26-03-01", "2026-03-01T10:00:00 UTC", "1767225600"}) {
    EXPECT_EQ(parseIso8601(bad), std::nullopt) << bad;
  }
}

TEST(ApiTimeTest, WritesUtcThatReadsToTheSamePoint) {
  // The points cover both fraction widths: 7 milliseconds need zero padding to "007", and a single
  // microsecond needs all six digits. The last one is the epoch itself, where the count is zero.
  for (ApiTime t : {utc(2026, 3, 1, 10), utc(2026, 3, 1, 10) + milliseconds(7), utc(1999, 12, 31, 23, 59, 59) + microseconds(1),
                    utc(1970, 1, 1)}) {
    const std::string text = writeApiTime(t);
    EXPECT_EQ(parseIso8601(text), t) << text;
  }
  EXPECT_EQ(writeApiTime(utc(2026, 3, 1, 10)), "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(writeApiTime(utc(2026, 3, 1, 10) + microseconds(1500)), "2026-03-01T10:00:00.001500Z");
}

TEST(ApiTimeTest, RecordReadersRefuseWhatIsNotATime) {
  const auto obj = nlohmann::json::parse(R"({"a": "2026-03-01T10:00:00Z", "b": 5, "c": "soon", "d": null})");
  EXPECT_EQ(requireApiTime(obj, "a"), utc(2026, 3, 1, 10));
  EXPECT_THROW(requireApiTime(obj, "b"), json::JsonTypeError);
  EXPECT_THROW(requireApiTime(obj, "c"), ApiTimeFormatError);
  EXPECT_THROW(requireApiTime(obj, "d"), json::JsonMissingError);
  EXPECT_EQ(optApiTime(obj, "d"), std::nullopt);
  EXPECT_EQ(optApiTime(obj, "missing"), std::nullopt);
  // Caught through the base class, which shows that one handler for JsonReadError also covers a
  // malformed time.
  EXPECT_THROW(optApiTime(obj, "c"), json::JsonReadError);
}

}  // namespace
}  // namespace qv
