// Installing presets over the real routing store and a settings file of its own.
#include "features/routing/sets/preset_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/geo/geo_tag_catalog.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_settings.h"
#include "features/routing/sets/sets_texts.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "shell/settings/settings_list.h"

namespace qv {
namespace {

using testing::ElementsAre;
using testing::StartsWith;
using testing::EndsWith;

// Builds a catalog preset whose name and category name both derive from the id: "ads" gives
// "Preset ads". The defaults, version 1 and no apps, let a test spell out only what it checks.
RoutingPreset preset(std::string id, RuleAction action, std::vector<std::string> domains, std::int64_t version = 1,
                     OrderedSet<std::string> apps = {}) {
  RoutingPreset p;
  p.presetId = std::move(id);
  p.presetVersion = version;
  p.name = {{"en", "Preset " + p.presetId}};
  // The category id is the same for every preset made here, so a test can tell whether an
  // installed category got an id of its own or merely copied the catalog's.
  p.category = RoutingCategory{"cat-from-catalog", "Preset " + p.presetId, action, std::move(apps), std::move(domains)};
  return p;
}

// Runs the real notifier over a preferences file in a temporary directory. A test calls start()
// first, since the container and the store do not exist before that. It can then compare three
// views: the published state, the stored text and the number of publications.
class PresetInstallTest : public testing::Test {
 protected:
  // The stored profile has to be written before the container exists, because the notifier loads
  // from this store once it is first read. Without an argument the test begins with no stored
  // profile at all.
  void start(std::optional<std::string> storedProfile = std::nullopt) {
    prefs_ = prefs::PrefsStore::openNow(dir_.path() / "shared_preferences.json", "qv");
    if (storedProfile) {
      ASSERT_TRUE(async::runUntil(prefs_->setString(settings::routingProfile.key, *storedProfile)));
    }
    container_ = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{routingSettingsStoreProvider.overrideWithValue(prefs_)});
    // Counts publications from here on. Loading may publish too, so the counter is set back to
    // zero once ready() has completed, and a test then sees only the changes it caused.
    watch_ = container_->listen(routingProfileProvider, [this](const RoutingProfile&) { ++published_; });
    async::runUntil(notifier()->ready());
    published_ = 0;
  }
  std::shared_ptr<RoutingProfileNotifier> notifier() { return container_->read(routingProfileProvider.notifier()); }
  RoutingProfile profile() { return container_->read(routingProfileProvider); }
  std::optional<std::string> stored() { return prefs_->getString(settings::routingProfile.key); }

  // Members are destroyed in reverse order: the subscription goes before its container, the
  // container before the store, and the directory object goes last, so nothing outlives what it
  // relies on.
  files::TempDir dir_{"preset-install-"};
  std::shared_ptr<prefs::PrefsStore> prefs_;
  std::unique_ptr<state::ProviderContainer> container_;
  async::Subscription watch_;
  int published_ = 0;
};

// Two categories share the preset "banks", which shows that lookups take the first one. "cat-old"
// carries a presetId but no presetVersion, and it is also the one category with the action vpn,
// which matters to the default-direct checks.
constexpr const char* kOneInstalled = R"({"categories": [
    {"id": "cat-banks", "name": "My banks", "action": "direct", "apps": [], "domains": ["bank.test"],
     "presetId": "banks", "presetVersion": 1, "exit": "Oslo"},
    {"id": "cat-copy", "name": "Copy", "action": "block", "apps": [], "domains": ["x.test"], "presetId": "banks"},
    {"id": "cat-old", "name": "Old", "action": "vpn", "apps": [], "domains": ["old.test"], "presetId": "old"}],
  "selectedServer": null, "global": false, "defaultDirect": false, "platform": "linux"})";

TEST_F(PresetInstallTest, QueriesUseTheFirstCategoryOfThePreset) {
  start(kOneInstalled);
  auto n = notifier();
  EXPECT_TRUE(n->isPresetInstalled("banks"));
  EXPECT_FALSE(n->isPresetInstalled("ads"));
  EXPECT_EQ(n->presetCategoryId("banks"), "cat-banks");
  EXPECT_EQ(n->installedPresetVersion("banks"), 1);
  // Installed without a version: counts as none.
  EXPECT_EQ(n->installedPresetVersion("old"), std::nullopt);
  EXPECT_EQ(n->presetCategoryId("ads"), std::nullopt);
}

TEST_F(PresetInstallTest, ApplyingASetAppendsOnlyTheMissingPresetsInTheSetsOrder) {
  start(kOneInstalled);
  // The bundle only lends its empty defaultDirect here, so the call asks for no change of mode.
  // The order under test is that of the install list passed beside it.
  const PresetBundle bundle{.bundleId = "b", .presetIds = {"ads", "banks", "games"}};
  async::runUntil(notifier()->applyPresetBundle(bundle.defaultDirect,
                                                {presetInstallOf(preset("ads", RuleAction::block, {"ads.test"}, 3)),
                                                 presetInstallOf(preset("banks", RuleAction::direct, {"b.test"})),
                                                 presetInstallOf(preset("games", RuleAction::direct, {"g.test"}, 2))}));
  const auto categories = profile().categories;
  // Three stored categories plus "ads" and "games" make five. "banks" is already there and is
  // skipped, so the new ones sit at indexes 3 and 4.
  ASSERT_EQ(categories.size(), 5u);
  EXPECT_EQ(categories[3].presetId, "ads");
  EXPECT_EQ(categories[3].presetVersion, 3);
  EXPECT_EQ(categories[4].presetId, "games");
  EXPECT_EQ(categories[4].presetVersion, 2);
  EXPECT_EQ(categories[4].domains, std::vector<std::string>{"g.test"});
  // Each installed category needs a fresh id, different from the catalog's and from its
  // neighbour's, since categories are addressed by id.
  for (const auto& c : {categories[3], categories[4]}) {
    EXPECT_THAT(c.id, StartsWith("cat-"));
    EXPECT_NE(c.id, "cat-from-catalog");
  }
  EXPECT_NE(categories[3].id, categories[4].id);
  // Parsing the stored text must give back the published profile, which proves that the change was
  // saved as well as shown.
  EXPECT_EQ(parseRoutingProfile(json::parseOrdered(*stored())), profile());
}

TEST_F(PresetInstallTest, ASetThatChangesNothingWritesNothing) {
  start(kOneInstalled);
  const std::string before = *stored();
  // The profile already has defaultDirect false and a "banks" category, so neither half of the
  // request differs. The stored text must stay the same to the byte, not just in meaning.
  async::runUntil(notifier()->applyPresetBundle(false, {presetInstallOf(preset("banks", RuleAction::direct, {"b.test"}))}));
  EXPECT_EQ(published_, 0);
  EXPECT_EQ(*stored(), before);
  // A mode the profile does not have yet is a change even when every preset is there.
  async::runUntil(notifier()->applyPresetBundle(true, {presetInstallOf(preset("banks", RuleAction::direct, {"b.test"}))}));
  // Direct mode holds here because "cat-old" still has the action vpn. The next test covers a
  // profile in which no category tunnels.
  EXPECT_TRUE(profile().defaultDirect);
  EXPECT_EQ(profile().categories.size(), 3u);
}

TEST_F(PresetInstallTest, ASetSwitchingToDirectThatTunnelsNothingEndsWithDirectOff) {
  start();
  // One category blocks and the other goes direct, so no traffic would be left for the tunnel. The
  // presets are still added, but the requested true ends up as false.
  async::runUntil(notifier()->applyPresetBundle(true, {presetInstallOf(preset("ads", RuleAction::block, {"ads.test"})),
                                                       presetInstallOf(preset("ru", RuleAction::direct, {"ru.test"}))}));
  EXPECT_EQ(profile().categories.size(), 2u);
  EXPECT_FALSE(profile().defaultDirect);
  // The same request now brings a vpn category along, and this time the mode stays on.
  async::runUntil(notifier()->applyPresetBundle(true, {presetInstallOf(preset("video", RuleAction::vpn, {"v.test"}))}));
  EXPECT_TRUE(profile().defaultDirect);
}

TEST_F(PresetInstallTest, InstallAddsOnceAndUpdateKeepsTheUsersIdNameAndExit) {
  start(kOneInstalled);
  // Installing a preset that is already present must not act as an update, even though its version
  // (4 against 1), action and domains all differ.
  async::runUntil(notifier()->installPreset(presetInstallOf(preset("banks", RuleAction::vpn, {"new.test"}, 4))));
  EXPECT_EQ(published_, 0);
  async::runUntil(notifier()->installPreset(presetInstallOf(preset("ads", RuleAction::block, {"ads.test"}, 2))));
  ASSERT_EQ(profile().categories.size(), 4u);
  EXPECT_EQ(profile().categories.back().presetVersion, 2);

  // An update replaces the content (action, domains, apps, version) and keeps what belongs to the
  // user's category: id, name and exit. The checks below go through both groups.
  async::runUntil(notifier()->updatePreset(
      presetInstallOf(preset("banks", RuleAction::block, {"new.test", "more.test"}, 4, {"bankapp"}))));
  // Taken as a copy because profile() returns by value; the vector that categories[0] lives in is
  // gone at the end of this statement.
  const RoutingCategory updated = profile().categories[0];
  EXPECT_EQ(updated.id, "cat-banks");
  EXPECT_EQ(updated.name, "My banks");
  EXPECT_EQ(updated.exit, "Oslo");
  EXPECT_EQ(updated.presetId, "banks");
  EXPECT_EQ(updated.presetVersion, 4);
  EXPECT_EQ(updated.action, RuleAction::block);
  EXPECT_THAT(updated.domains, ElementsAre("new.test", "more.test"));
  EXPECT_TRUE(updated.apps.contains("bankapp"));
  // The second category of the same preset is left alone.
  EXPECT_EQ(profile().categories[1].domains, std::vector<std::string>{"x.test"});

  // Not installed: nothing to update.
  const int before = published_;
  async::runUntil(notifier()->updatePreset(presetInstallOf(preset("games", RuleAction::direct, {"g.test"}))));
  EXPECT_EQ(published_, before);
}

TEST(DropUnknownGeoTagRules, LeavesOutEveryEntryWithAnUnknownTagAndNamesItOnce) {
  // The first list holds the geosite tags and the second the geoip ones. They are in upper case
  // while the entries below are in lower case, so the lookup has to ignore case.
  const auto tags = GeoTagCatalog::of({"YOUTUBE", "GOOGLE"}, {"RU"});
  const RoutingPreset p =
      preset("video", RuleAction::vpn,
             {"geosite:youtube", " geosite:nosuch ", "video.test", "geoip:xx", "geosite:nosuch", "geoip:ru"}, 5);
  const auto filtered = dropUnknownGeoTagRules(p, tags);
  // Six entries go in and three are dropped. " geosite:nosuch " and "geosite:nosuch" are the same
  // once trimmed, so the tag is named once, ahead of "geoip:xx", which was met later.
  EXPECT_THAT(filtered.skipped, ElementsAre("geosite:nosuch", "geoip:xx"));
  EXPECT_THAT(filtered.preset.category.domains, ElementsAre("geosite:youtube", "video.test", "geoip:ru"));
  EXPECT_EQ(filtered.preset.presetId, "video");
  EXPECT_EQ(filtered.preset.presetVersion, 5);
  EXPECT_EQ(filtered.preset.name, p.name);
  EXPECT_EQ(filtered.preset.category.id, p.category.id);

  // With every tag known the preset must come back equal in all its fields, not merely with the
  // same domains.
  const auto clean = dropUnknownGeoTagRules(preset("ok", RuleAction::vpn, {"geosite:google"}), tags);
  EXPECT_TRUE(clean.skipped.empty());
  EXPECT_EQ(clean.preset, preset("ok", RuleAction::vpn, {"geosite:google"}));
}

TEST(ApplyBundleMessage, CountPhraseFollowsThePluralRules) {
  struct Case {
    AppLanguage language;
    const char* locale;
    std::optional<bool> direct;
    std::int64_t n;
    std::string expected;
  };
  // The Russian counts cover the three plural forms: 1 and 21 take the singular, 22 the form for a
  // few, 5 the form for many. The verb changes as well, singular for 21 and plural for 22. The
  // optional mode adds a middle clause, and an empty one leaves it out.
  const Case cases[] = {
      {AppLanguage::en, "en", std::nullopt, 1, "1 category will be added. Ones you already have are not duplicated."},
      {AppLanguage::en, "en", true, 5,
       "5 categories will be added and “Everything else” switches to “Direct”. Ones you already have are not duplicated."},
      {AppLanguage::en, "en", false, 2,
       "2 categories will be added and “Other traffic” switches to “Through the VPN”. Ones you already have are not "
       "duplicated."},
      {AppLanguage::ru, "ru", std::nullopt, 5, "Будут добавлены 5 категорий. Уже установленные не дублируются."},
      {AppLanguage::ru, "ru", std::nullopt, 21, "Будет добавлена 21 категория. Уже установленные не дублируются."},
      {AppLanguage::ru, "ru", true, 22,
       "Будут добавлены 22 категории, а «Остальной трафик» переключится на «Напрямую». Уже установленные не "
       "дублируются."},
      {AppLanguage::ru, "ru", false, 1,
       "Будет добавлена 1 категория, а «Остальной трафик» переключится на «Через VPN». Уже установленные не "
       "дублируются."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applyBundleMessage(c.language, c.locale, c.direct, c.n), c.expected) << c.n;
  }
}

TEST(WithSkippedGeoTags, AppendsTheEntriesAfterADot) {
  EXPECT_EQ(withSkippedGeoTags(AppLanguage::en, "Set applied", {}), "Set applied");
  EXPECT_EQ(withSkippedGeoTags(AppLanguage::en, "Set applied", {"geosite:a", "geoip:b"}),
            "Set applied · Skipped unknown geo tags: geosite:a, geoip:b");
  EXPECT_EQ(withSkippedGeoTags(AppLanguage::ru, "Набор применён", {"geosite:a"}),
            "Набор применён · Пропущены неизвестные гео-теги: geosite:a");
}

TEST(ResolvedApps, AHostThatAnswersGivesOneAppPerPackageAndABlankKeyAsksNothing) {
  // The test plays the platform's side of the channel: the host end answers, while the provider
  // under test talks through the app end given to the container.
  engine::MessengerPair pair;
  engine::MethodChannel host(pair.host(), kVpnChannel);
  std::vector<engine::MethodCall> calls;
  bool refuse = false;
  host.setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
    calls.push_back(call);
    if (refuse) {
      result.respond(engine::MethodResponse::error("denied"));
      return;
    }
    // The reply mixes usable and unusable items. The one without a package and the one that is not
    // a map are passed over, and of the two for "com.bank" the later wins, so five items give two
    // apps.
    engine::ChannelList apps{engine::ChannelMap{{"package", "com.bank"}, {"name", "Bank (old)"}},
                             engine::ChannelMap{{"name", "no package"}},
                             engine::ChannelValue("not a map"),
                             engine::ChannelMap{{"package", "com.bank"}, {"name", "Bank"}},
                             engine::ChannelMap{{"package", "org.game"}, {"name", "Game"}}};
    result.respond(engine::MethodResponse::success(engine::ChannelValue(apps)));
  });
  state::ProviderContainer container({vpnChannelMessengerProvider.overrideWithValue(&pair.app())});
  EXPECT_TRUE(async::runUntil(container.read(resolvedAppsProvider("  "))).empty());
  EXPECT_TRUE(calls.empty());

  // The key has two blanks between the names. The arguments checked below hold exactly two
  // packages, so the empty piece between the blanks is not sent.
  const auto apps = async::runUntil(container.read(resolvedAppsProvider("com.bank  org.game")));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "resolveApps");
  const auto* arguments = calls[0].arguments.getIf<engine::ChannelMap>();
  ASSERT_NE(arguments, nullptr);
  const auto packages = arguments->find(engine::ChannelValue("packages"));
  ASSERT_NE(packages, arguments->end());
  EXPECT_EQ(packages->second, engine::ChannelValue(engine::ChannelList{engine::ChannelValue("com.bank"),
                                                                        engine::ChannelValue("org.game")}));
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps.at("com.bank").name, "Bank");
  EXPECT_EQ(apps.at("org.game").name, "Game");

  // The handler captured this flag by reference, so the next call gets an error. A new key is used
  // to cause a new request; the count of two shows that it was sent and that the refusal became an
  // empty map.
  refuse = true;
  EXPECT_TRUE(async::runUntil(container.read(resolvedAppsProvider("com.other"))).empty());
  EXPECT_EQ(calls.size(), 2u);
}

TEST(ResolvedApps, BlankKeysAndThisPlatformAnswerTheEmptyMap) {
  state::ProviderContainer container;
  // No messenger is overridden here, so the third key, which is not blank, takes the way through
  // the platform's own host and must still end in an empty map instead of an error.
  for (const std::string key : {"", "   ", "com.bank.app org.example.game"}) {
    EXPECT_TRUE(async::runUntil(container.read(resolvedAppsProvider(key))).empty()) << key;
  }
}

}  // namespace
}  // namespace qv
