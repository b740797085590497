/*
 * Turns amounts, byte counts, moments and names into the text the screens show, and checks typed
 * decimals and links. Money passes through splitMoney, whose two parts the other money functions
 * put together; dates pass through localTm, which decides whether the year is shown, and then
 * through an intl pattern. The one shared state is a process-wide language flag read at call time,
 * so a finished string keeps its old separators after a language change. Functions given a table
 * or a locale follow that argument instead of the flag.
 */
#include "shell/l10n/formatters.h"

#include <fmt/format.h>
#include <glib.h>

#include <charconv>
#include <cmath>
#include <ctime>

#include "platform/intl/intl.h"
#include "platform/text/text.h"

namespace qv {

namespace {

bool& uiEnglishFlag() {
  static bool english = true;
  return english;
}

constexpr std::string_view kNoBreakSpace = "\u00A0";
constexpr std::string_view kMinusSign = "\u2212";

std::string twoDecimals(double value) {
  // NaN and infinities have no amount to show; they read as zero rather than as "nan".
  if (!std::isfinite(value)) value = 0;
  return fmt::format("{:.2f}", value);
}

// lead is the length of the first group, 1 to 3. "1234567" has 7 % 3 = 1, so separators go before
// indexes 1 and 4. The input must be bare digits, since a sign would be counted as one.
std::string groupThousands(std::string_view digits) {
  std::string out;
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // With lead 3 and i 2 the unsigned difference wraps to the largest size_t, which is divisible
    // by 3; i >= lead keeps a separator from landing there.
    if (i != 0 && (i - lead) % 3 == 0 && i >= lead) out += kNoBreakSpace;
    out += digits[i];
  }
  return out;
}

// The breakdown uses the process's time zone, so the year and midnight comparisons built on it are
// local ones.
std::tm localTm(async::WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

async::WallTime nowOr(const std::optional<async::WallTime>& now) {
  return now ? *now : async::currentClock().now();
}

}  // namespace

bool uiIsEnglish() { return uiEnglishFlag(); }
void setUiIsEnglish(bool english) { uiEnglishFlag() = english; }
void resetUiIsEnglishForTests() { uiEnglishFlag() = true; }

// The sign comes off before grouping and returns as U+2212 afterwards: -1234.56 becomes "1234.56",
// then "1", a no-break space and "234" with the minus in front, and ".56" apart.
MoneyParts splitMoney(double amount) {
  const double magnitude = std::isfinite(amount) ? std::fabs(amount) : 0.0;
  const std::string fixed = twoDecimals(magnitude);
  const auto dot = fixed.find('.');
  std::string integer = groupThousands(std::string_view(fixed).substr(0, dot));
  // The rounded text is tested as well as the amount, so -0.001, which rounds to "0.00", gets no
  // minus.
  if (amount < 0 && fixed != "0.00") integer = std::string(kMinusSign) + integer;
  return MoneyParts{(uiIsEnglish() ? "." : ",") + fixed.substr(dot + 1), std::move(integer)};
}

std::string formatMoney(double amount) {
  auto parts = splitMoney(amount);
  return parts.integer + parts.decimals;
}

std::string formatMoneyShort(double amount) {
  auto parts = splitMoney(amount);
  // substr(1) skips the separator, so the test holds for both "." and ",".
  if (parts.decimals.substr(1) == "00") return parts.integer;
  return parts.integer + parts.decimals;
}

std::string formatRubles(double amount) {
  // The suffix table is picked by the same flag that splitMoney reads, which keeps the separator
  // and the currency text in one language.
  const auto& texts = uiIsEnglish() ? *appLEn() : *appLRu();
  return formatMoney(amount) + texts.currencySuffix();
}

// A negative amount keeps the ASCII "-", which parseDecimalInput accepts; it would refuse the
// U+2212 that splitMoney writes.
std::string trimZeroCents(double amount) {
  std::string fixed = twoDecimals(amount);
  // This must come before the cut below, which would otherwise turn "-0.00" into "-0".
  if (fixed == "-0.00") fixed = "0.00";
  if (fixed.ends_with(".00")) fixed.resize(fixed.size() - 3);
  return fixed;
}

// The loop admits characters and turns a comma into a point, then from_chars converts the result:
// " -0,5 " becomes "-0.5" and gives -0.5.
std::optional<double> parseDecimalInput(std::string_view input) {
  // Only "-", digits and one separator: a general number reader would take "1e6" as a million,
  // "inf" or "0x1p4" as amounts.
  std::string normalized(text::trim(input));
  bool separator = false;
  bool digit = false;
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    char& c = normalized[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if ((c == ',' || c == '.') && !separator) {
      separator = true;
      c = '.';
    } else if (!(c == '-' && i == 0)) {
      // A second separator also ends up here, so grouped input such as "1,234.50" is refused.
      return std::nullopt;
    }
  }
  // Empty input, "-" and "," contain nothing the loop forbids and stop here.
  if (!digit) return std::nullopt;
  double value = 0;
  const char* begin = normalized.data();
  const char* end = begin + normalized.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::fixed);
  // ptr must reach the end so that no tail is silently ignored; ec catches a number too large for
  // a double.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string localizeDecimalPoint(std::string_view number) { return localizeDecimalPoint(number, uiIsEnglish()); }

std::string localizeDecimalPoint(std::string_view number, bool english) {
  std::string out(number);
  if (!english) {
    if (const auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  }
  return out;
}

std::string formatByteSize(std::int64_t bytes) { return formatByteSize(bytes, uiIsEnglish() ? *appLEn() : *appLRu()); }

// Divides until the written text, not the value, is below 1024. 1048575 bytes is 1023.999 KB,
// which would print as "1024.0", so one more division gives "1.0 MB".
std::string formatByteSize(std::int64_t bytes, const AppL& texts) {
  if (bytes < 1) return "0 " + texts.byteUnit(0);
  // The loop stops at this unit however large the value, so the biggest counts keep four digits
  // before the point.
  constexpr std::size_t lastUnit = 5;
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Captures by reference, so each call writes the current value and unit; plain bytes have no
  // decimals.
  auto written = [&] { return unit == 0 ? fmt::format("{:.0f}", value) : fmt::format("{:.1f}", value); };
  while (unit < lastUnit) {
    // Read back without the C library's locale: its decimal comma would cut "1023.9" short.
    const std::string shown = written();
    double readBack = 0;
    std::from_chars(shown.data(), shown.data() + shown.size(), readBack);
    if (readBack < 1024) break;
    value /= 1024;
    ++unit;
  }
  return localizeDecimalPoint(written(), appLanguageOf(texts) == AppLanguage::en) + " " + texts.byteUnit(unit);
}

std::string dateText(async::WallTime date, std::string_view locale, std::optional<async::WallTime> now) {
  const bool sameYear = localTm(date).tm_year == localTm(nowOr(now)).tm_year;
  return intl::formatDatePattern(date, sameYear ? "d MMMM" : "d MMMM y", locale);
}

std::string dateTextFromEpochSeconds(std::int64_t seconds, std::string_view locale,
                                     std::optional<async::WallTime> now) {
  return dateText(async::WallTime(std::chrono::seconds(seconds)), locale, now);
}

std::string dateTimeText(std::int64_t seconds, std::string_view locale, std::optional<async::WallTime> now) {
  const async::WallTime time{std::chrono::seconds(seconds)};
  const auto tm = localTm(time);
  return dateText(time, locale, now) + fmt::format(", {:02}:{:02}", tm.tm_hour, tm.tm_min);
}

std::string dateTimeShortText(async::WallTime time, std::string_view locale, std::optional<async::WallTime> now) {
  const bool sameYear = localTm(time).tm_year == localTm(nowOr(now)).tm_year;
  return intl::formatDatePattern(time, sameYear ? "d MMM, HH:mm" : "d MMM y, HH:mm", locale);
}

std::optional<std::string> relativeTimeText(const AppL& texts, async::WallTime time, async::Duration window,
                                            std::optional<async::WallTime> now) {
  using namespace std::chrono;
  // A moment in the future gives a negative age and reads as just now.
  const auto age = nowOr(now) - time;
  if (age >= window) return std::nullopt;
  if (age < seconds(60)) return texts.justNow();
  const auto wholeMinutes = duration_cast<minutes>(age).count();
  if (wholeMinutes < 60) return texts.minutesAgo(wholeMinutes);
  const auto wholeHours = duration_cast<hours>(age).count();
  // Whole units are cut, not rounded: 47 hours is 47 / 24 = 1 day.
  if (wholeHours > 23) return texts.daysAgo(wholeHours / 24);
  return texts.hoursAgo(wholeHours);
}

async::WallTime localMidnight(async::WallTime time) {
  std::tm tm = localTm(time);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // -1 makes mktime work out whether daylight saving applies at midnight; the flag copied from a
  // later hour could be wrong on the day the clocks change.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// day must be an exact local midnight, as localMidnight returns it, because it is compared for
// equality; noon today would not read as today.
std::string dayGroupLabel(const AppL& texts, async::WallTime day, std::string_view locale,
                          std::optional<async::WallTime> now) {
  const auto reference = nowOr(now);
  const auto today = localMidnight(reference);
  std::tm before = localTm(today);
  // Steps back one calendar day, not 24 hours, since a day with a clock change is longer or
  // shorter. mktime normalises day 0, so 1 March gives the last day of February.
  before.tm_mday -= 1;
  before.tm_isdst = -1;
  const auto yesterday = std::chrono::system_clock::from_time_t(std::mktime(&before));
  if (day == today) return texts.today();
  if (day == yesterday) return texts.yesterday();
  return dateText(day, locale, reference);
}

LeadingFlag splitLeadingFlag(std::string_view name) {
  if (name.empty()) return {std::nullopt, std::string(name)};
  // Joiners, variation selectors, skin tones and tag characters count too, because one visible
  // flag may span several code points and would otherwise be cut in the middle.
  auto isEmojiPart = [](char32_t c) {
    return (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x200D || c == 0xFE0F ||
           (c >= 0x1F300 && c <= 0x1F6FF) || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x1FA70 && c <= 0x1FAFF) ||
           (c >= 0x2600 && c <= 0x27BF) || (c >= 0xE0020 && c <= 0xE007F);
  };
  const auto points = text::toCodePoints(name);
  std::size_t run = 0;
  while (run < points.size() && isEmojiPart(points[run])) ++run;
  if (run == 0) return {std::nullopt, std::string(name)};
  const std::u32string_view all(points);
  std::string flag = text::fromCodePoints(all.substr(0, run));
  const std::string remainder = text::fromCodePoints(all.substr(run));
  std::string rest(text::trim(remainder));
  if (rest.empty()) rest = std::string(name);
  return {std::move(flag), std::move(rest)};
}

bool isSafeHttpsUrl(std::string_view input) {
  if (!text::isValidUtf8(input)) return false;
  const auto points = text::toCodePoints(input);
  // The limit counts code points, not bytes, which is why the UTF-8 check comes first.
  if (points.empty() || points.size() > 512) return false;
  for (char32_t c : points) {
    // This also refuses an embedded NUL, at which c_str() would end the text that g_uri_parse
    // sees.
    if (c < 0x21 || c == 0x7F) return false;
  }
  const std::string owned(input);
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* user = g_uri_get_userinfo(uri);
  // The scheme, host and user strings belong to uri, so the verdict is reached before the unref.
  // GLib gives the scheme in lower case, so "HTTPS" matches.
  const bool safe = scheme != nullptr && std::string_view(scheme) == "https" && host != nullptr && *host != '\0' &&
                    (user == nullptr || *user == '\0');
  g_uri_unref(uri);
  return safe;
}

}  // namespace qv
