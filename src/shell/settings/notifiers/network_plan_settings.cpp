/*
 * Loads the three network-plan keys into one record and offers no setters. The keys are read
 * together after the store opens, so one value of the wrong type fails the whole load instead of
 * giving a partial record.
 */
#include "shell/settings/notifiers/network_plan_settings.h"

#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

async::Future<NetworkPlanSettings> NetworkPlanSettingsNotifier::build() {
  auto pendingPrefs = preferencesFor(ref());
  auto store = co_await pendingPrefs;
  co_return NetworkPlanSettings{
      .enabled = readSetting(*store, settings::networkPlanEnabled),
      .wifi = readSetting(*store, settings::networkPlanWifi),
      .cellular = readSetting(*store, settings::networkPlanCellular),
  };
}

const state::AsyncNotifierProvider<NetworkPlanSettingsNotifier> networkPlanSettingsProvider =
    state::asyncNotifierProvider<NetworkPlanSettingsNotifier>();

}  // namespace qv
