#pragma once
// Locale services over ICU: plural categories, date patterns with the language's month names,
// grapheme clusters, locale-aware case mapping and locale name canonicalisation.
//
// Locale names may be POSIX ("ru_RU.UTF-8") or BCP 47 ("ru-RU"); unknown ones fall back to
// ICU's root behaviour rather than failing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::intl {

class IntlError : public std::runtime_error {
 public:
  explicit IntlError(const std::string& detail) : std::runtime_error("IntlError: " + detail) {}
};

enum class PluralCategory { zero, one, two, few, many, other };
std::string toString(PluralCategory category);  // "zero", "one", ...

// The CLDR cardinal category of the number in the locale's language. Whole numbers and
// fractions differ: Russian 2 is "few", 2.5 is "other".
PluralCategory pluralCategory(std::string_view locale, std::int64_t n);
PluralCategory pluralCategory(std::string_view locale, double n);

// "ru_RU.UTF-8" -> "ru-RU", "en_US@euro" -> "en-US", "iw" -> "he", "C" -> "en-US-u-va-posix"
// style results of ICU's canonicalisation, written as a BCP 47 tag.
std::string canonicalLocale(std::string_view locale);
// Only the language subtag of the canonical form, deprecated codes replaced: "ru_RU.UTF-8" ->
// "ru", "iw_IL" -> "he", "in" -> "id", "C" and "POSIX" -> "en"; empty input gives "".
std::string languageOf(std::string_view locale);

// Date and time in a pattern of CLDR letters ("d MMMM", "d MMMM y"): month names come in the
// locale's language and grammatical case ("5 марта"). `timeZone` is an Olson id; none means
// the system's local zone.
std::string formatDatePattern(std::chrono::system_clock::time_point time, std::string_view pattern,
                              std::string_view locale, const std::optional<std::string>& timeZone = std::nullopt);
// The same for a moment given in milliseconds since the epoch: reaches every moment ICU
// dates (about ±2.8e14 years), not only the ±292 years of the clock's nanosecond time points.
std::string formatDatePattern(std::chrono::milliseconds sinceEpoch, std::string_view pattern, std::string_view locale,
                              const std::optional<std::string>& timeZone = std::nullopt);
// The same for a skeleton ("yMMMd", "Hm"): the locale's own best pattern for those fields.
std::string formatDateSkeleton(std::chrono::system_clock::time_point time, std::string_view skeleton,
                               std::string_view locale, const std::optional<std::string>& timeZone = std::nullopt);

// User-perceived characters (extended grapheme clusters) of the UTF-8 text, in order.
std::vector<std::string> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// Full Unicode case mapping with the locale's rules ("i" -> "İ" in Turkish, "ß" -> "SS").
std::string toUpper(std::string_view text, std::string_view locale);
std::string toLower(std::string_view text, std::string_view locale);

}  // namespace qv::intl
