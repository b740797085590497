/*
 * Defines the global provider objects that link each boolean setting's notifier class to the state
 * containers. A provider is constant and shared, while the loaded value belongs to the container
 * that reads it. Two containers over the same settings store therefore load separately, and
 * invalidating a provider in one of them makes that container read the store again.
 */
#include "shell/settings/notifiers/behaviour_settings.h"

namespace qv {

const state::AsyncNotifierProvider<StartMinimizedSetting> startMinimizedProvider =
    state::asyncNotifierProvider<StartMinimizedSetting>();

const state::AsyncNotifierProvider<CenterWindowSetting> centerWindowProvider =
    state::asyncNotifierProvider<CenterWindowSetting>();

const state::AsyncNotifierProvider<CloseToTrayNotifier> closeToTrayProvider =
    state::asyncNotifierProvider<CloseToTrayNotifier>();

const state::AsyncNotifierProvider<BrandedFlyoutSetting> brandedFlyoutProvider =
    state::asyncNotifierProvider<BrandedFlyoutSetting>();

const state::AsyncNotifierProvider<AutoConnectOnLaunchSetting> autoConnectOnLaunchProvider =
    state::asyncNotifierProvider<AutoConnectOnLaunchSetting>();

const state::AsyncNotifierProvider<KillSwitchSetting> killSwitchEnabledProvider =
    state::asyncNotifierProvider<KillSwitchSetting>();

const state::AsyncNotifierProvider<AutoFailoverSetting> autoFailoverEnabledProvider =
    state::asyncNotifierProvider<AutoFailoverSetting>();

const state::AsyncNotifierProvider<CorePrioritySetting> coreHighPriorityProvider =
    state::asyncNotifierProvider<CorePrioritySetting>();

}  // namespace qv
