#include "platform/intl/intl.h"

#include <gtest/gtest.h>

namespace qv::intl {
namespace {

using P = PluralCategory;

TEST(IntlPlural, RussianAndEnglishWholeNumbers) {
  struct Case {
    std::int64_t n;
    P ru, en;
  };
  const std::vector<Case> cases = {
      {0, P::many, P::other},   {1, P::one, P::one},     {2, P::few, P::other},   {4, P::few, P::other},
      {5, P::many, P::other},   {11, P::many, P::other}, {12, P::many, P::other}, {14, P::many, P::other},
      {21, P::one, P::other},   {22, P::few, P::other},  {25, P::many, P::other}, {111, P::many, P::other},
      {112, P::many, P::other}, {101, P::one, P::other}, {1000001, P::one, P::other},
      {10000000001LL, P::one, P::other},  // beyond 32 bits the last digits still decide
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pluralCategory("ru", c.n), c.ru) << c.n;
    EXPECT_EQ(pluralCategory("en", c.n), c.en) << c.n;
  }
}

TEST(IntlPlural, FractionsAndLocaleForms) {
  EXPECT_EQ(pluralCategory("ru", 1.5), P::other);
  EXPECT_EQ(pluralCategory("ru", 0.5), P::other);
  EXPECT_EQ(pluralCategory("ru", 2.0), P::few);
  EXPECT_EQ(pluralCategory("en", 1.5), P::other);
  EXPECT_EQ(pluralCategory("en", 1.0), P::one);
  EXPECT_EQ(pluralCategory("ru_RU.UTF-8", std::int64_t{3}), P::few);
  EXPECT_EQ(pluralCategory("ru-Cyrl-RU", std::int64_t{5}), P::many);
  EXPECT_EQ(toString(P::few), "few");
}

TEST(IntlLocale, CanonicalFormsAndLanguage) {
  struct Case {
    const char* input;
    const char* language;
  };
  for (const auto& c : std::vector<Case>{{"ru_RU.UTF-8", "ru"}, {"ru-RU", "ru"}, {"ru_UA@euro", "ru"},
                                         {"en_US.UTF-8", "en"}, {"en-GB", "en"}, {"sr-Latn-RS", "sr"},
                                         {"iw", "he"}, {"iw_IL.UTF-8", "he"}, {"in", "id"}, {"ji", "yi"},
                                         {"mo", "ro"}, {"C", "en"}, {"POSIX", "en"}, {"C.UTF-8", "en"}, {"", ""}}) {
    EXPECT_EQ(languageOf(c.input), c.language) << c.input;
  }
  EXPECT_EQ(canonicalLocale("ru_RU.UTF-8"), "ru-RU");
  EXPECT_EQ(canonicalLocale("en_US@euro"), "en-US");
  EXPECT_EQ(canonicalLocale("ru"), "ru");
}

TEST(IntlDates, PatternsInBothLanguages) {
  // 2026-03-05 21:07:09 UTC
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1772744829));
  const std::optional<std::string> utc = "UTC";
  struct Case {
    const char* pattern;
    bool skeleton;
    const char* en;
    const char* ru;
  };
  for (const auto& c : std::vector<Case>{{"d MMMM", false, "5 March", "5 марта"},
                                         {"d MMMM y", false, "5 March 2026", "5 марта 2026"},
                                         {"yMMMd", true, "Mar 5, 2026", "5 мар. 2026\u202Fг."},
                                         {"Hm", true, "21:07", "21:07"}}) {
    const auto en = c.skeleton ? formatDateSkeleton(t, c.pattern, "en", utc) : formatDatePattern(t, c.pattern, "en", utc);
    const auto ru = c.skeleton ? formatDateSkeleton(t, c.pattern, "ru", utc) : formatDatePattern(t, c.pattern, "ru", utc);
    EXPECT_EQ(en, c.en) << c.pattern;
    EXPECT_EQ(ru, c.ru) << c.pattern;
  }
  // The zone decides the day.
  EXPECT_EQ(formatDatePattern(t, "d MMMM", "ru", std::string("Asia/Tokyo")), "6 марта");
}

TEST(IntlText, GraphemesAndCaseMapping) {
  const std::string flag = "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA";          // regional indicators R U
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
  const std::string accented = "e\xCC\x81";                             // e + combining acute
  EXPECT_EQ(graphemes(flag + "a" + family + accented), (std::vector<std::string>{flag, "a", family, accented}));
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("Жук"), 3u);
  EXPECT_EQ(toUpper("привет, straße", "ru"), "ПРИВЕТ, STRASSE");
  EXPECT_EQ(toUpper("istanbul", "tr"), "İSTANBUL");
  EXPECT_EQ(toUpper("istanbul", "en"), "ISTANBUL");
  EXPECT_EQ(toLower("ЁЛКА", "ru"), "ёлка");
}

}  // namespace
}  // namespace qv::intl
