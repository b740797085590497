/*
 * Checks the routing queries with GoogleTest on small profiles built in memory by two helpers. The
 * cases cover activity, the global switch, precedence between actions, exit choice, restart
 * detection, torrent client matching and the platform app lists. Expected results are often
 * compared with their order, because rule order decides whether the core restarts and first place
 * is kept when an action is overwritten.
 */
#include "features/routing/profile/routing_queries.h"

#include "core/config/geo/test_printing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// Fills RoutingCategory by position, so a change to the order of its fields must be mirrored here.
// The display name stays empty and the exit comes last, as most cases need none.
RoutingCategory category(std::string id, RuleAction action, std::vector<std::string> apps,
                         std::vector<std::string> domains = {}, std::optional<std::string> exit = std::nullopt) {
  return RoutingCategory{std::move(id), "", action, OrderedSet<std::string>(apps.begin(), apps.end()),
                         std::move(domains), std::nullopt, std::nullopt, std::move(exit)};
}

// The parameters take defaultDirect before global, while the struct is filled with global first. A
// call such as profileOf({}, true) therefore sets defaultDirect.
RoutingProfile profileOf(std::vector<RoutingCategory> categories, bool defaultDirect = false, bool global = false) {
  return RoutingProfile{std::move(categories), std::nullopt, global, defaultDirect};
}

std::vector<std::string> items(const OrderedSet<std::string>& set) { return set.items(); }

TEST(RoutingQueriesTest, ActiveCategories) {
  const auto vpnPlain = category("v", RuleAction::vpn, {"a"});
  const auto vpnExit = category("e", RuleAction::vpn, {"a"}, {}, "Oslo");
  const auto direct = category("d", RuleAction::direct, {});
  EXPECT_FALSE(isCategoryActive(profileOf({}), vpnPlain));
  EXPECT_TRUE(isCategoryActive(profileOf({}, true), vpnPlain));
  EXPECT_TRUE(isCategoryActive(profileOf({}), vpnExit));
  EXPECT_TRUE(isCategoryActive(profileOf({}), direct));
  // Global is on here and the category still counts as active: isCategoryActive ignores that
  // switch, and the queries test it themselves.
  EXPECT_TRUE(isCategoryActive(profileOf({}, false, true), category("b", RuleAction::block, {})));
}

TEST(RoutingQueriesTest, GlobalSilencesEveryCategoryQuery) {
  const auto profile = profileOf({category("d", RuleAction::direct, {"a"}, {"a.test"}),
                                  category("v", RuleAction::vpn, {"b"}, {"b.test"}, "Oslo"),
                                  category("x", RuleAction::block, {"c"}, {"c.test"})},
                                 true, true);
  EXPECT_TRUE(appsWithAction(profile, RuleAction::direct).empty());
  EXPECT_TRUE(blockedAppsOf(profile).empty());
  EXPECT_TRUE(appActionsOf(profile).empty());
  EXPECT_TRUE(appExitsOf(profile).empty());
  EXPECT_TRUE(domainRulesOf(profile).empty());
  EXPECT_TRUE(allowedAppsForPlatformVpn(profile).empty());
  // Only the torrent packages remain. The direct app "a" is left out because global is on.
  EXPECT_EQ(disallowedAppsForPlatformVpn(profile).size(), 12u);
  // The one query here that global does not silence, since it looks only at what the vpn
  // categories contain.
  EXPECT_TRUE(profileTunnelsAnything(profile));
}

TEST(RoutingQueriesTest, InactiveVpnCategoryContributesNothing) {
  const auto plain = profileOf({category("v", RuleAction::vpn, {"a"}, {"a.test"})});
  EXPECT_TRUE(appsWithAction(plain, RuleAction::vpn).empty());
  EXPECT_TRUE(appActionsOf(plain).empty());
  EXPECT_TRUE(domainRulesOf(plain).empty());
  // The category is inactive, having no exit while defaultDirect is off, yet its contents still
  // count for this query.
  EXPECT_TRUE(profileTunnelsAnything(plain));

  const auto withExit = profileOf({category("v", RuleAction::vpn, {"a"}, {"a.test"}, "Oslo")});
  EXPECT_THAT(appExitsOf(withExit), ElementsAre(Pair("a", "Oslo")));
  EXPECT_THAT(domainRulesOf(withExit), ElementsAre(DomainRule{"a.test", RuleAction::vpn, "Oslo"}));
  EXPECT_THAT(appActionsOf(withExit), ElementsAre(Pair("a", RuleAction::vpn)));
}

TEST(RoutingQueriesTest, AppActionsBlockOverDirectOverVpnKeepingFirstPlace) {
  const auto profile = profileOf({category("v", RuleAction::vpn, {"both-vd", "vpn-only"}),
                                  category("d", RuleAction::direct, {"both-db", "both-vd", "direct-only"}),
                                  category("b", RuleAction::block, {"both-db"})},
                                 true);
  // The vpn pass stores "both-vd" and "vpn-only". The direct pass adds "both-db", overwrites
  // "both-vd" where it stands and adds "direct-only". The block pass then overwrites "both-db",
  // which stays third.
  EXPECT_THAT(appActionsOf(profile),
              ElementsAre(Pair("both-vd", RuleAction::direct), Pair("vpn-only", RuleAction::vpn),
                          Pair("both-db", RuleAction::block), Pair("direct-only", RuleAction::direct)));
  // appsWithAction filters by category and does not settle conflicts, so "both-db" appears in the
  // direct list and in the blocked list.
  EXPECT_THAT(items(appsWithAction(profile, RuleAction::direct)), ElementsAre("both-db", "both-vd", "direct-only"));
  EXPECT_THAT(items(blockedAppsOf(profile)), ElementsAre("both-db"));
}

TEST(RoutingQueriesTest, FirstActiveVpnCategoryDecidesAnAppsExit) {
  // defaultDirect must be on for this case. Otherwise "plain" would be inactive and skipped, and
  // "a" would take its exit from "oslo".
  const auto profile = profileOf({category("plain", RuleAction::vpn, {"a"}),
                                  category("oslo", RuleAction::vpn, {"a", "b"}, {}, "Oslo"),
                                  category("riga", RuleAction::vpn, {"b", "c"}, {}, "Riga")},
                                 true);
  // "a" is listed first by a category without an exit: it keeps the main location.
  EXPECT_THAT(appExitsOf(profile), ElementsAre(Pair("b", "Oslo"), Pair("c", "Riga")));
}

TEST(RoutingQueriesTest, DomainRulesBlockOverDirectOverVpn) {
  // defaultDirect is off, so both vpn categories are active only through their exits.
  const auto profile =
      profileOf({category("a", RuleAction::vpn, {}, {"shared.test", "vpn.test"}, "A"),
                 category("b", RuleAction::vpn, {}, {"shared.test", "Vpn.test"}, "B"),
                 category("d", RuleAction::direct, {}, {"shared.test", "direct.test", "blocked.test"}),
                 category("x", RuleAction::block, {}, {"blocked.test"})});
  // "shared.test" enters first with exit "A", then the direct pass replaces the rule and drops the
  // exit but keeps its place. "blocked.test" goes from direct to block in the same way. Patterns
  // are compared with case, so "vpn.test" and "Vpn.test" remain two rules.
  EXPECT_THAT(domainRulesOf(profile), ElementsAre(DomainRule{"shared.test", RuleAction::direct, std::nullopt},
                                                  DomainRule{"vpn.test", RuleAction::vpn, "A"},
                                                  DomainRule{"Vpn.test", RuleAction::vpn, "B"},
                                                  DomainRule{"direct.test", RuleAction::direct, std::nullopt},
                                                  DomainRule{"blocked.test", RuleAction::block, std::nullopt}));
  const auto onlyVpn = profileOf({category("a", RuleAction::vpn, {}, {"p.test"}, "A"),
                                  category("b", RuleAction::vpn, {}, {"p.test"}, "B")});
  EXPECT_THAT(domainRulesOf(onlyVpn), ElementsAre(DomainRule{"p.test", RuleAction::vpn, "A"}));
}

TEST(RoutingQueriesTest, WhatCountsAsADifferenceForTheCore) {
  // Two direct categories hold domains so that swapping them can change the rule order. The base
  // rules come out as y.test, x.test, w.test, because vpn rules are collected first.
  const auto base = profileOf({category("d", RuleAction::direct, {"a", "b"}, {"x.test"}),
                               category("v", RuleAction::vpn, {"c"}, {"y.test"}, "Oslo"),
                               category("w", RuleAction::direct, {}, {"w.test"})});
  struct Case {
    const char* what;
    std::function<RoutingProfile(RoutingProfile)> change;
    bool differs;
  };
  const Case cases[] = {
      {"nothing", [](RoutingProfile p) { return p; }, false},
      {"names, ids, preset fields, selected location",
       [](RoutingProfile p) {
         // None of the queries being compared reads these fields, so changing them leaves the
         // derived results equal.
         p.categories[0].name = "renamed";
         p.categories[0].id = "other";
         p.categories[1].presetId = "preset";
         p.categories[1].presetVersion = 9;
         p.selectedServer = "Riga";
         return p;
       },
       false},
      {"apps reordered within a category",
       [](RoutingProfile p) {
         // App actions are compared by entries, not by order.
         p.categories[0].apps = OrderedSet<std::string>{"b", "a"};
         return p;
       },
       false},
      {"an inactive vpn category added",
       [](RoutingProfile p) {
         // Without an exit, and with defaultDirect off, the new category adds neither "z" nor
         // "z.test".
         p.categories.push_back(category("n", RuleAction::vpn, {"z"}, {"z.test"}));
         return p;
       },
       false},
      {"categories of different actions reordered",
       [](RoutingProfile p) {
         // Rules are gathered one action at a time, so the order between a direct and a vpn
         // category is lost: the result is still y.test, x.test, w.test.
         std::swap(p.categories[0], p.categories[1]);
         return p;
       },
       false},
      {"categories with domains reordered",
       [](RoutingProfile p) {
         // Both categories are direct, so the swap turns y.test, x.test, w.test into y.test,
         // w.test, x.test, which counts as a difference.
         std::swap(p.categories[0], p.categories[2]);
         return p;
       },
       true},
      {"global", [](RoutingProfile p) { return p.copyWith({.global = true}); }, true},
      {"defaultDirect", [](RoutingProfile p) { return p.copyWith({.defaultDirect = true}); }, true},
      {"an app's action",
       [](RoutingProfile p) {
         p.categories[0].action = RuleAction::block;
         return p;
       },
       true},
      {"an exit",
       [](RoutingProfile p) {
         // Changes both the exit stored for "c" and the exit in the rule for "y.test".
         p.categories[1].exit = "Riga";
         return p;
       },
       true},
      {"a domain entry",
       [](RoutingProfile p) {
         p.categories[0].domains.push_back("new.test");
         return p;
       },
       true},
  };
  for (const auto& c : cases) {
    // Each change is applied to a copy, so base stays the same for the next case.
    EXPECT_EQ(routingDiffersForCore(base, c.change(base)), c.differs) << c.what;
    // The comparison must give the same answer in both directions, for example when an entry is
    // removed instead of added.
    EXPECT_EQ(routingDiffersForCore(c.change(base), base), c.differs) << c.what << " (reversed)";
  }
}

TEST(RoutingQueriesTest, TorrentClientsDoNotCountAsTunnelling) {
  // Trimmed and lower-cased, the name becomes "qbittorrent", which is in the desktop list, so
  // nothing is left to tunnel.
  EXPECT_FALSE(profileTunnelsAnything(profileOf({category("v", RuleAction::vpn, {"  QBittorrent "})})));
  // A single domain entry is enough, whatever the apps are.
  EXPECT_TRUE(profileTunnelsAnything(profileOf({category("v", RuleAction::vpn, {"qbittorrent"}, {"a.test"})})));
  EXPECT_TRUE(profileTunnelsAnything(profileOf({category("v", RuleAction::vpn, {"qbittorrent", "firefox"})})));
  EXPECT_FALSE(profileTunnelsAnything(profileOf({category("d", RuleAction::direct, {"firefox"}, {"a.test"})})));
  EXPECT_FALSE(profileTunnelsAnything(profileOf({})));

  EXPECT_TRUE(isTorrentClientApp("UTORRENT.EXE"));
  EXPECT_TRUE(isTorrentClientApp(" com.utorrent.client "));
  EXPECT_TRUE(isTorrentClientApp("aria2c"));
  EXPECT_FALSE(isTorrentClientApp(""));
  EXPECT_FALSE(isTorrentClientApp("   "));
  // Names must match as a whole; starting with a listed name is not enough.
  EXPECT_FALSE(isTorrentClientApp("qbittorrent-gui"));
}

TEST(RoutingQueriesTest, PlatformVpnApplicationLists) {
  // The torrent package is filtered out and "org.browser" stays. That makes the allow list
  // non-empty, so the other list must be empty.
  const auto selective = profileOf({category("v", RuleAction::vpn, {"com.utorrent.client", "org.browser"})}, true);
  EXPECT_THAT(items(allowedAppsForPlatformVpn(selective)), ElementsAre("org.browser"));
  EXPECT_TRUE(disallowedAppsForPlatformVpn(selective).empty());

  // Filtering leaves no app to allow, so the result falls back to the disallowed list with the 12
  // torrent packages.
  const auto onlyTorrent = profileOf({category("v", RuleAction::vpn, {"com.utorrent.client"})}, true);
  EXPECT_TRUE(allowedAppsForPlatformVpn(onlyTorrent).empty());
  EXPECT_EQ(disallowedAppsForPlatformVpn(onlyTorrent).size(), 12u);

  const auto bypass = profileOf({category("d", RuleAction::direct, {"org.bank", "com.utorrent.client"})});
  const auto disallowed = items(disallowedAppsForPlatformVpn(bypass));
  // Two direct apps plus 12 torrent packages, less the one present in both, give 13.
  ASSERT_EQ(disallowed.size(), 13u);
  EXPECT_EQ(disallowed[0], "org.bank");
  EXPECT_EQ(disallowed[1], "com.utorrent.client");
  // The packages follow the direct apps in their listed order, while "com.utorrent.client" keeps
  // the earlier place it got as a direct app.
  EXPECT_EQ(disallowed[2], "com.delphicoder.flud");
}

}  // namespace
}  // namespace qv
