#include "platform/intl/intl.h"

#include <unicode/brkiter.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

namespace qv::intl {
namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw IntlError(std::string(what) + " failed: " + u_errorName(status));
}

// The ICU locale id ("ru_RU") of a POSIX or BCP 47 name; the codeset and modifier go first,
// since ICU reads "@euro" as keywords.
std::string icuLocaleId(std::string_view locale) {
  std::string name(locale);
  if (const auto at = name.find_first_of(".@"); at != std::string::npos) name.erase(at);
  if (name.find('-') != std::string::npos) {
    char buffer[ULOC_FULLNAME_CAPACITY] = {};
    int32_t parsed = 0;
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(name.c_str(), buffer, sizeof buffer, &parsed, &status);
    if (U_SUCCESS(status)) name = buffer;
  }
  char canonical[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_canonicalize(name.c_str(), canonical, sizeof canonical, &status);
  if (U_FAILURE(status)) return name;
  return canonical;
}

icu::Locale localeOf(std::string_view locale) {
  // Locale::createCanonical also replaces deprecated codes (iw -> he) in current ICU.
  return icu::Locale::createCanonical(icuLocaleId(locale).c_str());
}

const icu::PluralRules& rulesFor(std::string_view locale) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<icu::PluralRules>> cache;
  const std::string key = languageOf(locale);
  std::lock_guard lock(mutex);
  auto& slot = cache[key];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(icu::PluralRules::forLocale(icu::Locale(key.c_str()), UPLURAL_TYPE_CARDINAL, status));
    check(status, "plural rules");
  }
  return *slot;
}

PluralCategory categoryFromKeyword(const icu::UnicodeString& keyword) {
  const std::string k = toUtf8(keyword);
  if (k == "zero") return PluralCategory::zero;
  if (k == "one") return PluralCategory::one;
  if (k == "two") return PluralCategory::two;
  if (k == "few") return PluralCategory::few;
  if (k == "many") return PluralCategory::many;
  return PluralCategory::other;
}

std::string format(std::chrono::system_clock::time_point time, const icu::UnicodeString& pattern,
                   const icu::Locale& locale, const std::optional<std::string>& timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(pattern, locale, status);
  check(status, "date format");
  if (timeZone) {
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone(fromUtf8(*timeZone)));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  icu::UnicodeString out;
  formatter.format(static_cast<UDate>(ms), out);
  return toUtf8(out);
}

}  // namespace

std::string toString(PluralCategory category) {
  switch (category) {
    case PluralCategory::zero: return "zero";
    case PluralCategory::one: return "one";
    case PluralCategory::two: return "two";
    case PluralCategory::few: return "few";
    case PluralCategory::many: return "many";
    case PluralCategory::other: return "other";
  }
  return "other";
}

PluralCategory pluralCategory(std::string_view locale, std::int64_t n) {
  const auto& rules = rulesFor(locale);
  // Exact for every count a screen shows; the double form would round past 2^53.
  if (n >= INT32_MIN && n <= INT32_MAX) return categoryFromKeyword(rules.select(static_cast<int32_t>(n)));
  const std::int64_t reduced = n % 1000000 + (n < 0 ? -1000000 : 1000000);  // same last six digits
  return categoryFromKeyword(rules.select(static_cast<int32_t>(reduced)));
}

PluralCategory pluralCategory(std::string_view locale, double n) {
  return categoryFromKeyword(rulesFor(locale).select(n));
}

std::string canonicalLocale(std::string_view locale) {
  const icu::Locale loc = localeOf(locale);
  UErrorCode status = U_ZERO_ERROR;
  const std::string tag = loc.toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || tag.empty()) return "und";
  return tag;
}

std::string languageOf(std::string_view locale) {
  if (locale.empty()) return "";
  const std::string id = icuLocaleId(locale);
  if (id == "c" || id == "C" || id == "posix" || id == "POSIX" || id.rfind("en_US_POSIX", 0) == 0) return "en";
  const icu::Locale loc = localeOf(locale);
  std::string language = loc.getLanguage();
  // Older ICU data may keep these; the registry's replacements are fixed.
  static const std::map<std::string, std::string> kDeprecated = {
      {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"mo", "ro"}, {"jw", "jv"}};
  if (const auto it = kDeprecated.find(language); it != kDeprecated.end()) language = it->second;
  return language;
}

std::string formatDatePattern(std::chrono::system_clock::time_point time, std::string_view pattern,
                              std::string_view locale, const std::optional<std::string>& timeZone) {
  return format(time, fromUtf8(pattern), localeOf(locale), timeZone);
}

std::string formatDateSkeleton(std::chrono::system_clock::time_point time, std::string_view skeleton,
                               std::string_view locale, const std::optional<std::string>& timeZone) {
  const icu::Locale loc = localeOf(locale);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(loc, status));
  check(status, "date pattern generator");
  const icu::UnicodeString pattern = generator->getBestPattern(fromUtf8(skeleton), status);
  check(status, "best date pattern");
  return format(time, pattern, loc, timeZone);
}

std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const icu::UnicodeString u = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  check(status, "grapheme iterator");
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    out.push_back(toUtf8(icu::UnicodeString(u, start, end - start)));
  }
  return out;
}

std::size_t graphemeCount(std::string_view text) { return graphemes(text).size(); }

std::string toUpper(std::string_view text, std::string_view locale) {
  icu::UnicodeString u = fromUtf8(text);
  u.toUpper(localeOf(locale));
  return toUtf8(u);
}

std::string toLower(std::string_view text, std::string_view locale) {
  icu::UnicodeString u = fromUtf8(text);
  u.toLower(localeOf(locale));
  return toUtf8(u);
}

}  // namespace qv::intl
