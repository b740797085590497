#include "shell/l10n/service_time.h"

#include <chrono>
#include <ctime>

#include "platform/intl/intl.h"

namespace qv {
namespace {

// Whole seconds toward minus infinity, so that a moment before the epoch keeps its own day.
std::time_t floorSeconds(std::int64_t epochMs) {
  const std::int64_t seconds = epochMs / 1000;
  return static_cast<std::time_t>(epochMs % 1000 < 0 ? seconds - 1 : seconds);
}

// The local year through the C library: it spans the whole datable range, where the clock's
// nanosecond time points end in 2262.
long long localYear(std::time_t seconds) {
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return 0;
  return static_cast<long long>(tm.tm_year) + 1900;
}

bool inCurrentYear(std::int64_t epochMs, const std::optional<async::WallTime>& now) {
  const auto reference = now ? *now : async::currentClock().now();
  return localYear(floorSeconds(epochMs)) == localYear(std::chrono::system_clock::to_time_t(reference));
}

std::string formatted(std::int64_t epochMs, std::string_view locale, const std::optional<async::WallTime>& now,
                      bool withTime) {
  if (!isDatableServiceTime(epochMs)) return std::string(kUndatedServiceTime);
  const bool sameYear = inCurrentYear(epochMs, now);
  const std::string_view pattern = withTime ? (sameYear ? "d MMMM, HH:mm" : "d MMMM y, HH:mm")
                                            : (sameYear ? "d MMMM" : "d MMMM y");
  return intl::formatDatePattern(std::chrono::milliseconds(epochMs), pattern, locale);
}

}  // namespace

bool isDatableServiceTime(std::int64_t epochMs) {
  return epochMs >= -kServiceTimeLimitMs && epochMs <= kServiceTimeLimitMs;
}

std::string serviceDateText(std::int64_t epochMs, std::string_view locale, std::optional<async::WallTime> now) {
  return formatted(epochMs, locale, now, false);
}

std::string serviceDateTimeText(std::int64_t epochMs, std::string_view locale, std::optional<async::WallTime> now) {
  return formatted(epochMs, locale, now, true);
}

}  // namespace qv
