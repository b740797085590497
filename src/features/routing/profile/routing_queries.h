#pragma once
// The fixed questions the rest of the client asks of a routing profile. The configuration
// builder, the connection controller and the screens never read categories themselves, so a
// rule means the same everywhere. Every query is a pure single pass and never throws.

#include "features/routing/profile/domain_rule.h"
#include "features/routing/profile/ordered_map.h"
#include "features/routing/profile/ordered_set.h"
#include "features/routing/profile/routing_profile.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv {

// Torrent clients, compared trimmed and lower-cased: mobile packages, then desktop processes.
const std::unordered_set<std::string>& androidTorrentPackages();
inline constexpr std::array<std::string_view, 20> kDesktopTorrentProcesses = {
    "qbittorrent.exe", "uTorrent.exe",        "BitTorrent.exe",     "deluge.exe",       "transmission-qt.exe",
    "Vuze.exe",        "BiglyBT.exe",         "tixati.exe",         "FrostWire.exe",    "BitComet.exe",
    "BitLord.exe",     "qbittorrent",         "qbittorrent-nox",    "transmission-gtk", "transmission-qt",
    "transmission-daemon", "transmission-cli", "ktorrent",          "rtorrent",         "aria2c"};

// direct and block categories always change something; a vpn category only with an exit of
// its own or while everything else goes direct.
bool isCategoryActive(const RoutingProfile& profile, const RoutingCategory& category);

// The apps of the active categories with the action, in order; empty while global is on.
OrderedSet<std::string> appsWithAction(const RoutingProfile& profile, RuleAction action);
OrderedSet<std::string> blockedAppsOf(const RoutingProfile& profile);
// Each app's effective action: block over direct over vpn; empty while global is on.
OrderedMap<std::string, RuleAction> appActionsOf(const RoutingProfile& profile);
// App → exit location, decided by the first active vpn category that lists the app.
OrderedMap<std::string, std::string> appExitsOf(const RoutingProfile& profile);
// The effective domain rules, block over direct over vpn, the first vpn category giving the
// exit; empty while global is on.
std::vector<DomainRule> domainRulesOf(const RoutingProfile& profile);

// Whether the core must be restarted to apply the new profile.
bool routingDiffersForCore(const RoutingProfile& before, const RoutingProfile& after);
// Some vpn category holds a domain entry or an application other than a torrent client.
bool profileTunnelsAnything(const RoutingProfile& profile);
bool isTorrentClientApp(std::string_view app);

// What a mobile platform's VPN service tunnels (only these) or leaves out (everything else).
OrderedSet<std::string> allowedAppsForPlatformVpn(const RoutingProfile& profile);
OrderedSet<std::string> disallowedAppsForPlatformVpn(const RoutingProfile& profile);

}  // namespace qv
