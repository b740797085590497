#pragma once
// How the screens write money, byte counts, dates, relative times and location names, the
// same way everywhere, in English and in Russian.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/clock.h"
#include "shell/l10n/app_l.h"

namespace qv {

// The process-wide UI language flag, set by the root from the locale in effect; true until
// then.
bool uiIsEnglish();
void setUiIsEnglish(bool english);
void resetUiIsEnglishForTests();

struct MoneyParts {
  std::string decimals;  // the separator and two digits: ".50" or ",50"
  std::string integer;   // signed (U+2212) and grouped by three with U+00A0
  bool operator==(const MoneyParts&) const = default;
};

MoneyParts splitMoney(double amount);
std::string formatMoney(double amount);
// Without the decimal part when it is "00".
std::string formatMoneyShort(double amount);
// formatMoney and " ₽".
std::string formatRubles(double amount);
// Two decimals, ".00" dropped; no grouping, always ".".
std::string trimZeroCents(double amount);
// The field's text with every "," read as "."; none unless it is a finite number.
std::optional<double> parseDecimalInput(std::string_view text);
// "1.5 KB" / "1,5 КБ" in the table's language; a value whose one-decimal text reaches 1024.0
// moves up a unit. Without a table, the interface language of the moment.
std::string formatByteSize(std::int64_t bytes, const AppL& texts);
std::string formatByteSize(std::int64_t bytes);
std::string localizeDecimalPoint(std::string_view number);
std::string localizeDecimalPoint(std::string_view number, bool english);

// "d MMMM" within the current year, else "d MMMM y", month names in the locale's language;
// now defaults to the current clock.
std::string dateText(async::WallTime date, std::string_view locale, std::optional<async::WallTime> now = std::nullopt);
std::string dateTextFromEpochSeconds(std::int64_t seconds, std::string_view locale,
                                     std::optional<async::WallTime> now = std::nullopt);
// dateTextFromEpochSeconds, ", " and the local "HH:MM".
std::string dateTimeText(std::int64_t seconds, std::string_view locale,
                         std::optional<async::WallTime> now = std::nullopt);
// The short local date and time: "d MMM" within the current year, else "d MMM y", then ", "
// and "HH:mm", month abbreviations in the locale's language ("7 Jan, 09:05").
std::string dateTimeShortText(async::WallTime time, std::string_view locale,
                              std::optional<async::WallTime> now = std::nullopt);

inline constexpr std::chrono::hours kRelativeTimeWindow{24 * 7};
// "just now", "5 min ago", "3h ago", "2d ago" (from the table); none at or past the window.
std::optional<std::string> relativeTimeText(const AppL& texts, async::WallTime time,
                                            async::Duration window = kRelativeTimeWindow,
                                            std::optional<async::WallTime> now = std::nullopt);

// The local midnight that starts the time's day.
async::WallTime localMidnight(async::WallTime time);
// "Today", "Yesterday" or the dateText of the day.
std::string dayGroupLabel(const AppL& texts, async::WallTime day, std::string_view locale,
                          std::optional<async::WallTime> now = std::nullopt);

template <class T>
struct DayGroup {
  async::WallTime day;
  std::vector<T> items;
  bool operator==(const DayGroup&) const = default;
};

// Consecutive items of one local day share a group; the input order is kept.
template <class T, class TimeOf>
std::vector<DayGroup<T>> groupByDay(const std::vector<T>& items, TimeOf timeOf) {
  std::vector<DayGroup<T>> groups;
  for (const auto& item : items) {
    const auto day = localMidnight(timeOf(item));
    if (groups.empty() || groups.back().day != day) groups.push_back(DayGroup<T>{day, {}});
    groups.back().items.push_back(item);
  }
  return groups;
}

struct LeadingFlag {
  std::optional<std::string> flag;  // the leading emoji run
  std::string rest;                 // the name after it, trimmed; the whole name when nothing follows
  bool operator==(const LeadingFlag&) const = default;
};
LeadingFlag splitLeadingFlag(std::string_view name);

// 1 to 512 characters, no blanks or control characters, scheme "https", a host and no user
// information.
bool isSafeHttpsUrl(std::string_view text);

}  // namespace qv
