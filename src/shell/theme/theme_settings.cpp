#include "shell/theme/theme_settings.h"

#include "shell/settings/prefs_access.h"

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
  auto prefs = co_await preferencesFor(ref());
  const ThemeMode loaded = parseThemeMode(prefs->getString(kThemeModeSettingKey));
  co_return pending_.value_or(loaded);
}

async::Future<void> ThemeModeSetting::setMode(ThemeMode mode) {
  auto alive = aliveHandle();
  pending_ = mode;
  setState(state::AsyncValue<ThemeMode>::data(mode));
  auto prefs = co_await preferencesFor(ref());
  co_await prefs->setString(kThemeModeSettingKey, toString(mode));
  if (alive && pending_ == mode) pending_.reset();
}

async::Future<bool> NoAnimationsSetting::build() {
  auto prefs = co_await preferencesFor(ref());
  const bool loaded = prefs->getBool(kNoAnimationsSettingKey).value_or(false);
  co_return pending_.value_or(loaded);
}

async::Future<void> NoAnimationsSetting::setValue(bool value) {
  auto alive = aliveHandle();
  pending_ = value;
  setState(state::AsyncValue<bool>::data(value));
  auto prefs = co_await preferencesFor(ref());
  co_await prefs->setBool(kNoAnimationsSettingKey, value);
  if (alive && pending_ == value) pending_.reset();
}

bool reduceMotionFrom(const ReduceMotionInputs& inputs) {
  if (inputs.platformDisablesAnimations) return true;
  if (inputs.animationScale == 0.0) return true;
  return inputs.storedNoAnimations.value_or(false);
}

}  // namespace qv
