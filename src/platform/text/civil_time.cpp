/*
 * Splits a time point into whole seconds, which the C library turns into calendar fields, and a
 * microsecond remainder that is carried beside them.
 */
#include "platform/text/civil_time.h"

#include <ctime>

namespace qv::text {

std::optional<CivilTime> civilTimeOf(std::chrono::system_clock::time_point time, TimeZone zone) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  auto seconds = static_cast<std::time_t>(micros / 1'000'000);
  auto fraction = micros % 1'000'000;
  // Before 1970 the remainder is negative: borrow a second so the fraction counts forwards.
  if (fraction < 0) {
    // For -1 microsecond the division gives second 0 and remainder -1; the borrow makes that
    // second -1 and fraction 999999, which is 23:59:59.999999.
    fraction += 1'000'000;
    --seconds;
  }
  std::tm tm{};
  const bool ok = zone == TimeZone::local ? localtime_r(&seconds, &tm) != nullptr : gmtime_r(&seconds, &tm) != nullptr;
  if (!ok) return std::nullopt;
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,  tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     static_cast<int>(fraction)};
}

}  // namespace qv::text
