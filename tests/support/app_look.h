#pragma once
// What a screen's pictures are drawn with in tests: the application's fonts from the source
// tree, and the looks a screen is shown in for review, both palettes in both languages.
//
//   class HomeLook : public HomeScreenTest, public ::testing::WithParamInterface<test::Look> {};
//   TEST_P(HomeLook, DrawsEachBody) {
//     const test::Look look = GetParam();
//     ASSERT_TRUE(test::useAppFonts());
//     open(look.palette(), look.texts());
//     shot(fmt::format("home-loading-{}", look.name));
//   }
//   INSTANTIATE_TEST_SUITE_P(Themes, HomeLook, test::everyLook(), test::lookName);
//
//   for (const test::Look& look : test::kEveryLook) ...   // the looks within one test

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/l10n/app_l.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/fonts.h"

namespace qv::test {

// Registers the bundled fonts (assets/fonts of the checkout) with this process's fontconfig
// set, once: the set lives as long as the process. False when fontconfig refused them.
// The checkout this test binary was built from (the support library knows it, so that the many
// units including this header stay the same in every checkout).
const char* sourceTreeDir();

inline bool useAppFonts() {
  static const bool registered = registerAppFonts(std::string(sourceTreeDir()) + "/assets/fonts");
  return registered;
}

struct Look {
  const char* name;  // the test's suffix, and the part of the shots' names that tells them apart
  bool dark;
  bool russian;

  const AppPalette& palette() const { return dark ? AppPalette::dark() : AppPalette::light(); }
  std::shared_ptr<const AppL> texts() const { return russian ? appLRu() : appLEn(); }
  // "light-en" … "dark-ru": the look in the shot names of the screens that were shot before
  // `name` was, so that their earlier shots still compare by name.
  std::string paletteAndLanguage() const {
    return std::string(dark ? "dark" : "light") + (russian ? "-ru" : "-en");
  }
};

// Light and dark, in English and in Russian.
inline constexpr Look kEveryLook[] = {
    {"light", false, false}, {"dark", true, false}, {"light_ru", false, true}, {"dark_ru", true, true}};

// The looks as a test suite's parameters.
inline auto everyLook() { return ::testing::ValuesIn(kEveryLook); }

inline std::string lookName(const ::testing::TestParamInfo<Look>& info) { return info.param.name; }

}  // namespace qv::test
