/*
 * Pins down the texts and the locale choice at run time. Counted messages are compared as finished
 * strings in both languages, so a wrong plural rule and a wrong table entry both show up here. The
 * loading tests tie a locale name to one of the two shared tables, and the locale tests cover the
 * step before that: a stored setting and the environment's locales are gathered, then reduced to
 * "en" or "ru". Only the stored setting test touches disk, in a temporary directory.
 */
#include "shell/l10n/app_l.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"

namespace qv {
namespace {

// The counts sit on the edges of the Russian rule: 11 and 112 take the many form although they end
// in 1 and 2, while 21, 22 and 1000001 go back to one and few.
TEST(AppLPlurals, RuleAppsInBothLanguages) {
  struct Case {
    std::int64_t n;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {0, "no apps", "нет приложений"},       {1, "1 app", "1 приложение"},
      {2, "2 apps", "2 приложения"},           {5, "5 apps", "5 приложений"},
      {11, "11 apps", "11 приложений"},        {21, "21 apps", "21 приложение"},
      {22, "22 apps", "22 приложения"},        {112, "112 apps", "112 приложений"},
      {1000001, "1000001 apps", "1000001 приложение"},
  };
  for (const auto& c : cases) {
    // The count is streamed into the message because the loop shares one line for all its cases,
    // and a failure would not otherwise name its input.
    EXPECT_EQ(appLEn()->ruleApps(c.n), c.en) << c.n;
    EXPECT_EQ(appLRu()->ruleApps(c.n), c.ru) << c.n;
  }
}

TEST(AppLPlurals, ZeroFormsOnlyWhereTheMessageHasOne) {
  EXPECT_EQ(appLEn()->accessEndsInDays(0), "Access ends today");
  EXPECT_EQ(appLRu()->accessEndsInDays(0), "Доступ закончится сегодня");
  EXPECT_EQ(appLEn()->wrongCode(0), "Wrong code");
  EXPECT_EQ(appLRu()->wrongCode(0), "Неверный код");
  EXPECT_EQ(appLRu()->ruleAddresses(0), "нет адресов");
  // Without a zero form, 0 takes the plural the language gives it.
  EXPECT_EQ(appLEn()->subscriptions(0), "0 subscriptions");
  // In Russian 0 belongs with 5 and 11, so it takes the many form.
  EXPECT_EQ(appLRu()->subscriptions(0), "0 подписок");
  // The hours entry has no many form, so this 0 goes one step further and takes `other`.
  EXPECT_EQ(appLRu()->hours(0), "0 часов");
}

// Pointers to members let one table drive many messages; the methods must keep the signature of
// Member, a const method from a 64-bit count to a string.
TEST(AppLPlurals, RussianFormsAcrossTheMessages) {
  using Member = std::string (AppL::*)(std::int64_t) const;
  struct Case {
    Member member;
    std::int64_t n;
    const char* ru;
  };
  const Case cases[] = {
      {&AppL::hours, 1, "1 час"},
      {&AppL::hours, 3, "3 часа"},
      {&AppL::hours, 12, "12 часов"},
      {&AppL::hours, 24, "24 часа"},
      {&AppL::minutes, 21, "21 минуту"},
      {&AppL::minutes, 14, "14 минут"},
      {&AppL::newMessages, 5, "5 новых сообщений"},
      {&AppL::newMessages, 2, "2 новых сообщения"},
      {&AppL::wrongCode, 1, "Неверный код. Осталась 1 попытка"},
      {&AppL::wrongCode, 3, "Неверный код. Осталось 3 попытки"},
      {&AppL::wrongCode, 5, "Неверный код. Осталось 5 попыток"},
      {&AppL::planDeviceLimit, 1, "До 1 устройства"},
      {&AppL::planDeviceLimit, 5, "До 5 устройств"},
      {&AppL::logLinesLive, 11, "В реальном времени · 11 строк"},
      {&AppL::logLinesVpnOff, 2, "2 строки · VPN отключён"},
      {&AppL::ruleSetAdds, 1, "Будет добавлена 1 категория. Уже установленные не дублируются."},
      {&AppL::ruleSetAdds, 21, "Будет добавлена 21 категория. Уже установленные не дублируются."},
      {&AppL::ruleSetAdds, 4, "Будут добавлены 4 категории. Уже установленные не дублируются."},
      {&AppL::unread, 1, "1 непрочитанное"},
      {&AppL::unread, 7, "7 непрочитанных"},
  };
  // The inner parentheses are required: a call binds tighter than .*, so without them the code
  // would try to call c.member itself.
  for (const auto& c : cases) EXPECT_EQ(((*appLRu()).*c.member)(c.n), c.ru);
}

TEST(AppLPlurals, EnglishOneAndOther) {
  EXPECT_EQ(appLEn()->hours(1), "1 hour");
  // 21 is plural in English although Russian treats it like 1.
  EXPECT_EQ(appLEn()->hours(21), "21 hours");
  EXPECT_EQ(appLEn()->wrongCode(1), "Wrong code. 1 attempt left");
  EXPECT_EQ(appLEn()->wrongCode(2), "Wrong code. 2 attempts left");
  EXPECT_EQ(appLEn()->ruleSetAddsOtherDirect(1),
            "1 category will be added and “Everything else” switches to “Direct”. Ones you already have are not "
            "duplicated.");
  EXPECT_EQ(appLEn()->ruleSetAddsOtherDirect(3),
            "3 categories will be added and “Everything else” switches to “Direct”. Ones you already have are not "
            "duplicated.");
  EXPECT_EQ(appLEn()->logLinesLive(1), "Live · 1 line");
}

// Each message comes in two shapes: a direct call, and a Text variant that returns a callable to
// be given the argument later. The amount is passed as ready text, so "1 250" and "10,50" keep
// their grouping and decimal comma.
TEST(AppLMessages, OneArgumentTextsAlsoAsFunctions) {
  EXPECT_EQ(appLEn()->diagnosticsAttachFailed("disk full"), "Couldn't attach the diagnostics file: disk full");
  EXPECT_EQ(appLRu()->diagnosticsAttachFailedText()("нет места"), "Не удалось приложить файл диагностики: нет места");
  EXPECT_EQ(appLEn()->bonusesMovedToBalance("1 250"), "1 250 ₽ moved to your balance");
  EXPECT_EQ(appLRu()->bonusesMovedToBalanceText()("10,50"), "10,50 ₽ переведено на баланс");
}

// A screen's own table follows the language of the table it is given, however its locale was spelt.
TEST(AppLLoading, BilingualPicksTheTablesLanguage) {
  const Bilingual<std::string_view> close{"Close", "Закрыть"};
  // Comparing addresses shows that pick returns a reference to the stored member and not a copy,
  // so a view into the result lasts as long as the table.
  EXPECT_EQ(&close.pick(*appLEn()), &close.en);
  EXPECT_EQ(&close.pick(*loadAppL("en_GB.UTF-8")), &close.en);
  EXPECT_EQ(&close.pick(*loadAppL("ru")), &close.ru);
  EXPECT_EQ(&close.pick(*loadAppL("ru-Cyrl-RU")), &close.ru);
  EXPECT_EQ(close.pick(AppLanguage::ru), "Закрыть");
}

TEST(AppLLoading, SupportedLanguagesOnly) {
  // Equality with appLEn() means that loading returns the shared table and does not build a new
  // one.
  EXPECT_EQ(loadAppL("en"), appLEn());
  EXPECT_EQ(loadAppL("ru_RU.UTF-8"), appLRu());
  EXPECT_EQ(loadAppL("ru-Cyrl-RU")->localeName(), "ru");
  EXPECT_FALSE(appLSupportsLocale("de"));
  try {
    loadAppL("de_DE");
    // Reached only if nothing was thrown; an exception of another type would leave the try block
    // and fail the test as well.
    FAIL() << "loaded an unsupported locale";
  } catch (const std::invalid_argument& e) {
    // Only the start of the message is fixed, including the locale exactly as it was passed in.
    EXPECT_TRUE(std::string(e.what()).starts_with("AppL.delegate failed to load unsupported locale \"de_DE\". "));
  }
}

// An unusable setting, empty or "xx", falls through to the system list and not straight to
// English. That list is searched in order past unsupported entries, so de_DE followed by ru_UA
// gives "ru"; the region plays no part.
TEST(AppLLocale, SettingThenSystemThenEnglish) {
  struct Case {
    std::optional<std::string> setting;
    std::vector<std::string> system;
    const char* expected;
  };
  const Case cases[] = {
      {"ru", {"en_US.UTF-8"}, "ru"},
      {"en", {"ru_RU.UTF-8"}, "en"},
      {std::nullopt, {"ru_RU.UTF-8"}, "ru"},
      {std::nullopt, {"ru-Cyrl-RU"}, "ru"},
      {std::nullopt, {"de_DE", "ru_UA"}, "ru"},
      {std::nullopt, {"iw_IL"}, "en"},  // "iw" is Hebrew: nothing matches
      {std::nullopt, {"fr_FR"}, "en"},
      {std::nullopt, {}, "en"},
      {"", {"ru_RU"}, "ru"},
      {"xx", {"ru_RU"}, "ru"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveAppLocale(c.setting, c.system), c.expected);
}

TEST(AppLLocale, SystemLocalesFromTheEnvironment) {
  // LANGUAGE is a colon-separated list whose empty items are dropped. LC_MESSAGES comes after it
  // and hides LANG, so "fr" must not appear in the result.
  std::map<std::string, std::string> env{{"LANGUAGE", "ru:en_GB::"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "fr"}};
  // Capturing env by reference lets the same lookup see the map assigned further down. A missing
  // name gives nullopt, which keeps unset apart from set but empty.
  auto lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_EQ(systemPreferredLocales(lookup), (std::vector<std::string>{"ru", "en_GB", "de_DE.UTF-8"}));
  env = {{"LANG", "ru_RU.UTF-8"}};
  EXPECT_EQ(systemPreferredLocales(lookup), std::vector<std::string>{"ru_RU.UTF-8"});
}

TEST(AppLLocale, StoredSettingOnlyWhenItIsANonEmptyText) {
  // Declared before the store so that it is destroyed after it, and the directory outlives the
  // object that uses a file in it.
  files::TempDir dir("qv-locale-");
  auto store = prefs::PrefsStore::openNow(dir.path() / "shared_preferences.json", "qv");
  EXPECT_EQ(localeSettingFrom(*store), std::nullopt);
  async::runUntil(store->setString("quor.locale", "ru"));
  EXPECT_EQ(localeSettingFrom(*store), "ru");
  async::runUntil(store->setString("quor.locale", ""));
  EXPECT_EQ(localeSettingFrom(*store), std::nullopt);
  // The same key now holds a bool, and reading it as a locale must give nullopt and neither throw
  // nor return text.
  async::runUntil(store->setBool("quor.locale", true));
  EXPECT_EQ(localeSettingFrom(*store), std::nullopt);
}

}  // namespace
}  // namespace qv
