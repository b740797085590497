/*
 * Parses ISO 8601 texts into microsecond points in time and formats such points as UTC text.
 * parseIso8601 moves a Cursor once from left to right, checks the ranges, then either subtracts
 * the given offset or lets mktime apply the local zone. The record readers build on it:
 * requireApiTime calls optApiTime, which turns a failed parse into ApiTimeFormatError. Results for
 * texts without a zone depend on the time zone of the process.
 */
#include "service/models/common/api_time.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace qv {

namespace {

using namespace std::chrono;

// A cursor over the text, reading fixed runs of digits.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool atEnd() const { return pos >= text.size(); }
  char peek() const { return atEnd() ? '\0' : text[pos]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos;
    return true;
  }
  // Reads exactly n digits or nothing: the position moves only on success. The parser relies on
  // this for "T10Z", where the failed attempt at minutes leaves the cursor on "Z" for the zone
  // step.
  std::optional<int> digits(std::size_t n) {
    if (pos + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text[pos + i];
      // The cast matters because isdigit is undefined for negative values, which a plain char can
      // hold for bytes outside ASCII.
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
  }
};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table. The caller's range test checks the month
// first and short-circuits before getting here.
int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<ApiTime> parseIso8601(std::string_view text) {
  Cursor c{text};
  const auto year = c.digits(4);
  if (!year) return std::nullopt;
  const bool extended = c.take('-');
  const auto month = c.digits(2);
  if (!month || (extended && !c.take('-'))) return std::nullopt;
  const auto day = c.digits(2);
  if (!day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysIn(*year, *month)) return std::nullopt;

  int hour = 0, minute = 0, second = 0;
  microseconds fraction{0};
  // None means local time, which is different from an offset of zero. A text with only a date
  // keeps none and becomes local midnight.
  std::optional<minutes> offset;
  if (!c.atEnd()) {
    if (!c.take('T') && !c.take('t') && !c.take(' ')) return std::nullopt;
    const auto h = c.digits(2);
    if (!h) return std::nullopt;
    hour = *h;
    const bool colons = c.take(':');
    if (auto m = c.digits(2)) {
      minute = *m;
      const bool secondColon = c.take(':');
      // A colon before the seconds needs one before the minutes, so "T1000:00" is refused.
      if (secondColon && !colons) return std::nullopt;
      if (auto s = c.digits(2)) {
        second = *s;
        if (c.take('.') || c.take(',')) {
          std::int64_t micros = 0;
          std::size_t n = 0;
          while (std::isdigit(static_cast<unsigned char>(c.peek()))) {
            // Digits past the sixth are consumed but dropped, so the fraction is cut and not
            // rounded: ".123456789" gives 123456.
            if (n < 6) micros = micros * 10 + (c.peek() - '0');
            ++n;
            ++c.pos;
          }
          if (n == 0) return std::nullopt;
          // Scales a short fraction up to microseconds: ".5" has n = 1 and is multiplied by 10
          // five times, giving 500000.
          for (std::size_t i = n; i < 6; ++i) micros *= 10;
          fraction = microseconds(micros);
        }
      } else if (secondColon) {
        return std::nullopt;
      }
    } else if (colons) {
      return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The zone designator.
    if (c.take('Z') || c.take('z')) {
      offset = minutes(0);
    } else if (c.peek() == '+' || c.peek() == '-') {
      const int sign = c.peek() == '-' ? -1 : 1;
      ++c.pos;
      const auto oh = c.digits(2);
      if (!oh) return std::nullopt;
      int om = 0;
      if (!c.atEnd()) {
        c.take(':');
        const auto m = c.digits(2);
        if (!m) return std::nullopt;
        om = *m;
      }
      if (*oh > 23 || om > 59) return std::nullopt;
      // The sign covers hours and minutes together: "-04:30" is -270 minutes. Subtracting that
      // below moves 05:30 forward to 10:00 UTC.
      offset = minutes(sign * (*oh * 60 + om));
    }
    if (!c.atEnd()) return std::nullopt;
  }

  const sys_days date = year_month_day{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)};
  const auto wall = date + hours(hour) + minutes(minute) + seconds(second);
  if (offset) return time_point_cast<microseconds>(wall - *offset) + fraction;

  // Local time: the zone's rules for that wall-clock moment.
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime decide whether summer time applies on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
    return std::nullopt;
  }
  // Seconds, not the wall clock's nanoseconds, so years far from now do not overflow.
  return time_point_cast<microseconds>(sys_seconds(seconds(static_cast<std::int64_t>(t)))) + fraction;
}

std::string writeApiTime(ApiTime time) {
  // Rounds down, not towards zero, so a time before 1970 still gets the right day and a clock part
  // that is not negative.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> clock{time - day};
  const auto micros = clock.subseconds().count();
  std::string fraction = fmt::format("{:03}", micros / 1000);
  // 7000 microseconds stay "007", while 1500 become "001500" so that nothing is lost.
  if (micros % 1000 != 0) fraction = fmt::format("{:06}", micros);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction);
}

ApiTimeFormatError::ApiTimeFormatError(std::string field, std::string_view text)
    : json::JsonReadError("ApiTimeFormatError", std::move(field), fmt::format("not an ISO 8601 time: {}", text)) {}

std::optional<ApiTime> optApiTime(const nlohmann::json& object, std::string_view key) {
  auto text = json::optString(object, key);
  if (!text) return std::nullopt;
  auto time = parseIso8601(*text);
  if (!time) throw ApiTimeFormatError(std::string(key), *text);
  return time;
}

ApiTime requireApiTime(const nlohmann::json& object, std::string_view key) {
  auto time = optApiTime(object, key);
  // A bad text has already thrown in optApiTime, so none here means that the key is absent or
  // null.
  if (!time) throw json::JsonMissingError(std::string(key));
  return *time;
}

nlohmann::ordered_json apiTimeJson(const std::optional<ApiTime>& time) {
  if (!time) return nullptr;
  return writeApiTime(*time);
}

}  // namespace qv
