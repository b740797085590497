/*
 * Pins down the tray's pure functions by feeding them hand-built states and comparing whole
 * results: the icon state, the menu in its JSON form, the connect item with its placeholder, and
 * the tooltip's length limit. Each menu or tooltip case fills a TrayView and passes it with one
 * language's labels, so no desktop or display is needed. The expected strings come from
 * trayLabels() and differ from the defaults written in TrayLabels, such as "Location" against
 * "Server".
 */
#include "desktop/tray/tray_menu.h"

#include <gtest/gtest.h>

#include "desktop/tray/tray_test_support.h"
#include "platform/text/text.h"

namespace qv {
namespace {

using test::trayRow;

// The kill switch matters only at rest: armed turns disconnected and error into locked, while a
// connected, reconnecting or stopping tunnel keeps the state its own status gives. An unavailable
// lock counts as no lock.
TEST(TrayIconState, PhasesAndKillSwitchGiveTheIconState) {
  struct Case {
    ConnectionStatus status;
    KillSwitchLockPhase lock;
    TrayIconState want;
  };
  const Case cases[] = {
      {ConnectionStatus::connected, KillSwitchLockPhase::armed, TrayIconState::connected},
      {ConnectionStatus::preparing, KillSwitchLockPhase::off, TrayIconState::connecting},
      {ConnectionStatus::starting, KillSwitchLockPhase::off, TrayIconState::connecting},
      {ConnectionStatus::reconnecting, KillSwitchLockPhase::armed, TrayIconState::connecting},
      {ConnectionStatus::disconnected, KillSwitchLockPhase::unavailable, TrayIconState::disconnected},
      {ConnectionStatus::stopping, KillSwitchLockPhase::armed, TrayIconState::disconnected},
      {ConnectionStatus::error, KillSwitchLockPhase::off, TrayIconState::disconnected},
      {ConnectionStatus::disconnected, KillSwitchLockPhase::armed, TrayIconState::locked},
      {ConnectionStatus::error, KillSwitchLockPhase::armed, TrayIconState::locked},
  };
  for (const auto& c : cases) {
    // The streamed name tells which row of the table failed, since the loop has no trace of its
    // own.
    EXPECT_EQ(trayIconStateFor(c.status, c.lock), c.want) << toText(c.want);
  }
  EXPECT_EQ(toText(TrayIconState::locked), "TrayIconState.locked");
  EXPECT_EQ(trayIconAsset(TrayIconState::connecting), "assets/icons/tray_icon_connecting.png");
  EXPECT_EQ(toText(TrayMenuKey::serversPlaceholder), "TrayMenuKey.serversPlaceholder");
}

// Comparing the whole JSON text also fixes the order of items and the place of the separators,
// which are written as "-". "checked" appears only on items that can be checked.
TEST(TrayMenu, TheMenuOfAConnectedTunnelInItsMapForm) {
  TrayView view;
  view.state = TrayIconState::connected;
  view.loading = false;
  view.hasSubscription = true;
  view.selectedLocation = "🇩🇪 Frankfurt_1";
  view.rows = {trayRow("🇩🇪 Frankfurt_1"), trayRow("notice", "0.0.0.0", 443), trayRow("panel", "198.51.100.1", 1),
               trayRow("v6 notice", "::", 443), trayRow("🇳🇱 Amsterdam")};
  view.rows.back().password.clear();  // the core could not dial it: shown, but disabled
  const auto items = trayMenuItems(view, trayLabels().en);
  EXPECT_EQ(trayMenuJson(items),
            R"([{"enabled":false,"key":"status","label":"Connected · Frankfurt_1"},"-",)"
            R"({"enabled":true,"key":"show","label":"Show Quorvane"},"-",)"
            R"({"enabled":true,"key":"servers","label":"Location","submenu":[)"
            R"({"checked":true,"enabled":true,"key":"srv:🇩🇪 Frankfurt_1","label":"Frankfurt_1"},)"
            R"({"checked":false,"enabled":false,"key":"srv:🇳🇱 Amsterdam","label":"Amsterdam"}]},"-",)"
            R"({"enabled":true,"key":"disconnect","label":"Disconnect VPN"},"-",)"
            R"({"enabled":true,"key":"quit","label":"Quit"}])");
  // The label drops the flag but the key keeps it, because the key must give back the exact name
  // by which the location is selected.
  EXPECT_EQ(locationOfKey("srv:🇩🇪 Frankfurt_1"), std::optional<std::string>("🇩🇪 Frankfurt_1"));
  EXPECT_EQ(locationOfKey("show"), std::nullopt);
}

// The connect item needs a subscription but not a loaded list: the second case is enabled while
// its rows are still empty. While connecting, the same slot already offers the disconnect action.
TEST(TrayMenu, ConnectItemAndPlaceholderFollowTheState) {
  struct Case {
    const char* name;
    TrayIconState state;
    bool subscription;
    bool loading;
    std::vector<LocationEntry> rows;
    std::string action;
    bool actionEnabled;
    std::string placeholder;
  };
  const Case cases[] = {
      {"no subscription", TrayIconState::disconnected, false, false, {}, "Connect VPN", false, "No locations"},
      {"subscription, list loading", TrayIconState::disconnected, true, true, {}, "Connect VPN", true, "Loading…"},
      {"connecting, only notices", TrayIconState::connecting, true, false, {trayRow("n", "0.0.0.0")}, "Disconnect VPN",
       true, "No locations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayView view;
    view.state = c.state;
    view.hasSubscription = c.subscription;
    view.loading = c.loading;
    view.rows = c.rows;
    const auto items = trayMenuItems(view, trayLabels().en);
    // Nine items are four separators between five entries, so index 4 is the servers item and
    // index 6 the connect or disconnect item. The assertion stops the test before a shorter menu
    // could be indexed out of range.
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[6].label, c.action);
    EXPECT_EQ(items[6].enabled, c.actionEnabled);
    ASSERT_TRUE(items[4].submenu);
    // With no usable row the submenu still holds one disabled entry. Rows that are all notices
    // count as none, as in the third case.
    ASSERT_EQ(items[4].submenu->size(), 1u);
    EXPECT_EQ((*items[4].submenu)[0].key, std::optional<std::string>("servers-placeholder"));
    EXPECT_EQ((*items[4].submenu)[0].label, c.placeholder);
    EXPECT_FALSE((*items[4].submenu)[0].enabled);
  }
}

TEST(TrayTooltip, LocationShownWhileLiveAndLongTextsCutWithoutSplittingAnEmoji) {
  TrayView view;
  view.selectedLocation = "🇫🇮 Helsinki";
  view.state = TrayIconState::disconnected;
  // A location is selected here too, yet it is not shown, because the tunnel is neither up nor
  // coming up.
  EXPECT_EQ(trayTooltip(view, trayLabels().ru), "Quorvane · отключено");
  view.state = TrayIconState::connecting;
  EXPECT_EQ(trayTooltip(view, trayLabels().ru), "Quorvane · подключаемся… · Helsinki");

  // "Quorvane · connected · " is 23 units; 103 letters end at unit 126, so an emoji (two units)
  // placed there straddles the cut and is left out whole.
  view.state = TrayIconState::connected;
  // 23 units of prefix and 102 letters make 125, so the emoji would take units 126 and 127.
  // Keeping 126 would split it; the cut falls back to 125, and the "…" brings the total to 126.
  std::string name(102, 'a');
  name.append("😀").append(80, 'b');
  view.selectedLocation = name;
  std::string want = "Quorvane · connected · ";
  want.append(102, 'a').append("…");
  std::string tip = trayTooltip(view, trayLabels().en);
  EXPECT_EQ(tip, want);
  EXPECT_EQ(text::utf16Length(tip), 126u);

  // 23 + 200 is 223 units with no pair at the cut, so the full 126 are kept and "…" makes 127.
  view.selectedLocation = std::string(200, 'x');
  tip = trayTooltip(view, trayLabels().en);
  EXPECT_EQ(text::utf16Length(tip), 127u);
  EXPECT_TRUE(tip.ends_with("x…"));

  view.selectedLocation = std::string(127 - 23, 'y');  // exactly 127 units: left whole
  EXPECT_EQ(text::utf16Length(trayTooltip(view, trayLabels().en)), 127u);
  EXPECT_FALSE(trayTooltip(view, trayLabels().en).ends_with("…"));
}

}  // namespace
}  // namespace qv
