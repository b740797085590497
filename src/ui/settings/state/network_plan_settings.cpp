/*
 * Loads the network plan settings from the store in one pass: a missing enabled flag reads as off,
 * while the wifi and cellular numbers are passed on as read, with no default put in.
 */
#include "ui/settings/state/network_plan_settings.h"

#include "shell/settings/prefs_access.h"

namespace qv {

async::Future<NetworkPlanSettings> NetworkPlanSettingsNotifier::build() {
  auto pendingPrefs = preferencesFor(ref());
  auto store = co_await pendingPrefs;
  co_return NetworkPlanSettings{
      .enabled = store->getBool(kNetworkPlanEnabledKey).value_or(false),
      .wifi = store->getInt(kNetworkPlanWifiKey),
      .cellular = store->getInt(kNetworkPlanCellularKey),
  };
}

const state::AsyncNotifierProvider<NetworkPlanSettingsNotifier> networkPlanSettingsProvider =
    state::asyncNotifierProvider<NetworkPlanSettingsNotifier>();

}  // namespace qv
