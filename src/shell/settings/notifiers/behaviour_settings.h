#pragma once
// The boolean settings of how the application starts, closes and connects, each over its entry of
// the settings list. A value still loading is shown as off, so every default of these is off too;
// a missing close-to-tray key is a choice not yet made, which the window's close handler asks
// about. The no-animations setting sits with the theme, which reads it at start.

#include "shell/settings/settings_list.h"
#include "shell/settings/stored_setting_notifier.h"

namespace qv {

class StartMinimizedSetting final : public BoolSettingNotifier {
 public:
  StartMinimizedSetting() : BoolSettingNotifier(settings::startMinimized) {}
};
class CenterWindowSetting final : public BoolSettingNotifier {
 public:
  CenterWindowSetting() : BoolSettingNotifier(settings::centerWindowOnLaunch) {}
};
class CloseToTrayNotifier final : public BoolSettingNotifier {
 public:
  CloseToTrayNotifier() : BoolSettingNotifier(settings::closeToTray) {}
};
class BrandedFlyoutSetting final : public BoolSettingNotifier {
 public:
  BrandedFlyoutSetting() : BoolSettingNotifier(settings::brandedTrayFlyout) {}
};
class AutoConnectOnLaunchSetting final : public BoolSettingNotifier {
 public:
  AutoConnectOnLaunchSetting() : BoolSettingNotifier(settings::autoConnectOnLaunch) {}
};
class KillSwitchSetting final : public BoolSettingNotifier {
 public:
  KillSwitchSetting() : BoolSettingNotifier(settings::killSwitch) {}
};
class AutoFailoverSetting final : public BoolSettingNotifier {
 public:
  AutoFailoverSetting() : BoolSettingNotifier(settings::autoFailover) {}
};
class CorePrioritySetting final : public BoolSettingNotifier {
 public:
  CorePrioritySetting() : BoolSettingNotifier(settings::coreHighPriority) {}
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
