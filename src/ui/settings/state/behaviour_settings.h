#pragma once
// The boolean settings that the connection controller reads: each a key and a default. A
// value still loading is shown as off, so every default here is off too.

#include <string_view>

#include "ui/settings/state/stored_setting_notifier.h"

namespace qv {

inline constexpr std::string_view kAutoConnectOnLaunchKey = "quor.auto_connect_launch";
inline constexpr std::string_view kKillSwitchKey = "quor.kill_switch";
inline constexpr std::string_view kAutoFailoverKey = "quor.auto_failover";
inline constexpr std::string_view kCoreHighPriorityKey = "quor.core_high_priority";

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

inline const auto autoConnectOnLaunchProvider = state::asyncNotifierProvider<AutoConnectOnLaunchSetting>();
inline const auto killSwitchEnabledProvider = state::asyncNotifierProvider<KillSwitchSetting>();
inline const auto autoFailoverEnabledProvider = state::asyncNotifierProvider<AutoFailoverSetting>();
inline const auto coreHighPriorityProvider = state::asyncNotifierProvider<CorePrioritySetting>();

}  // namespace qv
