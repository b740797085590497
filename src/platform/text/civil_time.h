#pragma once
// A moment as the calendar and the clock show it, in local time or in UTC, with the fraction
// of its second; the one place that splits a time point for display, so log lines, the log
// viewer, file names and JSON times agree (also for moments before 1970).
//
//   const auto t = text::civilTimeOf(now, text::TimeZone::local);
//   fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);

#include <chrono>
#include <optional>

namespace qv::text {

enum class TimeZone { local, utc };

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;  // 0-999999, always forwards from the second
  int millisecond() const { return microsecond / 1000; }
};

// None only when the C library cannot break the moment down (far outside its range).
std::optional<CivilTime> civilTimeOf(std::chrono::system_clock::time_point time, TimeZone zone);

}  // namespace qv::text
