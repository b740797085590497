/*
 * Turns stored settings into the theme mode and into one reduced-motion flag. Loading parses the
 * stored word, while a change publishes the new mode first and then writes the word, so toString
 * and parseThemeMode must agree on the spelling. pending_ joins the two paths: it keeps a choice
 * until its write is done, and build prefers it to what was read.
 */
#include "shell/theme/theme_settings.h"

#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

const char* toString(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::system: return "system";
    case ThemeMode::light: return "light";
    case ThemeMode::dark: return "dark";
  }
  return "system";
}

ThemeMode parseThemeMode(const std::optional<std::string>& stored) {
  if (stored == "light") return ThemeMode::light;
  if (stored == "dark") return ThemeMode::dark;
  return ThemeMode::system;
}

async::Future<ThemeMode> ThemeModeSetting::build() {
  auto opening = preferencesFor(ref());
  auto prefs = co_await opening;
  const ThemeMode loaded = parseThemeMode(readSetting(*prefs, settings::themeMode));
  // If the store says "light" but dark was chosen while it opened, pending_ holds dark and the
  // late result cannot undo that choice.
  co_return pending_.value_or(loaded);
}

async::Future<void> ThemeModeSetting::setThemeMode(ThemeMode mode) {
  auto alive = aliveHandle();
  pending_ = mode;
  setState(state::AsyncValue<ThemeMode>::data(mode));
  auto opening = preferencesFor(ref());
  auto prefs = co_await opening;
  auto storing = writeSetting(*prefs, settings::themeMode, toString(mode));
  co_await storing;
  // The notifier may be gone after the awaits, so alive is tested before any member is touched.
  // The comparison leaves a different, newer choice pending when an older write finishes.
  if (alive && pending_ == mode) pending_.reset();
}

bool reduceMotionFrom(const ReduceMotionInputs& inputs) {
  if (inputs.platformDisablesAnimations) return true;
  if (inputs.animationScale == 0.0) return true;
  return inputs.storedNoAnimations.value_or(false);
}

const state::AsyncNotifierProvider<ThemeModeSetting> themeModeProvider =
    state::asyncNotifierProvider<ThemeModeSetting>();

const state::AsyncNotifierProvider<NoAnimationsSetting> noAnimationsSettingProvider =
    state::asyncNotifierProvider<NoAnimationsSetting>();

const state::Provider<bool> reduceMotionProvider = state::provider([](state::Ref& ref) {
  const auto& stored = ref.watch(noAnimationsSettingProvider);
  return reduceMotionFrom(ReduceMotionInputs{
      .platformDisablesAnimations = ref.watch(platformFlagProvider),
      .animationScale = ref.watch(animationScaleProvider),
      .storedNoAnimations = stored.hasValue() ? std::optional<bool>(stored.value()) : std::nullopt,
  });
});

}  // namespace qv
