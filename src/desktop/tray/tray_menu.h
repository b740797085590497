#pragma once
// What the tray shows, computed from the connection's state alone: the icon's state and
// picture, its tooltip and its menu. Nothing here touches the desktop, so the controller can
// compare what it would show with what it showed last and skip the native calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/errors/vpn_status.h"
#include "connection/kill_switch/kill_switch_state.h"
#include "locations/model/location_entry.h"
#include "shell/l10n/bilingual.h"

namespace qv {

enum class TrayIconState { disconnected, connecting, connected, locked };
std::string_view toString(TrayIconState state);
// "TrayIconState." and the member's name.
std::string toText(TrayIconState state);
// The picture's path inside the installed asset folder.
std::string_view trayIconAsset(TrayIconState state);
TrayIconState trayIconStateFor(ConnectionStatus status, KillSwitchLockPhase killSwitch);

enum class TrayMenuKey { status, show, servers, serversPlaceholder, connect, disconnect, quit };
std::string_view trayMenuKeyText(TrayMenuKey key);
// "TrayMenuKey." and the member's name.
std::string toText(TrayMenuKey key);
inline constexpr std::string_view kTrayLocationKeyPrefix = "srv:";

struct TrayLabels {
  std::string connect = "Connect VPN";
  std::string disconnect = "Disconnect VPN";
  std::string tooltipConnected = "Quorvane · connected";
  std::string tooltipConnecting = "Quorvane · connecting…";
  std::string tooltipDisconnected = "Quorvane · disconnected";
  std::string tooltipLocked = "Quorvane · internet blocked";
  std::string noLocations = "No servers";
  std::string loading = "Loading…";
  std::string quit = "Quit";
  std::string location = "Server";
  std::string show = "Show";
  std::string statusConnected = "Connected";
  std::string statusConnecting = "Connecting…";
  std::string statusDisconnected = "Disconnected";
  std::string statusLocked = "Internet blocked";
  bool operator==(const TrayLabels&) const = default;
};
const Bilingual<TrayLabels>& trayLabels();

struct TrayMenuItem {
  std::optional<std::string> key;  // none: a separator
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;  // none: not checkable
  std::optional<std::vector<TrayMenuItem>> submenu;
  bool operator==(const TrayMenuItem&) const = default;
  static TrayMenuItem separator() { return TrayMenuItem{std::nullopt, {}, true, std::nullopt, std::nullopt}; }
};

// What the menu and tooltip are made of.
struct TrayView {
  TrayIconState state = TrayIconState::disconnected;
  std::vector<LocationEntry> rows;
  bool loading = true;
  std::optional<std::string> selectedLocation;
  bool hasSubscription = false;
};

// The tooltip: the state's text, with the selected location (its flag left out) while connected
// or connecting; past 127 UTF-16 units cut to 126 (125 rather than split a surrogate pair) and "…".
std::string trayTooltip(const TrayView& view, const TrayLabels& labels);
std::string trayStatusLine(const TrayView& view, const TrayLabels& labels);
std::vector<TrayMenuItem> trayMenuItems(const TrayView& view, const TrayLabels& labels);
// The menu's map form as JSON text: what decides whether the native menu is rebuilt.
std::string trayMenuJson(const std::vector<TrayMenuItem>& items);
// The location name of a "srv:" key, or none for any other key.
std::optional<std::string> locationOfKey(std::string_view key);

}  // namespace qv
