/*
 * Checks both built-in themes field by field against the palettes they are made from, then the
 * settings that pick a theme mode and reduce motion. The theme, style sheet, motion and mode tests
 * call plain functions and compare values. The ThemeSettingsTest cases go through real storage: a
 * preferences file in a temporary folder feeds a provider container, and values are read and
 * written through its providers. Loading is asynchronous there, so a test waits for a setting's
 * future before it reads anything derived from it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "shell/theme/app_theme.h"
#include "shell/theme/theme_settings.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(AppThemeTest, ColourRolesComeFromThePalette) {
  for (const AppTheme* theme : {&lightTheme(), &darkTheme()}) {
    const AppPalette& p = theme->palette;
    const ColorScheme& c = theme->colors;
    SCOPED_TRACE(toString(theme->brightness));
    // Each pair holds the actual role and its expected colour. Expectations are taken from the
    // theme's own palette, so a palette can be recoloured without touching this table. Shadow,
    // scrim and surface tint are literals because they must be the same in both themes.
    const std::pair<Argb, Argb> roles[] = {
        {c.primary, p.inverseFill},          {c.onPrimary, p.onInverse},
        {c.primaryContainer, p.overlay},     {c.onPrimaryContainer, p.textPrimary},
        {c.secondary, p.textSecondary},      {c.onSecondary, p.background},
        {c.secondaryContainer, p.surfaceHigh}, {c.tertiaryContainer, p.surfaceRaised},
        {c.error, p.danger},                 {c.onErrorContainer, p.danger},
        {c.surface, p.background},           {c.onSurface, p.textPrimary},
        {c.surfaceContainerLowest, p.background}, {c.surfaceContainerLow, p.surface},
        {c.surfaceContainer, p.surface},     {c.surfaceContainerHigh, p.surfaceRaised},
        {c.surfaceContainerHighest, p.surfaceHigh}, {c.onSurfaceVariant, p.textMuted},
        {c.outline, p.borderStrong},         {c.outlineVariant, p.border},
        {c.shadow, Argb{0xFF000000}},        {c.scrim, Argb{0x8A000000}},
        {c.inverseSurface, p.textPrimary},   {c.onInverseSurface, p.background},
        {c.inversePrimary, p.inverseFill},   {c.surfaceTint, Argb{0x00000000}},
    };
    // The index counts from zero in table order: "role 2" is primaryContainer. Inserting a pair
    // shifts the numbers after it.
    for (std::size_t i = 0; i < std::size(roles); ++i) EXPECT_EQ(roles[i].first, roles[i].second) << "role " << i;
    // The error container is the danger colour at 16 %.
    EXPECT_EQ(c.errorContainer, p.danger.withAlpha(41));
  }
  // The loop compares a theme with its own palette, so it would still pass if the light theme
  // carried the dark palette. These two lines rule that out.
  EXPECT_EQ(lightTheme().palette, AppPalette::light());
  EXPECT_EQ(darkTheme().palette, AppPalette::dark());
}

TEST(AppThemeTest, ErrorForegroundDependsOnBrightness) {
  // onError is absent from the role table above because its value follows the brightness instead
  // of a palette entry.
  EXPECT_EQ(lightTheme().colors.onError, Argb{0xFFFFFFFF});
  EXPECT_EQ(darkTheme().colors.onError, Argb{0xFF2C0E08});
  // The brightness decides, not the palette.
  EXPECT_EQ(buildAppTheme(AppPalette::dark(), Brightness::light).colors.onError, Argb{0xFFFFFFFF});
}

TEST(AppThemeTest, TextStylesCarryTheirChanges) {
  struct Row {
    TextRole role;
    int weight;
    double letterSpacing;
    std::optional<double> lineHeight;
    // A pointer to member, so that one row serves both themes: it is applied to the palette of
    // whichever theme is being checked.
    Argb AppPalette::*colour;
  };
  // An empty line height is an expectation too: the style must then hold no line height at all.
  const Row rows[] = {
      {TextRole::displayLarge, 500, -1.2, 1.05, &AppPalette::textPrimary},
      {TextRole::displaySmall, 500, -0.8, 1.1, &AppPalette::textPrimary},
      {TextRole::headlineSmall, 600, -0.5, std::nullopt, &AppPalette::textPrimary},
      {TextRole::titleMedium, 600, -0.3, std::nullopt, &AppPalette::textPrimary},
      {TextRole::bodyLarge, 400, -0.17, 1.45, &AppPalette::textPrimary},
      {TextRole::bodyMedium, 400, -0.15, 1.45, &AppPalette::textSecondary},
      {TextRole::bodySmall, 400, -0.1, 1.4, &AppPalette::textMuted},
      {TextRole::labelMedium, 600, 0.5, std::nullopt, &AppPalette::textMuted},
      {TextRole::labelSmall, 600, 1.2, std::nullopt, &AppPalette::textMuted},
  };
  for (const AppTheme* theme : {&lightTheme(), &darkTheme()}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(toString(row.role));
      const TextStyle& s = theme->textStyle(row.role);
      EXPECT_EQ(s.weight, row.weight);
      EXPECT_DOUBLE_EQ(s.letterSpacing, row.letterSpacing);
      // Optionals are equal when both are empty or both hold equal values. Unlike the letter
      // spacing above, the number gets no rounding tolerance.
      EXPECT_EQ(s.lineHeight, row.lineHeight);
      EXPECT_EQ(s.colour, theme->palette.*row.colour);
    }
  }
  EXPECT_EQ(darkTheme().fontFamily, "Onest");
  EXPECT_EQ(darkTheme().fallbackFontFamily, "Twemoji Mozilla");
}

TEST(AppThemeTest, StyleSheetUsesThePaletteAndTheRoleClasses) {
  const std::string css = themeCss(lightTheme());
  // The search is for exact text, so the order of the declarations and the number format (-0.3px,
  // without trailing zeros) are part of what is checked. The weight and spacing are those of the
  // titleMedium row above.
  EXPECT_NE(css.find(".qv-text-title-medium { font-size: 16px; font-weight: 600; letter-spacing: -0.3px;"),
            std::string::npos);
  // Filled buttons: the inverse fill with its own text colour, under a selector that outranks
  // the plain buttons' (which clears every background).
  EXPECT_NE(css.find(".qv-filled { background-color: " + AppPalette::light().inverseFill.css()),
            std::string::npos);
  EXPECT_NE(css.find(":not(.qv-toast-action):not(.qv-chromeless).suggested-action"), std::string::npos);
  // A sheet built from the wrong palette, or one that mixed both, would contain the dark surface
  // colour.
  EXPECT_EQ(css.find(AppPalette::dark().surface.css()), std::string::npos);
  EXPECT_EQ(textRoleClass(TextRole::headlineLarge), "qv-text-headline-large");
}

TEST(AppThemeTest, VariantsChangeOnlyThePageTransition) {
  const AppTheme still = withPageTransition(darkTheme(), PageTransitionKind::still);
  // Checked after the variant was made, to show that the shared dark theme itself was left alone.
  EXPECT_EQ(darkTheme().pageTransition, PageTransitionKind::desktop);
  EXPECT_EQ(still.pageTransition, PageTransitionKind::still);
  EXPECT_NE(still, darkTheme());
  // Setting the transition back must give an equal theme, so no other compared field was changed
  // on the way.
  EXPECT_EQ(withPageTransition(still, PageTransitionKind::desktop), darkTheme());
  // Unequal values may legally share a hash. This asks for more: the page transition has to take
  // part in the hash.
  EXPECT_NE(std::hash<AppTheme>{}(still), std::hash<AppTheme>{}(darkTheme()));
}

TEST(ReduceMotionTest, FirstMatchWins) {
  struct Row {
    ReduceMotionInputs in;
    bool expected;
  };
  // A yes from the platform beats a stored no, and so does a scale of 0.0. A scale of 0.5 merely
  // slows or shortens animations and does not count as reduced motion.
  const Row rows[] = {
      {{false, 1.0, std::nullopt}, false},
      {{false, 1.0, false}, false},
      {{false, 1.0, true}, true},
      {{true, 1.0, false}, true},
      {{false, 0.0, false}, true},
      {{false, 0.5, false}, false},
      {{false, 0.5, std::nullopt}, false},
  };
  for (const auto& row : rows) {
    // An unset stored value prints as 0, just like a stored false, so those rows give the same
    // failure message.
    EXPECT_EQ(reduceMotionFrom(row.in), row.expected)
        << row.in.platformDisablesAnimations << " " << row.in.animationScale << " "
        << row.in.storedNoAnimations.value_or(false);
  }
}

TEST(ThemeModeTest, StoredTextsMapToModes) {
  EXPECT_EQ(parseThemeMode("light"), ThemeMode::light);
  EXPECT_EQ(parseThemeMode("dark"), ThemeMode::dark);
  // Matching is case-sensitive, and a text that is not recognised falls back to the system mode.
  EXPECT_EQ(parseThemeMode("Dark"), ThemeMode::system);
  EXPECT_EQ(parseThemeMode(""), ThemeMode::system);
  EXPECT_EQ(parseThemeMode(std::nullopt), ThemeMode::system);
}

class ThemeSettingsTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // The process id and the test name keep parallel runs and neighbouring tests out of each
    // other's folders. Ids are reused, so a leftover folder of the same name is removed first.
    dir = fs::temp_directory_path() / ("qv-theme-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The store is reset while the async base is still up and before its folder is deleted.
    resetPrefsStoreForTests();
    AsyncTest::TearDown();
    fs::remove_all(dir);
  }
  PrefsStorePtr openStore() { return prefs::PrefsStore::openNow(dir / "prefs.json", "qv"); }
  // The override makes the providers use the given store, so each container is tied to the file
  // that the test opened.
  std::unique_ptr<state::ProviderContainer> containerWith(PrefsStorePtr store) {
    return std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store))});
  }
  fs::path dir;
};

TEST_F(ThemeSettingsTest, ReadsAndWritesTheStoredSettings) {
  auto store = openStore();
  // Written before the container exists, so the provider's first load already finds "light".
  async::runUntil(store->setString(settings::themeMode.key, "light"));
  auto container = containerWith(store);
  EXPECT_EQ(async::runUntil(container->read(themeModeProvider.future())), ThemeMode::light);
  EXPECT_FALSE(async::runUntil(container->read(noAnimationsSettingProvider.future())));
  // This read is synchronous. It relies on the stored setting having been loaded by the line
  // above.
  EXPECT_FALSE(container->read(reduceMotionProvider));

  async::runUntil(container->read(noAnimationsSettingProvider.notifier())->setBoolSetting(true));
  async::runUntil(container->read(themeModeProvider.notifier())->setThemeMode(ThemeMode::dark));
  // The derived value follows the new setting in the same container, without a reload.
  EXPECT_TRUE(container->read(reduceMotionProvider));

  // A fresh store over the same file sees what was written.
  auto reopened = containerWith(openStore());
  EXPECT_EQ(async::runUntil(reopened->read(themeModeProvider.future())), ThemeMode::dark);
  EXPECT_TRUE(async::runUntil(reopened->read(noAnimationsSettingProvider.future())));
}

TEST_F(ThemeSettingsTest, AnimationScaleOfZeroReducesMotion) {
  auto container = containerWith(openStore());
  // Waits for the stored setting, so the false below comes from loaded values and the later change
  // can be put down to the scale alone.
  async::runUntil(container->read(noAnimationsSettingProvider.future()));
  EXPECT_FALSE(container->read(reduceMotionProvider));
  container->read(animationScaleProvider.notifier())->apply(0.0);
  EXPECT_TRUE(container->read(reduceMotionProvider));
}

}  // namespace
}  // namespace qv
