#pragma once
// The stored look of the application: the theme mode (system, light, dark), the stored
// no-animations choice, and the reduced-motion value that combines it with the platform's
// animation settings. Start-up preloads the first two; the root and the motion helpers read
// the third.

#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/lifecycle/motion_notifiers.h"
#include "shell/settings/settings_list.h"
#include "shell/settings/stored_setting_notifier.h"

namespace qv {

enum class ThemeMode { system, light, dark };
const char* toString(ThemeMode mode);
// "light" gives light, "dark" gives dark, anything else (also none) follows the system.
ThemeMode parseThemeMode(const std::optional<std::string>& stored);

// The stored theme mode. `setThemeMode` shows the new mode at once, then stores its word
// ("dark", "light", "system"); a failed write is not caught.
class ThemeModeSetting : public state::AsyncNotifier<ThemeMode> {
 public:
  async::Future<ThemeMode> build() override;
  async::Future<void> setThemeMode(ThemeMode mode);
  async::Future<void> setMode(ThemeMode mode) { return setThemeMode(mode); }

 private:
  // A mode chosen while the load still ran wins over what the load read.
  std::optional<ThemeMode> pending_;
};

// The "No animations" switch, off when absent.
class NoAnimationsSetting final : public BoolSettingNotifier {
 public:
  NoAnimationsSetting() : BoolSettingNotifier(settings::reduceMotion) {}
  async::Future<void> setValue(bool value) { return setBoolSetting(value); }
};

extern const state::AsyncNotifierProvider<ThemeModeSetting> themeModeProvider;
extern const state::AsyncNotifierProvider<NoAnimationsSetting> noAnimationsSettingProvider;

// Inputs of the reduced-motion rule, so the rule is tested without a container.
struct ReduceMotionInputs {
  bool platformDisablesAnimations = false;
  double animationScale = 1.0;
  std::optional<bool> storedNoAnimations;  // none while the setting loads
  bool operator==(const ReduceMotionInputs&) const = default;
};
// First match wins: the platform's "animations off", an animation scale of exactly 0, else the
// stored setting (false while it has no value).
bool reduceMotionFrom(const ReduceMotionInputs& inputs);

// The combined reduced-motion value of the container.
extern const state::Provider<bool> reduceMotionProvider;

}  // namespace qv
