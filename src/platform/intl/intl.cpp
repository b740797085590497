/*
 * Answers locale questions by calling ICU through two function tables, one for the common library
 * and one for the i18n library. Text goes in as UTF-8, is converted to UTF-16 for ICU, and comes
 * back through filled(), which deals with buffer growth. Locale names are first reduced to an ICU
 * id, or to a bare language for plural rules. Failed text, plural and date calls throw IntlError,
 * while failed locale-name calls fall back to a default value. The state kept between calls is the
 * two library objects and a mutex-guarded cache of plural rules.
 */
#include "platform/intl/intl.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/intl/icu_library.h"
#include "platform/text/text.h"

namespace qv::intl {

// Built on the first call and shared by the whole process; the language guarantees that concurrent
// first calls construct it once.
IcuCommonLibrary& icuCommon() {
  static IcuCommonLibrary library(kIcuCommonLibrary);
  return library;
}

IcuI18nLibrary& icuI18n() {
  static IcuI18nLibrary library(kIcuI18nLibrary);
  return library;
}

namespace {

// Fetching the table at each use, not at program start, lets code paths that need no ICU run
// without it.
const IcuCommonFunctions& uc() { return icuCommon().functions(); }
const IcuI18nFunctions& i18n() { return icuI18n().functions(); }

// ICU warnings are negative codes and do not count as failures, so they pass here. The error name
// comes from the common library even when the i18n library reported the failure.
void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw IntlError(std::string(what) + " failed: " + uc().u_errorName(status));
}

// Runs an ICU call that writes into a buffer of the given capacity and answers the length it
// needs, again with a buffer of that length when the first was too small.
template <class Char, class Call>
std::basic_string<Char> filled(const char* what, Call call) {
  std::basic_string<Char> out(64, Char{});
  // The first pass either fits in 64 units or learns the needed length; the second uses that
  // length. A 100-unit answer overflows, the buffer grows to 101, and the result is trimmed to
  // 100.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // The extra unit leaves room for the terminating NUL that ICU writes when it can.
      out.assign(static_cast<std::size_t>(length) + 1, Char{});
      continue;
    }
    // An overflow on the second pass is an ordinary failure code and throws here. An answer that
    // fills the buffer exactly only raises a warning, which is harmless because the length is
    // known.
    check(status, what);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  throw IntlError(std::string(what) + " failed: the answer kept growing");
}

// Malformed UTF-8 and lone surrogates become U+FFFD, as ICU's own string classes do.
std::u16string fromUtf8(std::string_view s) {
  return filled<char16_t>("text conversion", [&](char16_t* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    // This call reports the length through a pointer, so the lambda hands it back as filled()
    // expects. The explicit input size means the view needs no terminating NUL.
    uc().u_strFromUTF8WithSub(out, capacity, &length, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                              status);
    return length;
  });
}

std::string toUtf8(std::u16string_view s) {
  return filled<char>("text conversion", [&](char* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    uc().u_strToUTF8WithSub(out, capacity, &length, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                            status);
    return length;
  });
}

// A locale id call into a fixed buffer (ICU's ids are short); the input itself when it fails.
template <class Call>
std::string localeCall(const std::string& input, Call call) {
  char buffer[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  call(buffer, static_cast<int32_t>(sizeof buffer), &status);
  // The not-terminated warning is no failure to ICU, but the buffer would then lack its NUL and
  // could not be read as a C string, so it takes the fallback too.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return input;
  return buffer;
}

// The ICU locale id ("ru_RU") of a POSIX or BCP 47 name, canonical (deprecated codes replaced,
// iw -> he); the codeset and modifier go first, since ICU reads "@euro" as keywords.
std::string icuLocaleId(std::string_view locale) {
  std::string name(locale);
  if (const auto at = name.find_first_of(".@"); at != std::string::npos) name.erase(at);
  // Only hyphenated names are parsed as language tags: "sr-Latn-RS" becomes "sr_Latn_RS". If
  // parsing fails, the name goes on to canonicalisation unchanged.
  if (name.find('-') != std::string::npos) {
    name = localeCall(name, [&](char* out, int32_t capacity, UErrorCode* status) {
      int32_t parsed = 0;
      uc().uloc_forLanguageTag(name.c_str(), out, capacity, &parsed, status);
    });
  }
  return localeCall(name, [&](char* out, int32_t capacity, UErrorCode* status) {
    uc().uloc_canonicalize(name.c_str(), out, capacity, status);
  });
}

// The language of the locales that need no ICU to read: the two the client speaks and the
// POSIX names. ICU's canonical form keeps "en" and "ru" as they are.
std::optional<std::string> plainLanguageOf(std::string_view locale) {
  // Lower-casing makes "EN-gb" match as well; without a codeset or modifier the whole name is
  // kept.
  const std::string name = text::toLowerAscii(locale.substr(0, locale.find_first_of(".@")));
  if (name == "c" || name == "posix") return "en";
  for (const std::string language : {"en", "ru"}) {
    // The size test comes before name[2] is read, and the separator test keeps longer language
    // codes that merely begin with "en" or "ru" from matching.
    if (name.rfind(language, 0) == 0 && (name.size() == 2 || name[2] == '_' || name[2] == '-')) return language;
  }
  return std::nullopt;
}

struct PluralRulesClose {
  void operator()(UPluralRules* rules) const { i18n().uplrules_close(rules); }
};

// The returned reference stays valid after the lock is released, because entries are never erased
// and map nodes do not move.
const UPluralRules& rulesFor(std::string_view locale) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<UPluralRules, PluralRulesClose>> cache;
  // Worked out before the lock is taken, so reading the locale name does not hold up other
  // threads. "ru_RU.UTF-8" and "ru-RU" share the entry "ru".
  const std::string key = languageOf(locale);
  std::lock_guard lock(mutex);
  auto& slot = cache[key];
  // An empty slot means the rules are not open yet. If opening fails, check throws and a slot left
  // empty is tried again on the next call.
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(i18n().uplrules_openForType(key.c_str(), UPLURAL_TYPE_CARDINAL, &status));
    check(status, "plural rules");
  }
  return *slot;
}

// ICU answers with a keyword, which is mapped to the enum; a keyword not listed here counts as
// other.
PluralCategory select(std::string_view locale, double n) {
  const UPluralRules& rules = rulesFor(locale);
  const std::string k = toUtf8(filled<char16_t>("plural category", [&](char16_t* out, int32_t capacity,
                                                                        UErrorCode* status) {
    return i18n().uplrules_select(&rules, n, out, capacity, status);
  }));
  if (k == "zero") return PluralCategory::zero;
  if (k == "one") return PluralCategory::one;
  if (k == "two") return PluralCategory::two;
  if (k == "few") return PluralCategory::few;
  if (k == "many") return PluralCategory::many;
  return PluralCategory::other;
}

std::string format(std::chrono::milliseconds sinceEpoch, const std::u16string& pattern, const std::string& locale,
                   const std::optional<std::string>& timeZone) {
  // Held in a named variable because the formatter is opened with a pointer into it.
  const std::u16string zone = timeZone ? fromUtf8(*timeZone) : std::u16string();
  UErrorCode status = U_ZERO_ERROR;
  // No zone: the system's local one.
  UDateFormat* formatter = i18n().udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(),
                                            timeZone ? zone.data() : nullptr, static_cast<int32_t>(zone.size()),
                                            pattern.data(), static_cast<int32_t>(pattern.size()), &status);
  // Ownership is taken before the status is checked, so a formatter is closed even when check or
  // the formatting throws.
  std::unique_ptr<UDateFormat, void (*)(UDateFormat*)> owned(formatter, [](UDateFormat* f) { i18n().udat_close(f); });
  check(status, "date format");
  return toUtf8(filled<char16_t>("date format", [&](char16_t* out, int32_t capacity, UErrorCode* st) {
    // UDate is a double counting milliseconds since the epoch, so the count needs no scaling.
    return i18n().udat_format(formatter, static_cast<UDate>(sinceEpoch.count()), out, capacity, nullptr, st);
  }));
}

std::string format(std::chrono::system_clock::time_point time, const std::u16string& pattern,
                   const std::string& locale, const std::optional<std::string>& timeZone) {
  // Anything finer than a millisecond is cut off toward zero.
  return format(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()), pattern, locale,
                timeZone);
}

// The result can be longer than the input, as when "ß" becomes "SS", so the output goes through
// filled() and not into a buffer of the input's size.
std::string caseMapped(std::string_view text, std::string_view locale, bool upper) {
  const std::u16string u = fromUtf8(text);
  const std::string id = icuLocaleId(locale);
  return toUtf8(filled<char16_t>("case mapping", [&](char16_t* out, int32_t capacity, UErrorCode* status) {
    return upper ? uc().u_strToUpper(out, capacity, u.data(), static_cast<int32_t>(u.size()), id.c_str(), status)
                 : uc().u_strToLower(out, capacity, u.data(), static_cast<int32_t>(u.size()), id.c_str(), status);
  }));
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
  // Reached only by a value outside the named enumerators.
  return "other";
}

PluralCategory pluralCategory(std::string_view locale, std::int64_t n) {
  // Exact for every count: a 32-bit count is exact as a double, and past that the last six
  // digits decide the category.
  if (n >= INT32_MIN && n <= INT32_MAX) return select(locale, static_cast<double>(n));
  // The added million keeps a large count from looking small: 10000000001 gives 1 and then
  // 1000001, which is still "other" in English where a bare 1 would be "one". The remainder keeps
  // the sign of n, so negative counts move down by a million instead.
  const std::int64_t reduced = n % 1000000 + (n < 0 ? -1000000 : 1000000);  // same last six digits
  return select(locale, static_cast<double>(reduced));
}

PluralCategory pluralCategory(std::string_view locale, double n) { return select(locale, n); }

std::string canonicalLocale(std::string_view locale) {
  const std::string id = icuLocaleId(locale);
  char tag[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  // The false turns strict mode off, so parts that cannot be written as a tag are left out instead
  // of failing the call.
  uc().uloc_toLanguageTag(id.c_str(), tag, static_cast<int32_t>(sizeof tag), false, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || tag[0] == '\0') return "und";
  return tag;
}

std::string languageOf(std::string_view locale) {
  if (locale.empty()) return "";
  // Must come before any ICU call, so that these languages are answered without opening the
  // library.
  if (auto plain = plainLanguageOf(locale)) return *plain;
  const std::string id = icuLocaleId(locale);
  if (id == "c" || id == "C" || id == "posix" || id == "POSIX" || id.rfind("en_US_POSIX", 0) == 0) return "en";
  // The empty fallback makes a failed call give no language, not the whole locale id.
  std::string language = localeCall("", [&](char* out, int32_t capacity, UErrorCode* status) {
    uc().uloc_getLanguage(id.c_str(), out, capacity, status);
  });
  // Older ICU data may keep these; the registry's replacements are fixed.
  static const std::map<std::string, std::string> kDeprecated = {
      {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"mo", "ro"}, {"jw", "jv"}};
  if (const auto it = kDeprecated.find(language); it != kDeprecated.end()) language = it->second;
  return language;
}

std::string formatDatePattern(std::chrono::system_clock::time_point time, std::string_view pattern,
                              std::string_view locale, const std::optional<std::string>& timeZone) {
  return format(time, fromUtf8(pattern), icuLocaleId(locale), timeZone);
}

std::string formatDatePattern(std::chrono::milliseconds sinceEpoch, std::string_view pattern,
                              std::string_view locale, const std::optional<std::string>& timeZone) {
  return format(sinceEpoch, fromUtf8(pattern), icuLocaleId(locale), timeZone);
}

// Works in two steps: the generator turns the requested fields into the locale's own pattern, then
// format() applies it with the same id. For English, "yMMMd" yields "Mar 5, 2026".
std::string formatDateSkeleton(std::chrono::system_clock::time_point time, std::string_view skeleton,
                               std::string_view locale, const std::optional<std::string>& timeZone) {
  const std::string id = icuLocaleId(locale);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UDateTimePatternGenerator, void (*)(UDateTimePatternGenerator*)> generator(
      i18n().udatpg_open(id.c_str(), &status), [](UDateTimePatternGenerator* g) { i18n().udatpg_close(g); });
  check(status, "date pattern generator");
  const std::u16string wanted = fromUtf8(skeleton);
  const std::u16string pattern =
      filled<char16_t>("best date pattern", [&](char16_t* out, int32_t capacity, UErrorCode* st) {
        return i18n().udatpg_getBestPattern(generator.get(), wanted.data(), static_cast<int32_t>(wanted.size()), out,
                                            capacity, st);
      });
  return format(time, pattern, id, timeZone);
}

std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // The break iterator keeps a pointer to this text, so the string must outlive it and stay
  // unmodified.
  const std::u16string u = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> it(
      uc().ubrk_open(UBRK_CHARACTER, "", u.data(), static_cast<int32_t>(u.size()), &status),
      [](UBreakIterator* b) { uc().ubrk_close(b); });
  check(status, "grapheme iterator");
  int32_t start = uc().ubrk_first(it.get());
  // Each pair of neighbouring boundaries encloses one cluster, counted in UTF-16 units. For "e"
  // with a combining acute followed by "a", the boundaries 0, 2 and 3 give two clusters.
  for (int32_t end = uc().ubrk_next(it.get()); end != UBRK_DONE; start = end, end = uc().ubrk_next(it.get())) {
    // Pieces are encoded anew from UTF-16, so malformed input bytes come back as U+FFFD and not as
    // they were.
    out.push_back(toUtf8(std::u16string_view(u).substr(start, end - start)));
  }
  return out;
}

// Builds the whole list just to count it, so callers that also need the clusters should call
// graphemes once.
std::size_t graphemeCount(std::string_view text) { return graphemes(text).size(); }

std::string toUpper(std::string_view text, std::string_view locale) { return caseMapped(text, locale, true); }

std::string toLower(std::string_view text, std::string_view locale) { return caseMapped(text, locale, false); }

}  // namespace qv::intl
