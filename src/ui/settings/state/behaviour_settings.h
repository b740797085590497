#pragma once
// The boolean settings of how the application starts, closes and connects: each a key and a
// default. A value still loading is shown as off, so every default here is off too; a missing
// "quor.close_to_tray" is a choice not yet made, which the window's close handler asks about.
// The no-animations setting sits with the theme, which reads it at start.

#include <string_view>

#include "shell/settings/stored_setting_notifier.h"

namespace qv {

inline constexpr std::string_view kStartMinimizedSettingKey = "quor.start_minimized";
inline constexpr std::string_view kCenterWindowKey = "quor.center_window_on_launch";
inline constexpr std::string_view kCloseToTrayKey = "quor.close_to_tray";
inline constexpr std::string_view kBrandedFlyoutKey = "quor.branded_tray_flyout";
inline constexpr std::string_view kAutoConnectOnLaunchKey = "quor.auto_connect_launch";
inline constexpr std::string_view kKillSwitchKey = "quor.kill_switch";
inline constexpr std::string_view kAutoFailoverKey = "quor.auto_failover";
inline constexpr std::string_view kCoreHighPriorityKey = "quor.core_high_priority";

class StartMinimizedSetting final : public BoolSettingNotifier {
 public:
  StartMinimizedSetting() : BoolSettingNotifier(kStartMinimizedSettingKey, false) {}
};
class CenterWindowSetting final : public BoolSettingNotifier {
 public:
  CenterWindowSetting() : BoolSettingNotifier(kCenterWindowKey, false) {}
};
class CloseToTrayNotifier final : public BoolSettingNotifier {
 public:
  CloseToTrayNotifier() : BoolSettingNotifier(kCloseToTrayKey, false) {}
};
class BrandedFlyoutSetting final : public BoolSettingNotifier {
 public:
  BrandedFlyoutSetting() : BoolSettingNotifier(kBrandedFlyoutKey, false) {}
};
class AutoConnectOnLaunchSetting final : public BoolSettingNotifier {
 public:
  AutoConnectOnLaunchSetting() : BoolSettingNotifier(kAutoConnectOnLaunchKey, false) {}
};
class KillSwitchSetting final : public BoolSettingNotifier {
 public:
  KillSwitchSetting() : BoolSettingNotifier(kKillSwitchKey, false) {}
};
class AutoFailoverSetting final : public BoolSettingNotifier {
 public:
  AutoFailoverSetting() : BoolSettingNotifier(kAutoFailoverKey, false) {}
};
class CorePrioritySetting final : public BoolSettingNotifier {
 public:
  CorePrioritySetting() : BoolSettingNotifier(kCoreHighPriorityKey, false) {}
};

extern const state::AsyncNotifierProvider<StartMinimizedSetting> startMinimizedProvider;
extern const state::AsyncNotifierProvider<CenterWindowSetting> centerWindowProvider;
extern const state::AsyncNotifierProvider<CloseToTrayNotifier> closeToTrayProvider;
extern const state::AsyncNotifierProvider<BrandedFlyoutSetting> brandedFlyoutProvider;
extern const state::AsyncNotifierProvider<AutoConnectOnLaunchSetting> autoConnectOnLaunchProvider;
extern const state::AsyncNotifierProvider<KillSwitchSetting> killSwitchEnabledProvider;
extern const state::AsyncNotifierProvider<AutoFailoverSetting> autoFailoverEnabledProvider;
extern const state::AsyncNotifierProvider<CorePrioritySetting> coreHighPriorityProvider;

}  // namespace qv
