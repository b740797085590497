/*
 * Checks which places of the client a notification link may open. A walk over the desktop router's
 * own route table yields the full patterns, and the list of allowed ones is compared with it, so
 * that neither can change alone. The other tests feed in links as texts and compare the route, or
 * its absence, with fixed answers, then check that such routes are themselves allowed places.
 * Survey links and tab paths are checked with literal cases in the same way.
 */
#include "shell/routes/notification_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/state/state.h"
#include "shell/routes/desktop_router.h"

namespace qv {
namespace {

using Target = std::optional<std::string>;

// Walks the tree depth first and adds the full pattern of each route to `out`, parents as well as
// leaves. A path that starts with "/" stands as it is; any other is joined to its parent, so
// "proxy" under "/settings" becomes "/settings/proxy".
void collectPatterns(const std::vector<router::Route>& routes, const std::string& parent, std::set<std::string>& out) {
  for (const auto& route : routes) {
    const std::string full = !route.path.empty() && route.path.front() == '/' ? route.path : parent + "/" + route.path;
    out.insert(full);
    // Children get the joined path and not route.path, or the levels above a relative route would
    // be lost from its children's patterns.
    collectPatterns(route.children, full, out);
  }
}

// Every path the desktop router registers, its tabs and their children included.
std::set<std::string> desktopTablePatterns() {
  state::ProviderContainer container;
  auto config = desktopRouterConfig(container, nullptr, std::make_shared<ModalRouteTracker>(), {},
                                    std::make_shared<RouterSlot>());
  std::set<std::string> patterns;
  collectPatterns(config.routes, "", patterns);
  // The shell's branches hold routes of their own beside config.routes, so both walks are needed
  // for a complete set.
  if (config.shell)
    for (const auto& branch : config.shell->branches) collectPatterns(branch.routes, "", patterns);
  return patterns;
}

TEST(NotificationLinksTest, LinkPatternsAreTheDesktopTableWithoutTheDeveloperPages) {
  std::set<std::string> expected;
  // The slash in the prefix matters: "/debug/logs" is dropped, while a route such as "/debugger"
  // would stay in the expected set.
  for (const auto& pattern : desktopTablePatterns())
    if (pattern != "/debug" && pattern.rfind("/debug/", 0) != 0) expected.insert(pattern);
  const auto& list = linkRoutePatterns();
  const std::set<std::string> listed(list.begin(), list.end());
  // The set swallows repeats, so a pattern listed twice makes it smaller than the list. Comparing
  // the two sets alone would not show that.
  EXPECT_EQ(listed.size(), list.size()) << "a pattern is listed twice";
  // A route added to or dropped from the router without this list, or the other way round.
  EXPECT_EQ(listed, expected);
  // Without this, the comparison above could still pass when the filter no longer has a developer
  // page to drop.
  EXPECT_TRUE(desktopTablePatterns().count("/debug/logs")) << "the developer page moved; check the refusal";
}

TEST(NotificationLinksTest, RouteForLink) {
  struct Row {
    const char* link;
    Target route;
  };
  // Query and fragment do not reach the route: "/news/9#top" gives "/news/9". The host of a full
  // URL does not decide either, but a link that begins with "//" gives none. Some rules cut the
  // tail: "/subscriptions/12/settings" gives "/subscriptions/12", while "/subscriptions/" has no
  // id and gives "/subs". Escapes that are accepted stay encoded, as in "/share/a%20b".
  const Row rows[] = {
      {"", std::nullopt},
      {"https://quorvane.com/support/tickets/ab-12", "/support"},
      {"https://quorvane.com/support/tickets/7f3a-1?from=mail", "/support"},
      {"/support/77/", "/support"},
      {"/support/a/b", "/support"},
      {"/support/new", "/support"},
      {"https://quorvane.com/app/subscriptions/12/devices?x=1", "/subscriptions/12/devices"},
      {"/subscriptions/12", "/subscriptions/12"},
      {"/subscriptions/12/settings", "/subscriptions/12"},
      {"/subscriptions/", "/subs"},
      {"/dashboard", "/subs"},
      {"/dashboard/", "/subs"},
      {"/survey", std::nullopt},
      {"/survey/nps", std::nullopt},
      {"/news/9#top", "/news/9"},
      {"/news/31#top", "/news/31"},
      {"/news", "/news"},
      {"/balance/topup", "/balance"},
      {"/gifts?code=1", "/gifts"},
      {"/gifts/claim/5", "/gifts"},
      {"mailto:x@y.z", std::nullopt},
      {"about", std::nullopt},
      {"http://[broken", std::nullopt},
      // Any other path opens only a place of the desktop table.
      {"/settings/proxy", "/settings/proxy"},
      {"https://evil.example/settings/routing?x=1", "/settings/routing"},
      {"/subscriptions/seats/4/devices", "/subscriptions/seats/4/devices"},
      {"/share/AB12?utm=x", "/share/AB12"},
      {"/share/a%20b", "/share/a%20b"},
      {"/settings/", "/settings/"},
      {"/", "/"},
      {"/about", std::nullopt},
      {"/surveys", std::nullopt},
      {"/anything/else", std::nullopt},
      {"/settings/proxy/extra", std::nullopt},
      // Never the developer pages, however they are written.
      {"/debug/logs", std::nullopt},
      {"https://quorvane.com/debug/logs?level=all", std::nullopt},
      {"/debug", std::nullopt},
      {"/debug/", std::nullopt},
      {"//debug/logs", std::nullopt},
      {"/%64ebug/logs", std::nullopt},
      // Another host or an empty segment is not a path of ours.
      {"//host", std::nullopt},
      {"//host/settings", std::nullopt},
      {"//settings", std::nullopt},
      {"/settings//proxy", std::nullopt},
      // A parameter is one plain segment.
      {"/share/a%2Fb", std::nullopt},
      {"/share/a%2fb", std::nullopt},
      {"/share/a%5Cb", std::nullopt},
      {"/share/%2E%2E", std::nullopt},
      {"/share/..", std::nullopt},
      {"/share/%zz", std::nullopt},
      {"/share/abc%", std::nullopt},
      {"/share/%0A", std::nullopt},
      {"/settings/routing/category/%2F..%2Fdebug/apps", std::nullopt},
      {"/settings/routing/category/7/apps?x=%2F", "/settings/routing/category/7/apps"},
  };
  for (const auto& row : rows) EXPECT_EQ(routeForLink(row.link), row.route) << row.link;
}

TEST(NotificationLinksTest, EveryFixedTargetIsAPlaceOfTheTable) {
  // The first rules build their routes themselves; each must be a place a link may open.
  for (const char* target : {"/support", "/subscriptions/12/devices", "/subscriptions/12", "/subs", "/news/31",
                             "/news", "/referrals", "/coupons", "/tariffs", "/gifts", "/withdrawals", "/profile",
                             "/balance", "/notifications"}) {
    // Each target must be allowed and also be its own answer: "/subscriptions/12" has to come back
    // unchanged and not fall through to "/subs".
    EXPECT_TRUE(isLinkableRoute(target)) << target;
    EXPECT_EQ(routeForLink(target), target);
  }
}

TEST(NotificationLinksTest, SurveyLinksAndTabPaths) {
  EXPECT_TRUE(isSurveyLink("https://quorvane.com/survey/nps"));
  EXPECT_TRUE(isSurveyLink("/home?survey=nps"));
  EXPECT_FALSE(isSurveyLink("/home?survey=csat"));
  EXPECT_FALSE(isSurveyLink("https://quorvane.com/survey"));
  EXPECT_FALSE(isSurveyLink("http://[broken"));
  // "/supporter" below shows that the support prefix counts only with its slash.
  for (const char* tab : {"/", "/subs", "/support", "/settings", "/support/5"}) EXPECT_TRUE(isShellTabPath(tab)) << tab;
  for (const char* other : {"/news", "/settings/proxy", "/supporter"}) EXPECT_FALSE(isShellTabPath(other)) << other;
  // Joins the two functions: the ticket link is cut to "/support", and that result is a tab.
  EXPECT_TRUE(isShellTabPath(*routeForLink("https://quorvane.com/support/tickets/42/")));
}

}  // namespace
}  // namespace qv
