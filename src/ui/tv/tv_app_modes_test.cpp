// The per-app choice through the real routing store over a settings file: modes read back,
// the summaries in both languages and the rows of the application list.

#include "ui/tv/tv_app_modes.h"

#include <gtest/gtest.h>

#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/prefs/prefs.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/settings_list.h"

namespace qv {
namespace {

using Ids = OrderedSet<std::string>;

// Each test gets its own preferences file and a container whose settings store is overridden with
// it. There are two ways to look at the result: profile() gives the state held by the provider,
// while stored() parses the JSON saved under the settings key, so a test can tell an applied
// change from a saved one.
class TvAppModes : public testing::Test {
 protected:
  // Members are destroyed in reverse order, so the container goes first, then this reference to
  // the store, and the directory last.
  files::TempDir dir{"qv-tv-apps-"};
  std::shared_ptr<prefs::PrefsStore> prefs = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  std::unique_ptr<state::ProviderContainer> container;

  void SetUp() override {
    container = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{routingSettingsStoreProvider.overrideWithValue(prefs)});
    // The store is loaded asynchronously, so the loop runs until the notifier reports ready; a
    // test must not read the profile before that.
    async::runUntil(routing()->ready());
  }
  std::shared_ptr<RoutingProfileNotifier> routing() { return container->read(routingProfileProvider.notifier()); }
  RoutingProfile profile() { return container->read(routingProfileProvider); }
  void set(TvAppMode mode, Ids ids) { async::runUntil(routing()->setTvAppMode(mode, std::move(ids))); }
  // The profile as the next run reads it back from the file.
  RoutingProfile stored() {
    // value() throws when nothing is saved under the key, so call stored() only after a set().
    return parseRoutingProfile(json::parseOrdered(prefs->getString(settings::routingProfile.key).value()));
  }
};

TEST_F(TvAppModes, ModesReadBackThroughTheStore) {
  EXPECT_EQ(tvAppModeOf(profile()), TvAppMode::all);
  EXPECT_EQ(tvAppsCategoryOf(profile()), nullptr);
  EXPECT_TRUE(tvAppIds(profile()).empty());

  set(TvAppMode::bypassSelected, Ids{"tv.bank", "tv.cinema"});
  EXPECT_EQ(tvAppModeOf(profile()), TvAppMode::bypassSelected);
  EXPECT_EQ(tvAppModeOf(stored()), TvAppMode::bypassSelected);
  EXPECT_EQ(tvAppIds(stored()), (Ids{"tv.bank", "tv.cinema"}));

  // Only selected with nothing checked tunnels nothing: the commit turns it back into all,
  // while the screen keeps showing the choice.
  set(TvAppMode::onlySelected, {});
  EXPECT_EQ(tvAppModeOf(profile()), TvAppMode::all);
  EXPECT_EQ(displayedTvAppMode(profile(), true), TvAppMode::onlySelected);
  EXPECT_EQ(displayedTvAppMode(profile(), false), TvAppMode::all);
  set(TvAppMode::onlySelected, Ids{"tv.browser"});
  EXPECT_EQ(tvAppModeOf(stored()), TvAppMode::onlySelected);

  // All keeps the category with its applications and the vpn action.
  set(TvAppMode::all, Ids{"tv.browser"});
  ASSERT_NE(tvAppsCategoryOf(stored()), nullptr);
  EXPECT_EQ(tvAppsCategoryOf(stored())->action, RuleAction::vpn);
  EXPECT_EQ(tvAppIds(stored()), Ids{"tv.browser"});
  // A vpn category of a profile that is not global reads as all only while defaultDirect is false,
  // so this also checks the default route that was saved.
  EXPECT_EQ(tvAppModeOf(stored()), TvAppMode::all);

  // A global profile reads as all whatever the category says.
  set(TvAppMode::bypassSelected, Ids{"tv.bank"});
  async::runUntil(routing()->setGlobalRouting(true));
  EXPECT_EQ(tvAppModeOf(profile()), TvAppMode::all);
  // Global routing hides the choice from the mode only; the ids stay in the profile.
  EXPECT_EQ(tvAppIds(profile()), Ids{"tv.bank"});
}

TEST_F(TvAppModes, TheCategoryKeepsItsPlaceAmongOthers) {
  RoutingProfile start;
  start.categories = {RoutingCategory{"work", "Work", RuleAction::direct, {}, {"corp.example"}},
                      RoutingCategory{"tv-apps", "Android TV", RuleAction::direct, Ids{"a"}, {}},
                      RoutingCategory{"ads", "Ads", RuleAction::block, {}, {"ads.example"}}};
  // The category starts at index 1 with the direct action. It must stay there and turn to vpn, and
  // the last check passes only if the default route became direct as well.
  const auto next = applyTvAppMode(start, TvAppMode::onlySelected, Ids{"b"});
  ASSERT_EQ(next.categories.size(), 3u);
  EXPECT_EQ(next.categories[1].id, "tv-apps");
  EXPECT_EQ(next.categories[1].action, RuleAction::vpn);
  EXPECT_EQ(tvAppModeOf(next), TvAppMode::onlySelected);
}

TEST(TvAppSummary, EveryModeAndPluralForm) {
  const auto profileOf = [](TvAppMode mode, int n) {
    Ids ids;
    // The ids app0, app1 and so on are distinct, so the set holds exactly n of them and the
    // summary counts n.
    for (int i = 0; i < n; ++i) ids.insert("app" + std::to_string(i));
    auto p = applyTvAppMode(RoutingProfile{}, mode, ids);
    return p;
  };
  struct Case {
    TvAppMode mode;
    int n;
    const char* en;
    const char* ru;
  };
  // Russian chooses the form by the last digits: 21 takes the singular form like 1, but 11 takes
  // the same form as 5. English needs only one and other. The row for all has three ids to show
  // that the count stays out of that text.
  const Case cases[] = {
      {TvAppMode::all, 3, "All apps through the VPN", "Все приложения через VPN"},
      {TvAppMode::bypassSelected, 1, "1 app skips the VPN", "1 приложение без VPN"},
      {TvAppMode::bypassSelected, 3, "3 apps skip the VPN", "3 приложения без VPN"},
      {TvAppMode::bypassSelected, 5, "5 apps skip the VPN", "5 приложений без VPN"},
      {TvAppMode::bypassSelected, 21, "21 apps skip the VPN", "21 приложение без VPN"},
      {TvAppMode::onlySelected, 1, "Only 1 app uses the VPN", "Через VPN — только 1 приложение"},
      {TvAppMode::onlySelected, 2, "Only 2 apps use the VPN", "Через VPN — только 2 приложения"},
      {TvAppMode::onlySelected, 11, "Only 11 apps use the VPN", "Через VPN — только 11 приложений"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    const auto p = profileOf(c.mode, c.n);
    EXPECT_EQ(tvAppsSummary(*appLEn(), p), c.en);
    EXPECT_EQ(tvAppsSummary(*appLRu(), p), c.ru);
  }
}

TEST(TvAppRows, CheckedFirstByNameThenThePlatformsOrder) {
  const std::vector<InstalledApp> installed{
      {"tv.zeta", "zeta", std::nullopt}, {"tv.alpha", "Alpha", std::nullopt}, {"tv.beta", "beta", std::nullopt},
      {"tv.gamma", "Gamma", std::vector<std::uint8_t>{1}}, {"tv.untitled", "", std::nullopt}};
  // "tv.gone" was uninstalled: named by its id, still first among the checked.
  const auto rows = tvAppRows(Ids{"tv.zeta", "tv.gone", "tv.beta"}, installed);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name + (r.checked ? "*" : ""));
  // The checked set is given as zeta, tv.gone, beta and comes out sorted by name, with the star
  // marking checked rows. The rest keep the order of installed, and the application without a
  // title appears under its package.
  EXPECT_EQ(names, (std::vector<std::string>{"beta*", "tv.gone*", "zeta*", "Alpha", "Gamma", "tv.untitled"}));
  // Three checked rows and Alpha come before it, so index 4 is Gamma, the one application with an
  // icon.
  EXPECT_EQ(rows[4].icon, std::vector<std::uint8_t>{1});
  EXPECT_TRUE(tvAppRows({}, {}).empty());

  EXPECT_EQ(toggledTvApp(Ids{"a", "b"}, "a"), Ids{"b"});
  EXPECT_EQ(toggledTvApp(Ids{"b"}, "c"), (Ids{"b", "c"}));
}

}  // namespace
}  // namespace qv
