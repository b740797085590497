/*
 * Turns a snapshot of the connection, the kill switch and the location list into what the tray
 * shows: icon path, tooltip and menu entries. The functions keep no state of their own, and the
 * label tables are constant, so equal input gives equal output. The connection status is first
 * reduced to one of four tray states, which then selects the labels, the picture and whether
 * connect or disconnect is offered. Each entry that isn't a separator carries a text key; a click
 * reports that key, and locationOfKey turns a location's key back into its name.
 */
#include "desktop/tray/tray_menu.h"

#include <nlohmann/json.hpp>

#include "core/config/location_checks.h"
#include "platform/text/text.h"
#include "shell/l10n/formatters.h"

namespace qv {

namespace {

// Both limits count UTF-16 units. A text of 127 is kept whole, while one of 128 is cut to at most
// 126 so that the one-unit "…" still fits within 127.
constexpr std::size_t kTooltipLimit = 127;
constexpr std::size_t kTooltipCut = 126;

// The result refers into labels, so labels must outlive it. Disconnected leaves the switch and
// shares the final return with any value outside the enum.
const std::string& tooltipLabel(TrayIconState state, const TrayLabels& labels) {
  switch (state) {
    case TrayIconState::connected: return labels.tooltipConnected;
    case TrayIconState::connecting: return labels.tooltipConnecting;
    case TrayIconState::locked: return labels.tooltipLocked;
    case TrayIconState::disconnected: break;
  }
  return labels.tooltipDisconnected;
}

// Works like tooltipLabel, but picks the shorter texts without the application name, used for the
// menu's first line.
const std::string& statusLabel(TrayIconState state, const TrayLabels& labels) {
  switch (state) {
    case TrayIconState::connected: return labels.statusConnected;
    case TrayIconState::connecting: return labels.statusConnecting;
    case TrayIconState::locked: return labels.statusLocked;
    case TrayIconState::disconnected: break;
  }
  return labels.statusDisconnected;
}

// " · " and the selected location without its flag, while the tunnel is (being) up.
std::string locationSuffix(const TrayView& view) {
  const bool live = view.state == TrayIconState::connected || view.state == TrayIconState::connecting;
  // A missing or empty selection adds nothing, not even the " · ". While connected, "🇩🇪
  // Frankfurt_1" gives " · Frankfurt_1"; while locked or disconnected it gives an empty string.
  if (!live || !view.selectedLocation || view.selectedLocation->empty()) return {};
  return " · " + splitLeadingFlag(*view.selectedLocation).rest;
}

// Any one of the conditions is enough: a row with host "::" and port 443 is a notice, and so is
// one with port 1 on an ordinary host.
bool isNoticeRow(const LocationEntry& row) { return row.port < 2 || row.host == "0.0.0.0" || row.host == "::"; }

// Builds an entry with neither a check mark nor a submenu; the caller adds a submenu afterwards
// where one is needed.
TrayMenuItem item(TrayMenuKey key, std::string label, bool enabled) {
  return TrayMenuItem{std::string(trayMenuKeyText(key)), std::move(label), enabled, std::nullopt, std::nullopt};
}

nlohmann::json mapForm(const TrayMenuItem& item) {
  // A separator is the entry without a key, and it becomes the bare string "-" instead of an
  // object.
  if (!item.key) return "-";
  nlohmann::json out = {{"key", *item.key}, {"label", item.label}, {"enabled", item.enabled}};
  if (item.checked) out["checked"] = *item.checked;
  // An entry with an empty submenu still gets "submenu": [], while one without a submenu has no
  // such field.
  if (item.submenu) {
    auto list = nlohmann::json::array();
    for (const auto& child : *item.submenu) list.push_back(mapForm(child));
    out["submenu"] = std::move(list);
  }
  return out;
}

}  // namespace

std::string_view toString(TrayIconState state) {
  switch (state) {
    case TrayIconState::disconnected: return "disconnected";
    case TrayIconState::connecting: return "connecting";
    case TrayIconState::connected: return "connected";
    case TrayIconState::locked: return "locked";
  }
  // Reached only by a value outside the enum, since each named state returns above.
  return "?";
}

std::string toText(TrayIconState state) { return "TrayIconState." + std::string(toString(state)); }

// The path is relative, so the caller has to put its asset root in front. The view points at a
// string literal and stays valid.
std::string_view trayIconAsset(TrayIconState state) {
  switch (state) {
    case TrayIconState::connecting: return "assets/icons/tray_icon_connecting.png";
    case TrayIconState::connected: return "assets/icons/tray_icon_connected.png";
    case TrayIconState::locked: return "assets/icons/tray_icon_locked.png";
    case TrayIconState::disconnected: break;
  }
  return "assets/icons/tray_icon_disconnected.png";
}

// The kill switch matters only for disconnected and error: error with an armed switch gives
// locked, but connected with an armed switch stays connected. Stopping shows as disconnected even
// when the switch is armed.
TrayIconState trayIconStateFor(ConnectionStatus status, KillSwitchLockPhase killSwitch) {
  switch (status) {
    case ConnectionStatus::connected: return TrayIconState::connected;
    case ConnectionStatus::preparing:
    case ConnectionStatus::starting:
    case ConnectionStatus::reconnecting: return TrayIconState::connecting;
    case ConnectionStatus::disconnected:
    case ConnectionStatus::error:
      return killSwitch == KillSwitchLockPhase::armed ? TrayIconState::locked : TrayIconState::disconnected;
    case ConnectionStatus::stopping: break;
  }
  return TrayIconState::disconnected;
}

// These texts become the keys that menu clicks report, so code that handles clicks must agree with
// them.
std::string_view trayMenuKeyText(TrayMenuKey key) {
  switch (key) {
    case TrayMenuKey::status: return "status";
    case TrayMenuKey::show: return "show";
    case TrayMenuKey::servers: return "servers";
    case TrayMenuKey::serversPlaceholder: return "servers-placeholder";
    case TrayMenuKey::connect: return "connect";
    case TrayMenuKey::disconnect: return "disconnect";
    case TrayMenuKey::quit: return "quit";
  }
  return "?";
}

// Spelled out separately because the names differ from the menu keys: "serversPlaceholder" here,
// "servers-placeholder" there.
std::string toText(TrayMenuKey key) {
  switch (key) {
    case TrayMenuKey::status: return "TrayMenuKey.status";
    case TrayMenuKey::show: return "TrayMenuKey.show";
    case TrayMenuKey::servers: return "TrayMenuKey.servers";
    case TrayMenuKey::serversPlaceholder: return "TrayMenuKey.serversPlaceholder";
    case TrayMenuKey::connect: return "TrayMenuKey.connect";
    case TrayMenuKey::disconnect: return "TrayMenuKey.disconnect";
    case TrayMenuKey::quit: return "TrayMenuKey.quit";
  }
  return "TrayMenuKey.?";
}

const Bilingual<TrayLabels>& trayLabels() {
  // Built once, on the first call, and kept until the program ends, so references to the labels
  // can be held. Designated initializers must follow the order in which the fields are declared.
  static const Bilingual<TrayLabels> labels{
      .en = {
          .connect = "Connect VPN",
          .disconnect = "Disconnect VPN",
          .tooltipConnected = "Quorvane · connected",
          .tooltipConnecting = "Quorvane · connecting…",
          .tooltipDisconnected = "Quorvane · disconnected",
          .tooltipLocked = "Quorvane · internet blocked",
          .noLocations = "No locations",
          .loading = "Loading…",
          .quit = "Quit",
          .location = "Location",
          .show = "Show Quorvane",
          .statusConnected = "Connected",
          .statusConnecting = "Connecting…",
          .statusDisconnected = "Disconnected",
          .statusLocked = "Internet blocked",
      },
      .ru = {
          .connect = "Подключиться к VPN",
          .disconnect = "Отключить VPN",
          .tooltipConnected = "Quorvane · подключено",
          .tooltipConnecting = "Quorvane · подключаемся…",
          .tooltipDisconnected = "Quorvane · отключено",
          .tooltipLocked = "Quorvane · интернет заблокирован",
          .noLocations = "Нет локаций",
          .loading = "Загрузка…",
          .quit = "Выйти",
          .location = "Локация",
          .show = "Показать Quorvane",
          .statusConnected = "Подключено",
          .statusConnecting = "Подключаемся…",
          .statusDisconnected = "Отключено",
          .statusLocked = "Интернет заблокирован",
      },
  };
  return labels;
}

std::string trayTooltip(const TrayView& view, const TrayLabels& labels) {
  std::string text = tooltipLabel(view.state, labels) + locationSuffix(view);
  // The length is measured after the location is added, so a long name loses its end and the state
  // text in front survives.
  if (text::utf16Length(text) <= kTooltipLimit) return text;
  return std::string(text::cutToUtf16(text, kTooltipCut)) + "…";
}

// Has no length limit, unlike the tooltip.
std::string trayStatusLine(const TrayView& view, const TrayLabels& labels) {
  return statusLabel(view.state, labels) + locationSuffix(view);
}

std::vector<TrayMenuItem> trayMenuItems(const TrayView& view, const TrayLabels& labels) {
  std::vector<TrayMenuItem> locations;
  for (const LocationEntry& row : view.rows) {
    if (isNoticeRow(row)) continue;
    // The key keeps the full name so that a click can be traced to its location, while the label
    // drops the flag. An unset selection compares unequal to each name, so the entry gets checked
    // = false, not a missing mark. Underscores stay single here.
    locations.push_back(TrayMenuItem{std::string(kTrayLocationKeyPrefix) + row.name, splitLeadingFlag(row.name).rest,
                                     isConnectableLocation(row), view.selectedLocation == row.name, std::nullopt});
  }
  // Also taken when the list holds nothing but notices. The loading flag has no effect once one
  // real location is present.
  if (locations.empty()) {
    locations.push_back(item(TrayMenuKey::serversPlaceholder, view.loading ? labels.loading : labels.noLocations, false));
  }
  // The same two states that add the location to the status line. Disconnect is always enabled,
  // while connect, offered in the locked state too, needs a subscription.
  const bool live = view.state == TrayIconState::connected || view.state == TrayIconState::connecting;
  std::vector<TrayMenuItem> items;
  items.push_back(item(TrayMenuKey::status, trayStatusLine(view, labels), false));
  items.push_back(TrayMenuItem::separator());
  items.push_back(item(TrayMenuKey::show, labels.show, true));
  items.push_back(TrayMenuItem::separator());
  auto servers = item(TrayMenuKey::servers, labels.location, true);
  servers.submenu = std::move(locations);
  items.push_back(std::move(servers));
  items.push_back(TrayMenuItem::separator());
  items.push_back(live ? item(TrayMenuKey::disconnect, labels.disconnect, true)
                       : item(TrayMenuKey::connect, labels.connect, view.hasSubscription));
  items.push_back(TrayMenuItem::separator());
  items.push_back(item(TrayMenuKey::quit, labels.quit, true));
  return items;
}

std::string trayMenuJson(const std::vector<TrayMenuItem>& items) {
  auto list = nlohmann::json::array();
  for (const auto& i : items) list.push_back(mapForm(i));
  // The labels and keys must be valid UTF-8, because dump throws on anything else.
  return list.dump();
}

// Undoes the key built in trayMenuItems: "srv:🇩🇪 Frankfurt_1" gives the name with its flag, and
// "quit" gives none. A key that is only the prefix gives an empty name, which is not the same as
// none.
std::optional<std::string> locationOfKey(std::string_view key) {
  if (!key.starts_with(kTrayLocationKeyPrefix)) return std::nullopt;
  return std::string(key.substr(kTrayLocationKeyPrefix.size()));
}

}  // namespace qv
