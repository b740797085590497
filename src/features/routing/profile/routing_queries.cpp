/*
 * Turns a routing profile into the app lists, exit choices and domain rules that its callers act
 * on. Queries for actions, exits and rules walk the categories in profile order, skip inactive
 * ones and return nothing while global is on. Precedence comes from the order of writes, with
 * later passes overwriting earlier ones. The restart check compares these derived results instead
 * of raw profiles, and the platform app lists build on appsWithAction. The only shared state is
 * two torrent name sets, each built on first use.
 */
#include "features/routing/profile/routing_queries.h"

#include "platform/text/text.h"

namespace qv {

namespace {

// The package list in its documented order; the set form is for lookups.
constexpr std::array<std::string_view, 12> kAndroidTorrentPackages = {
    "com.delphicoder.flud",       "com.delphicoder.flud.paid",       "com.bittorrent.client",
    "com.bittorrent.client.pro",  "com.utorrent.client",             "com.utorrent.client.pro",
    "org.proninyaroslav.libretorrent", "com.biglybt.android.client", "com.frostwire.android",
    "hu.tagsoft.ttorrent.lite",   "hu.tagsoft.ttorrent.noads",       "intelligems.torrdroid"};

// Lower-cased because the source list has mixed case such as "uTorrent.exe", while
// isTorrentClientApp lower-cases its input. Without this step such names could not match.
const std::unordered_set<std::string>& desktopTorrentProcessesLowered() {
  static const std::unordered_set<std::string> names = [] {
    std::unordered_set<std::string> out;
    for (const auto name : kDesktopTorrentProcesses) out.insert(text::toLowerAscii(name));
    return out;
  }();
  return names;
}

void addAllAndroidTorrentPackages(OrderedSet<std::string>& out) {
  for (const auto name : kAndroidTorrentPackages) out.insert(std::string(name));
}

}  // namespace

const std::unordered_set<std::string>& androidTorrentPackages() {
  static const std::unordered_set<std::string> names = [] {
    std::unordered_set<std::string> out;
    for (const auto name : kAndroidTorrentPackages) out.emplace(name);
    return out;
  }();
  return names;
}

bool isCategoryActive(const RoutingProfile& profile, const RoutingCategory& category) {
  if (category.action != RuleAction::vpn) return true;
  return profile.defaultDirect || category.exit.has_value();
}

OrderedSet<std::string> appsWithAction(const RoutingProfile& profile, RuleAction action) {
  OrderedSet<std::string> out;
  if (profile.global) return out;
  for (const auto& category : profile.categories) {
    if (category.action != action || !isCategoryActive(profile, category)) continue;
    for (const auto& app : category.apps) out.insert(app);
  }
  return out;
}

OrderedSet<std::string> blockedAppsOf(const RoutingProfile& profile) { return appsWithAction(profile, RuleAction::block); }

OrderedMap<std::string, RuleAction> appActionsOf(const RoutingProfile& profile) {
  OrderedMap<std::string, RuleAction> out;
  if (profile.global) return out;
  // The pass order is the precedence: an app in both a vpn and a block category is written as vpn
  // first, then overwritten with block. Reordering this list changes which action wins.
  for (const auto action : {RuleAction::vpn, RuleAction::direct, RuleAction::block}) {
    for (const auto& category : profile.categories) {
      if (category.action != action || !isCategoryActive(profile, category)) continue;
      for (const auto& app : category.apps) out.assign(app, action);
    }
  }
  return out;
}

OrderedMap<std::string, std::string> appExitsOf(const RoutingProfile& profile) {
  OrderedMap<std::string, std::string> out;
  if (profile.global) return out;
  std::unordered_set<std::string> decided;
  for (const auto& category : profile.categories) {
    if (category.action != RuleAction::vpn || !isCategoryActive(profile, category)) continue;
    for (const auto& app : category.apps) {
      // Marks the app as decided even when this category has no exit, so a later category cannot
      // supply one. Testing out instead would lose that, since apps without an exit are never
      // stored there.
      if (!decided.insert(app).second) continue;
      if (category.exit) out.assign(app, *category.exit);
    }
  }
  return out;
}

std::vector<DomainRule> domainRulesOf(const RoutingProfile& profile) {
  if (profile.global) return {};
  OrderedMap<std::string, DomainRule> rules;
  for (const auto& category : profile.categories) {
    if (category.action != RuleAction::vpn || !isCategoryActive(profile, category)) continue;
    for (const auto& pattern : category.domains) {
      // putIfAbsent keeps the first vpn category's exit for a repeated pattern, whereas the passes
      // below use assign to override it.
      rules.putIfAbsent(pattern, DomainRule{pattern, RuleAction::vpn, category.exit});
    }
  }
  for (const auto action : {RuleAction::direct, RuleAction::block}) {
    for (const auto& category : profile.categories) {
      // No activity check is needed here, as direct and block categories are always active.
      if (category.action != action) continue;
      for (const auto& pattern : category.domains) rules.assign(pattern, DomainRule{pattern, action, std::nullopt});
    }
  }
  return rules.values();
}

bool routingDiffersForCore(const RoutingProfile& before, const RoutingProfile& after) {
  if (before.global != after.global || before.defaultDirect != after.defaultDirect) return true;
  if (!appActionsOf(before).sameEntries(appActionsOf(after))) return true;
  if (!appExitsOf(before).sameEntries(appExitsOf(after))) return true;
  // Compared as ordered lists, so a changed rule order counts as a difference, unlike the two app
  // maps above.
  return domainRulesOf(before) != domainRulesOf(after);
}

bool isTorrentClientApp(std::string_view app) {
  const std::string name = text::toLowerAscii(text::trim(app));
  if (name.empty()) return false;
  return androidTorrentPackages().count(name) != 0 || desktopTorrentProcessesLowered().count(name) != 0;
}

// Reads neither global nor category activity, so a vpn category counts even while it is inactive.
bool profileTunnelsAnything(const RoutingProfile& profile) {
  for (const auto& category : profile.categories) {
    if (category.action != RuleAction::vpn) continue;
    if (!category.domains.empty()) return true;
    for (const auto& app : category.apps) {
      if (!isTorrentClientApp(app)) return true;
    }
  }
  return false;
}

OrderedSet<std::string> allowedAppsForPlatformVpn(const RoutingProfile& profile) {
  OrderedSet<std::string> out;
  if (profile.global || !profile.defaultDirect) return out;
  for (const auto& app : appsWithAction(profile, RuleAction::vpn)) {
    if (androidTorrentPackages().count(app) == 0) out.insert(app);
  }
  return out;
}

OrderedSet<std::string> disallowedAppsForPlatformVpn(const RoutingProfile& profile) {
  // Android's VPN builder accepts allowed or disallowed apps but not both, so a non-empty allow
  // list empties this one.
  if (!allowedAppsForPlatformVpn(profile).empty()) return {};
  OrderedSet<std::string> out;
  if (!profile.global && !profile.defaultDirect) out = appsWithAction(profile, RuleAction::direct);
  // Added after the direct apps, which therefore come first; a package already present is not
  // added twice.
  addAllAndroidTorrentPackages(out);
  return out;
}

}  // namespace qv
