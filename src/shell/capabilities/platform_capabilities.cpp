/*
 * Builds, prints and hashes the record of what the platform offers. The provider at the end feeds
 * the helper service's answer into desktopPlatformCapabilities, and every other field keeps its
 * default from the struct.
 */
#include "shell/capabilities/platform_capabilities.h"

#include <fmt/format.h>

#include <functional>

namespace qv {

// Both functions test one enumerator and give the other name for anything else, so a third
// enumerator would need its own case.
const char* toString(AppRuleKind kind) { return kind == AppRuleKind::processPicker ? "processPicker" : "installedApps"; }
const char* toString(RulesTransfer transfer) { return transfer == RulesTransfer::file ? "file" : "clipboard"; }

std::string PlatformCapabilities::toString() const {
  // The qv:: prefix is needed because the member toString hides the free functions of that name.
  return fmt::format(
      "PlatformCapabilities(killSwitch: {}, perAppTunnel: {}, alwaysOnTunnel: {}, appRules: {}, rulesTransfer: {}, "
      "batteryOptimisation: {}, notificationPermission: {}, televisionInterface: {}, trayIcon: {}, "
      "homeScreenWidget: {})",
      qv::toString(killSwitch), perAppTunnel, alwaysOnTunnel, qv::toString(appRules), qv::toString(rulesTransfer),
      batteryOptimisation, notificationPermission, televisionInterface, trayIcon, homeScreenWidget);
}

PlatformCapabilities desktopPlatformCapabilities(bool helperServiceSupported) {
  PlatformCapabilities c;
  c.killSwitch = helperServiceSupported ? KillSwitchKind::helper : KillSwitchKind::none;
  return c;
}

}  // namespace qv

std::size_t std::hash<qv::PlatformCapabilities>::operator()(const qv::PlatformCapabilities& c) const noexcept {
  std::size_t seed = 0;
  // Takes in the same ten fields that operator== compares, so equal records hash alike. Each step
  // mixes in the seed so far, which makes the order count; the added constant keeps leading zeros
  // from vanishing: a first value of 0 turns seed 0 into 0x9e3779b97f4a7c15.
  for (std::size_t v : {static_cast<std::size_t>(c.killSwitch), static_cast<std::size_t>(c.perAppTunnel),
                        static_cast<std::size_t>(c.alwaysOnTunnel), static_cast<std::size_t>(c.appRules),
                        static_cast<std::size_t>(c.rulesTransfer), static_cast<std::size_t>(c.batteryOptimisation),
                        static_cast<std::size_t>(c.notificationPermission),
                        static_cast<std::size_t>(c.televisionInterface), static_cast<std::size_t>(c.trayIcon),
                        static_cast<std::size_t>(c.homeScreenWidget)})
    seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

namespace qv {

// Watching the helper provider, rather than reading it once, makes the record follow a change of
// its answer.
const state::Provider<PlatformCapabilities> platformCapabilitiesProvider = state::provider(
    [](state::Ref& ref) { return desktopPlatformCapabilities(ref.watch(helperServiceSupportedProvider)); });

}  // namespace qv
