#pragma once
// What the platform offers the screens, one record per container.

#include <cstddef>
#include <string>

#include "connection/kill_switch/kill_switch_kind.h"
#include "platform/state/state.h"
#include "shell/app/shell_inputs.h"

namespace qv {

// How routing rules pick applications: running processes, or installed applications.
enum class AppRuleKind { processPicker, installedApps };
// How routing rules travel: as files, or through the clipboard.
enum class RulesTransfer { file, clipboard };

const char* toString(AppRuleKind kind);
const char* toString(RulesTransfer transfer);

struct PlatformCapabilities {
  KillSwitchKind killSwitch = KillSwitchKind::none;
  bool perAppTunnel = false;
  bool alwaysOnTunnel = false;
  AppRuleKind appRules = AppRuleKind::processPicker;
  RulesTransfer rulesTransfer = RulesTransfer::file;
  bool batteryOptimisation = false;
  bool notificationPermission = false;
  bool televisionInterface = false;
  bool trayIcon = true;
  bool homeScreenWidget = false;

  bool operator==(const PlatformCapabilities&) const = default;
  std::string toString() const;
};

// This platform's record, given whether a helper service answers.
PlatformCapabilities desktopPlatformCapabilities(bool helperServiceSupported);

extern const state::Provider<PlatformCapabilities> platformCapabilitiesProvider;

}  // namespace qv

template <>
struct std::hash<qv::PlatformCapabilities> {
  std::size_t operator()(const qv::PlatformCapabilities& c) const noexcept;
};
