/*
 * Checks the locale services against real ICU results in Russian, English and Turkish, then checks
 * how the ICU libraries get loaded. The first tests are mostly tables of inputs with expected
 * answers. The loading tests ask the dynamic linker whether a library is present. One of them
 * starts this same program again, because an earlier test may already have loaded ICU into the
 * process.
 */
#include "platform/intl/intl.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dl/on_demand_functions_testing.h"
#include "platform/intl/icu_library.h"

namespace qv::intl {
namespace {

using P = PluralCategory;

TEST(IntlPlural, RussianAndEnglishWholeNumbers) {
  struct Case {
    std::int64_t n;
    P ru, en;
  };
  // Russian goes by the last digits, with 11 to 14 as exceptions: 21 is "one" but 11 and 111 are
  // "many". English has "one" for 1 alone, so 1000001 is "other" there.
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
  // A double with no fractional part counts as a whole number, so 2.0 is "few" and 1.0 below is
  // "one".
  EXPECT_EQ(pluralCategory("ru", 2.0), P::few);
  EXPECT_EQ(pluralCategory("en", 1.5), P::other);
  EXPECT_EQ(pluralCategory("en", 1.0), P::one);
  // The explicit type is needed: a plain int converts equally well to both overloads, and the call
  // would be ambiguous.
  EXPECT_EQ(pluralCategory("ru_RU.UTF-8", std::int64_t{3}), P::few);
  EXPECT_EQ(pluralCategory("ru-Cyrl-RU", std::int64_t{5}), P::many);
  EXPECT_EQ(toString(P::few), "few");
}

TEST(IntlLocale, CanonicalFormsAndLanguage) {
  struct Case {
    const char* input;
    const char* language;
  };
  // Covers both name styles, codesets, modifiers, deprecated codes and the POSIX names. The empty
  // name must stay empty and not turn into a default language.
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

// The moment is 21:07 in UTC. Tokyo is nine hours ahead, which makes it 06:07 on the next day,
// hence 6 March in the last check.
TEST(IntlDates, PatternsInBothLanguages) {
  // 2026-03-05 21:07:09 UTC
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1772744829));
  // A fixed zone keeps the expected texts independent of the machine's own setting.
  const std::optional<std::string> utc = "UTC";
  struct Case {
    const char* pattern;
    bool skeleton;
    const char* en;
    const char* ru;
  };
  // The expected texts, down to the narrow no-break space before "г.", come from ICU's locale
  // data, so different data can change the skeleton rows.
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
  // Eight code points must come back as four clusters: the flag has two, the family three and the
  // accented letter two. Each piece must also keep its exact bytes.
  EXPECT_EQ(graphemes(flag + "a" + family + accented), (std::vector<std::string>{flag, "a", family, accented}));
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("Жук"), 3u);
  EXPECT_EQ(toUpper("привет, straße", "ru"), "ПРИВЕТ, STRASSE");
  // The same word in two locales shows that the locale argument reaches the case mapping.
  EXPECT_EQ(toUpper("istanbul", "tr"), "İSTANBUL");
  EXPECT_EQ(toUpper("istanbul", "en"), "ISTANBUL");
  EXPECT_EQ(toLower("ЁЛКА", "ru"), "ёлка");
}

TEST(IntlLibrary, IcuOpensOnFirstUseAndAMissingOneIsAnIntlError) {
  test::expectOnDemandTable<IcuCommonFunctions, IntlError>(kIcuCommonLibrary, "IntlError: ", [](const IcuCommonFunctions& f) {
    // RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it. The
    // handle still counts as a reference, so it is closed at the end.
    void* self = dlopen(kIcuCommonLibrary, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << "opened, so already loaded";
    // Looked up by the version-suffixed names ICU's headers use.
    EXPECT_EQ(reinterpret_cast<void*>(f.uloc_canonicalize), dlsym(self, IcuCommonFunctions::names()[4].c_str()));
    // The index is a position in names(), so it must follow if entries are added or moved ahead of
    // this one.
    EXPECT_NE(IcuCommonFunctions::names()[4].find("uloc_canonicalize_"), std::string::npos);
    dlclose(self);
  });
  test::expectOnDemandTable<IcuI18nFunctions, IntlError>(kIcuI18nLibrary, "IntlError: ", [](const IcuI18nFunctions& f) {
    void* self = dlopen(kIcuI18nLibrary, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << "opened, so already loaded";
    // Index 2 must likewise stay the place of uplrules_select in the list.
    EXPECT_EQ(reinterpret_cast<void*>(f.uplrules_select), dlsym(self, IcuI18nFunctions::names()[2].c_str()));
    dlclose(self);
  });
}

// The start reads the language of the user's locale: for the locales the client speaks and the
// POSIX ones that opens no ICU. Whether a library is loaded is a fact of the whole process, so
// the case runs in a program of its own.
TEST(IntlLibrary, TheLanguagesTheClientSpeaksAreReadWithoutIcu) {
  // Finds the path of the running test program, so the child can start the same binary.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The filter spells out the child test's full name, so a rename there must be repeated here.
    // The extra flag is needed because the DISABLED_ prefix keeps that test out of normal runs.
    execl(self.c_str(), self.c_str(), "--gtest_also_run_disabled_tests",
          "--gtest_filter=IntlLibrary.DISABLED_LanguagesWithoutIcuChild", static_cast<char*>(nullptr));
    // Reached only if execl fails. The code 127 fails the check in the parent, and _exit skips the
    // exit handlers and buffered output inherited from it.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code has meaning only after a normal exit; a child killed by a signal stops the test
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's output above";
}

// Run only by the test above.
TEST(IntlLibrary, DISABLED_LanguagesWithoutIcuChild) {
  // Asks without loading anything; closing the handle gives back the reference the query took.
  const auto loaded = [] {
    void* handle = dlopen(kIcuCommonLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  };
  // Without this starting condition, the later check could not tell whether languageOf had opened
  // ICU.
  ASSERT_FALSE(loaded()) << "ICU was loaded before the test began";
  const struct {
    const char* input;
    const char* language;
  } rows[] = {{"ru_RU.UTF-8", "ru"}, {"en_US.UTF-8", "en"}, {"ru", "ru"},      {"EN-gb", "en"},
              {"ru_UA@euro", "ru"},  {"C.UTF-8", "en"},     {"POSIX", "en"},   {"en_US_POSIX", "en"}};
  for (const auto& row : rows) EXPECT_EQ(languageOf(row.input), row.language) << row.input;
  EXPECT_FALSE(loaded());
  // Any other language is ICU's to read.
  EXPECT_EQ(languageOf("iw_IL"), "he");
  // Also proves that the probe can answer true, so the false above means something.
  EXPECT_TRUE(loaded());
}

}  // namespace
}  // namespace qv::intl
