/*
 * Tests the profile notifier and the per-subscription memory against a real settings file in a
 * temporary directory. A typical test seeds the file as an earlier run would have left it, starts
 * a container over it, waits for hydration, runs edits to their end and then compares the
 * published profile, the stored text and the log. Whether something was written is mostly judged
 * by the stored text, and whether something was published by a listener's counter. Tests that need
 * no notifier call the memory or the name function directly.
 */
#include "features/routing/profile/routing_profile_notifier.h"

#include "core/config/geo/test_printing.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace qv {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Holds one run of the app in small: a settings file, the store over it, a container and a
// listener. start() may be called again in the same test, as the looping tests do; it replaces the
// store and the container, but does not reset published_ or the log.
class RoutingStoreTest : public testing::Test {
 protected:
  void SetUp() override { resetAppLogForTests(); }

  std::filesystem::path file() const { return dir_.path() / "shared_preferences.json"; }

  // A store over the settings file as the previous run left it.
  void seed(std::string_view key, std::string_view text) {
    // A store of its own, waited for until the write is done, so the store that start() opens
    // later finds the text in the file. Several seeds in one test add up, because they share that
    // file.
    auto store = prefs::PrefsStore::openNow(file(), "qv");
    ASSERT_TRUE(async::runUntil(store->setString(key, std::string(text))));
  }

  // Opens the settings and a container over them, and waits for hydration.
  void start(prefs::PrefsOptions options = {}) {
    prefs_ = prefs::PrefsStore::openNow(file(), "qv", std::move(options));
    // The override supplies the store at once, so the notifier's watch finds it as soon as it
    // listens, with no loading phase in between.
    container_ = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{routingSettingsStoreProvider.overrideWithValue(prefs_)});
    // Counts the commit made by hydration as well, so tests compare against a value taken just
    // before the edit rather than against a fixed number.
    subscription_ = container_->listen(routingProfileProvider, [this](const RoutingProfile&) { ++published_; });
    async::runUntil(notifier()->ready());
  }

  // Read from the container on each use, since a second start() brings a new container with a new
  // notifier.
  std::shared_ptr<RoutingProfileNotifier> notifier() { return container_->read(routingProfileProvider.notifier()); }
  RoutingProfile profile() { return container_->read(routingProfileProvider); }
  std::optional<std::string> stored(std::string_view key = settings::routingProfile.key) { return prefs_->getString(key); }
  // Goes through the same parser as hydration, so it shows what the next start would see. value()
  // throws when nothing is stored, which fails a test that expected a write.
  RoutingProfile storedProfile() { return parseRoutingProfile(json::parseOrdered(stored().value())); }

  template <class T>
  T run(async::Future<T> future) {
    return async::runUntil(future);
  }

  // The messages come with their "[vpn-routing] " tag in front, so expected texts have to include
  // it.
  std::vector<std::string> logLines(std::string_view level) const {
    std::vector<std::string> out;
    for (const auto& line : appLogLinesSnapshot()) {
      if (line.level == level) out.push_back(line.message);
    }
    return out;
  }

  // Declared first and therefore destroyed last: the listener, the container and the store are
  // gone before the directory is removed.
  files::TempDir dir_{"routing-store-"};
  std::shared_ptr<prefs::PrefsStore> prefs_;
  std::unique_ptr<state::ProviderContainer> container_;
  async::Subscription subscription_;
  int published_ = 0;
};

// A document in the stored form, spaced so that a rewrite by the store is visible.
constexpr std::string_view kLinuxProfile =
    R"({ "categories": [ {"id": "cat-1", "name": "Games", "action": "direct", "apps": ["steam"], "domains": ["a.test"]} ],
         "selectedServer": "Oslo", "global": false, "defaultDirect": false, "platform": "linux" })";

// With none of the three profile keys present, hydration must finish silently and must not create
// the current key just because it is missing.
TEST_F(RoutingStoreTest, FirstStartWithoutAnyKeyWritesNothing) {
  start();
  EXPECT_EQ(profile(), RoutingProfile{});
  EXPECT_FALSE(stored().has_value());
  EXPECT_TRUE(appLogLinesSnapshot().empty());
}

// None of the reasons for a write-back applies here, so the stored text must survive character for
// character, odd spacing included.
TEST_F(RoutingStoreTest, CleanStoredProfileIsReadAndNotWrittenBack) {
  seed(settings::routingProfile.key, kLinuxProfile);
  start();
  ASSERT_EQ(profile().categories.size(), 1u);
  EXPECT_EQ(profile().categories[0].id, "cat-1");
  EXPECT_EQ(profile().selectedServer, "Oslo");
  EXPECT_EQ(stored(), std::string(kLinuxProfile));
}

TEST_F(RoutingStoreTest, ProfileWithoutPlatformCountsAsWrittenHere) {
  // Written before the platform was recorded: the applications stay (a flatpak id looks like
  // a mobile package name) and the text is left alone.
  constexpr std::string_view text =
      R"({"categories":[{"id":"c","action":"direct","apps":["org.gnome.Maps","Game.exe"]}]})";
  // The platform is filled in only in the document being parsed. It must neither make the two apps
  // foreign nor cause a rewrite on its own.
  seed(settings::routingProfile.key, text);
  start();
  EXPECT_THAT(profile().categories.at(0).apps.items(), ElementsAre("org.gnome.Maps", "Game.exe"));
  EXPECT_EQ(stored(), std::string(text));
  EXPECT_TRUE(logLines("warning").empty());
}

TEST_F(RoutingStoreTest, ForeignAppsAndMatcherRulesAreDroppedAndWrittenBack) {
  // Two of the three domains are in matcher syntax, keyword:ads and domain:x.test, which is the 2
  // in the expected warning; a.test stays. Game.exe goes because the profile names windows as its
  // platform.
  seed(settings::routingProfile.key, R"({"platform":"windows","categories":[
      {"id":"c","action":"direct","apps":["Game.exe"],"domains":["keyword:ads","domain:x.test","a.test"]}]})");
  start();
  EXPECT_TRUE(profile().categories.at(0).apps.empty());
  EXPECT_THAT(profile().categories.at(0).domains, ElementsAre("a.test"));
  EXPECT_THAT(logLines("warning"),
              ElementsAre("[vpn-routing] stored profile carried app identifiers this platform cannot match — dropped "
                          "and written back so the file matches what the app is actually running",
                          "[vpn-routing] stored profile carried 2 rule(s) in xray matcher syntax "
                          "(domain:/keyword:/…) that never took effect — dropped and written back"));
  EXPECT_EQ(stored(), json::compact(routingProfileToJson(profile())));
  // The rewritten profile names the platform it now runs on, so the next start does not find the
  // same reason to clean it again.
  EXPECT_THAT(*stored(), HasSubstr(R"("platform":"linux")"));
}

// The category t is recognised by its preset id alone, while k, which has none, stays. Comparing
// the stored profile with the live one shows that the removal reached the settings too.
TEST_F(RoutingStoreTest, RetiredTorrentPresetIsDroppedAndWrittenBack) {
  seed(settings::routingProfile.key,
       R"({"platform":"linux","categories":[{"id":"t","presetId":"torrent-direct"},{"id":"k","action":"block"}]})");
  start();
  ASSERT_EQ(profile().categories.size(), 1u);
  EXPECT_EQ(storedProfile(), profile());
}

// The move copies: the profile is written under the current key and the old key keeps its text.
// The old format has no categories, so its per-app entry turns into one with the fixed id
// migrated-direct.
TEST_F(RoutingStoreTest, OlderKeyIsMovedToTheCurrentOne) {
  const std::string v1 = R"({"perApp":{"telegram":"direct"},"selectedServer":"Riga"})";
  seed(settings::routingProfileV1.key, v1);
  start();
  ASSERT_EQ(profile().categories.size(), 1u);
  EXPECT_EQ(profile().categories[0].id, "migrated-direct");
  EXPECT_EQ(storedProfile(), profile());
  EXPECT_EQ(stored(settings::routingProfileV1.key), v1);
}

// Only the first key found is read and the two are not merged, so the older value must not show
// up.
TEST_F(RoutingStoreTest, SecondKeyWinsOverTheFirst) {
  seed(settings::routingProfileV1.key, R"({"selectedServer":"From v1"})");
  seed(settings::routingProfileV2.key, R"({"categories":[],"selectedServer":"From v2"})");
  start();
  EXPECT_EQ(profile().selectedServer, "From v2");
}

// The four cases stop hydration at different points: an array parses but is no object, empty text
// is not parsed at all, broken JSON throws in the parser, and a server that is not a string throws
// while the profile is built. The last two are logged; in none of them is a profile committed or
// written.
TEST_F(RoutingStoreTest, UnusableStoredValues) {
  struct Case {
    const char* text;
    const char* logged;  // nullptr: nothing logged
  };
  const Case cases[] = {
      {"[1,2]", nullptr},
      {"", nullptr},
      {"{not json", "[vpn-routing] profile hydrate failed: JsonFormatError"},
      {R"({"categories":[],"selectedServer":5})", "[vpn-routing] profile hydrate failed: JsonTypeError"},
  };
  for (const auto& c : cases) {
    resetAppLogForTests();
    // Each case needs a fresh file and a cleared log, or the text and warnings of the case before
    // would count for this one.
    std::filesystem::remove(file());
    seed(settings::routingProfile.key, c.text);
    start();
    EXPECT_EQ(profile(), RoutingProfile{}) << c.text;
    const auto warnings = logLines("warning");
    if (c.logged == nullptr) {
      EXPECT_THAT(warnings, IsEmpty()) << c.text;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.text;
      EXPECT_THAT(warnings[0], testing::StartsWith(c.logged));
    }
    EXPECT_EQ(stored(), std::string(c.text)) << "an unreadable profile is not overwritten";
  }
}

// A number under the profile key makes reading the setting throw, before any JSON is involved. The
// failure must end in the log like the others and leave the empty profile.
TEST_F(RoutingStoreTest, StoredValueOfAnotherTypeFailsHydration) {
  auto store = prefs::PrefsStore::openNow(file(), "qv");
  ASSERT_TRUE(async::runUntil(store->setInt(settings::routingProfile.key, 5)));
  start();
  EXPECT_EQ(profile(), RoutingProfile{});
  EXPECT_THAT(logLines("warning"), ElementsAre(testing::StartsWith("[vpn-routing] profile hydrate failed: PrefsTypeError")));
}

TEST_F(RoutingStoreTest, WithoutASettingsStoreHydrationStillCompletes) {
  // start() would supply a store, so the container is built by hand without the override. The
  // provider then fails for good, which must start hydration all the same; otherwise the wait for
  // ready() below would not end.
  container_ = std::make_unique<state::ProviderContainer>();
  async::runUntil(notifier()->ready());
  EXPECT_EQ(profile(), RoutingProfile{});
  EXPECT_THAT(logLines("warning"),
              testing::Contains("[vpn-routing] profile hydrate failed: routingSettingsStoreProvider: no settings store "
                                "was given to the routing profile"));
}

// The category has action vpn, yet its two apps do not count as traffic to tunnel, so the stored
// defaultDirect is turned off during the commit. That is logged as info, not as a warning.
TEST_F(RoutingStoreTest, StoredSelectiveModeWithoutTunnelledTrafficIsDropped) {
  seed(settings::routingProfile.key, R"({"platform":"linux","defaultDirect":true,"categories":[
      {"id":"t","action":"vpn","apps":["qbittorrent","aria2c"]}]})");
  start();
  EXPECT_FALSE(profile().defaultDirect);
  EXPECT_THAT(logLines("info"),
              ElementsAre("[vpn-routing] selective mode dropped — no PROXY category left to tunnel anything"));
}

// The same request is made twice. With an empty vpn category it is refused and the stored text
// stays; once the category has a domain there is something to tunnel, and it is accepted and
// written.
TEST_F(RoutingStoreTest, DefaultDirectIsRefusedWhenNothingWouldBeTunnelled) {
  start();
  const auto id = run(notifier()->createCategory(RuleAction::vpn));
  const auto before = stored();
  run(notifier()->setDefaultDirect(true));
  EXPECT_FALSE(profile().defaultDirect);
  EXPECT_EQ(stored(), before);

  run(notifier()->addDomainToCategory(id, "a.test"));
  run(notifier()->setDefaultDirect(true));
  EXPECT_TRUE(profile().defaultDirect);
  EXPECT_TRUE(storedProfile().defaultDirect);
}

// Runs the edits of one category in a row and checks the sum at the end: four app calls leave two
// names, and of four domain calls one entry remains. The names show that spaces and the suffix go
// while the letter case of an app is kept and that of a domain is not.
TEST_F(RoutingStoreTest, CategoryEditsArePublishedAndWritten) {
  start();
  const auto id = run(notifier()->createCategory(RuleAction::direct));
  EXPECT_THAT(id, testing::MatchesRegex("cat-[0-9a-z]+-[0-9a-z]+"));

  run(notifier()->addAppToCategory(id, "  Steam.EXE "));
  run(notifier()->addAppToCategory(id, "Steam.exe"));  // already there
  run(notifier()->addAppToCategory(id, ".exe"));      // nothing left
  run(notifier()->addAppToCategory(id, "firefox"));
  EXPECT_EQ(run(notifier()->addDomainToCategory(id, "  Video.Site.TEST ")), AddDomainResult::added);
  // The same domain again in its normalised form: the answer is added, although the list does not
  // grow.
  EXPECT_EQ(run(notifier()->addDomainToCategory(id, "video.site.test")), AddDomainResult::added);
  EXPECT_EQ(run(notifier()->addDomainToCategory(id, "full:a.test")), AddDomainResult::xrayPrefix);
  EXPECT_EQ(run(notifier()->addDomainToCategory(id, "   ")), AddDomainResult::empty);
  run(notifier()->renameCategory(id, "  Play  "));

  const auto category = profile().categories.at(0);
  EXPECT_EQ(category.name, "Play");
  EXPECT_EQ(category.action, RuleAction::direct);
  EXPECT_THAT(category.apps.items(), ElementsAre("Steam", "firefox"));
  EXPECT_THAT(category.domains, ElementsAre("video.site.test"));
  EXPECT_EQ(storedProfile(), profile());

  // An unknown id changes nothing, yet adding a domain still answers added.
  EXPECT_EQ(run(notifier()->addDomainToCategory("missing", "b.test")), AddDomainResult::added);
  EXPECT_EQ(storedProfile(), profile());
}

// Follows a user through remove, clear and undo. The apps are read afresh through the lambda after
// each step, and published_ serves as proof that a step committed nothing, which the app list
// alone could not show.
TEST_F(RoutingStoreTest, ThePickersEditsOfACategorysApps) {
  seed(settings::routingProfile.key, kLinuxProfile);
  start();
  const auto apps = [&] { return profile().categories.at(0).apps.items(); };
  // Removing a name that is not there still writes the profile.
  run(notifier()->removeAppFromCategory("cat-1", "Steam"));
  // The live profile is unchanged, but the store now holds the compact form, so the text differs
  // from the spaced original.
  EXPECT_NE(stored(), std::string(kLinuxProfile));
  EXPECT_THAT(apps(), ElementsAre("steam"));

  run(notifier()->addAppToCategory("cat-1", "firefox"));
  run(notifier()->addAppToCategory("cat-1", "gimp"));
  // The names an undo would bring back: steam, firefox and gimp, in that order.
  const OrderedSet<std::string> saved = profile().categories.at(0).apps;
  run(notifier()->removeAppFromCategory("cat-1", "firefox"));
  EXPECT_THAT(apps(), ElementsAre("steam", "gimp"));

  run(notifier()->clearCategoryApps("cat-1"));
  EXPECT_THAT(apps(), IsEmpty());
  EXPECT_EQ(storedProfile(), profile());
  int before = published_;
  run(notifier()->clearCategoryApps("cat-1"));  // already empty: nothing committed
  EXPECT_EQ(published_, before);

  // Undo brings the saved names back ahead of one added meanwhile.
  run(notifier()->addAppToCategory("cat-1", "vlc"));
  run(notifier()->restoreCategoryApps("cat-1", saved));
  EXPECT_THAT(apps(), ElementsAre("steam", "firefox", "gimp", "vlc"));
  EXPECT_EQ(storedProfile(), profile());
  // Exactly the saved names, in another order: unchanged.
  run(notifier()->clearCategoryApps("cat-1"));
  run(notifier()->addAppToCategory("cat-1", "gimp"));
  run(notifier()->addAppToCategory("cat-1", "firefox"));
  run(notifier()->addAppToCategory("cat-1", "steam"));
  before = published_;
  run(notifier()->restoreCategoryApps("cat-1", saved));
  EXPECT_EQ(published_, before);
  EXPECT_THAT(apps(), ElementsAre("gimp", "firefox", "steam"));
  // An id no category has: nothing.
  run(notifier()->clearCategoryApps("missing"));
  run(notifier()->removeAppFromCategory("missing", "gimp"));
  EXPECT_EQ(published_, before);
}

// The profile reads the same before and after, so only the changed spacing of the stored text
// reveals that the rename was written.
TEST_F(RoutingStoreTest, RenameToTheSameNameStillWrites) {
  seed(settings::routingProfile.key, kLinuxProfile);
  start();
  run(notifier()->renameCategory("cat-1", "Games"));
  EXPECT_EQ(stored(), json::compact(routingProfileToJson(profile())));
  EXPECT_NE(stored(), std::string(kLinuxProfile));
}

// Clearing removes the one category, answers 1 and leaves the selected server alone. A second
// clear answers 0, and deleting the id that is gone by then must not alter the stored text either.
TEST_F(RoutingStoreTest, DeleteAndClearOnlyWriteWhenSomethingGoes) {
  seed(settings::routingProfile.key, kLinuxProfile);
  start();
  run(notifier()->deleteCategory("missing"));
  EXPECT_EQ(run(notifier()->clearAllCategories()), 1u);
  EXPECT_TRUE(profile().categories.empty());
  EXPECT_EQ(profile().selectedServer, "Oslo");
  const auto afterClear = stored();
  EXPECT_EQ(storedProfile(), profile());
  EXPECT_EQ(run(notifier()->clearAllCategories()), 0u);
  run(notifier()->deleteCategory("cat-1"));
  EXPECT_EQ(stored(), afterClear);
}

// global is false by default, so setting it to false must not even create the key; the first real
// change does.
TEST_F(RoutingStoreTest, SwitchesWriteOnlyOnChange) {
  start();
  run(notifier()->setGlobalRouting(false));
  EXPECT_FALSE(stored().has_value());
  run(notifier()->setGlobalRouting(true));
  EXPECT_TRUE(storedProfile().global);
}

// The three calls work on one category with a fixed id: the second replaces its action and apps
// instead of adding another. defaultDirect follows the mode, on for onlySelected and off for
// bypassSelected.
TEST_F(RoutingStoreTest, TvAppModeWritesTheTvCategory) {
  start();
  run(notifier()->setTvAppMode(TvAppMode::onlySelected, OrderedSet<std::string>{"org.browser"}));
  ASSERT_EQ(profile().categories.size(), 1u);
  EXPECT_EQ(profile().categories[0].id, "tv-apps");
  EXPECT_EQ(profile().categories[0].name, "Android TV");
  EXPECT_EQ(profile().categories[0].action, RuleAction::vpn);
  EXPECT_TRUE(profile().defaultDirect);

  run(notifier()->setTvAppMode(TvAppMode::bypassSelected, OrderedSet<std::string>{"org.bank"}));
  ASSERT_EQ(profile().categories.size(), 1u);
  EXPECT_EQ(profile().categories[0].action, RuleAction::direct);
  EXPECT_THAT(profile().categories[0].apps.items(), ElementsAre("org.bank"));
  EXPECT_FALSE(profile().defaultDirect);

  // Only selected with nothing chosen tunnels nothing: it reads back as "all".
  run(notifier()->setTvAppMode(TvAppMode::onlySelected, {}));
  EXPECT_FALSE(profile().defaultDirect);
  EXPECT_EQ(storedProfile(), profile());
}

// A replacement must reach the listener exactly once, not first as a category change and then as
// something else. The imported profile leaves defaultDirect off, so the commit has nothing to
// correct and the result can be compared whole.
TEST_F(RoutingStoreTest, ReplaceIsPublishedToListeners) {
  start();
  const int before = published_;
  RoutingProfile imported;
  imported.categories.push_back(RoutingCategory{"cat-i", "Imported", RuleAction::block, {"x"}, {"x.test"}});
  run(notifier()->replaceRoutingProfile(imported));
  EXPECT_EQ(profile(), imported);
  EXPECT_EQ(published_, before + 1);
  EXPECT_EQ(storedProfile(), imported);
}

// The edit after start() makes the live profile differ from the one first read, and the invalidate
// forces a rebuild. The rebuild has to return the edited profile rather than an empty one.
TEST_F(RoutingStoreTest, InvalidateKeepsTheCommittedProfile) {
  seed(settings::routingProfile.key, kLinuxProfile);
  start();
  run(notifier()->setGlobalRouting(true));
  const auto before = profile();
  container_->invalidate(routingProfileProvider);
  EXPECT_EQ(profile(), before);
}

TEST_F(RoutingStoreTest, FailedWriteFailsTheEditButKeepsItPublished) {
  // The hook throws just before the new file would replace the old one, which stands for a disk
  // failure late in the write.
  start({.beforeRename = [](const std::filesystem::path&) { throw std::runtime_error("disk full"); }});
  // The future is kept instead of passed to run(), so that its error can be examined once it is
  // ready.
  auto edit = notifier()->setGlobalRouting(true);
  async::waitFor([&] { return edit.isReady(); });
  EXPECT_TRUE(edit.hasError());
  EXPECT_THROW(edit.value(), RoutingSettingsWriteError);
  // The commit comes before the write and is not taken back, so the switch stays on for this run.
  EXPECT_TRUE(profile().global);
}

TEST_F(RoutingStoreTest, EditsBeforeHydrationBuildOnTheStoredProfile) {
  seed(settings::routingProfile.key, kLinuxProfile);
  // start() would wait for hydration, so the store and the container are set up by hand and the
  // edit is issued first.
  prefs_ = prefs::PrefsStore::openNow(file(), "qv");
  container_ = std::make_unique<state::ProviderContainer>(
      std::vector<state::Override>{routingSettingsStoreProvider.overrideWithValue(prefs_)});
  // Issued before the stored profile is read: it must not replace it with an empty one.
  auto edit = notifier()->setGlobalRouting(true);
  async::runUntil(edit);
  ASSERT_EQ(profile().categories.size(), 1u);
  EXPECT_TRUE(profile().global);
  EXPECT_EQ(storedProfile().categories.size(), 1u);
}

// The seeds mix good and bad entries. Of the locations, " Oslo " is trimmed, the number 5 becomes
// the text "5", and the blank one and the one whose key is no number are dropped. Of the exits, a
// blank value is kept as an empty string, while a number is dropped, as are the subscription "x"
// and the one holding an array.
TEST_F(RoutingStoreTest, HydrationLoadsThePerSubscriptionMemory) {
  seed("quor.selected_location_by_sub", R"({"7":" Oslo ","abc":"Riga","8":"  ","9":5})");
  seed("quor.category_exits_by_sub", R"({"7":{"cat-1":"Oslo","cat-2":"   ","cat-3":4},"x":{},"8":[]})");
  start();
  const auto& memory = notifier()->memory();
  EXPECT_THAT(memory.locations, ElementsAre(testing::Pair(7, "Oslo"), testing::Pair(9, "5")));
  ASSERT_EQ(memory.categoryExits.size(), 1u);
  EXPECT_THAT(*memory.categoryExits.find(7), ElementsAre(testing::Pair("cat-1", "Oslo"), testing::Pair("cat-2", "")));
}

// The memory reports its own unreadable text and carries on with an empty map. There must be
// exactly one warning, so hydration as a whole does not count as failed.
TEST_F(RoutingStoreTest, UnreadableMemoryIsLoggedAndEmpty) {
  seed("quor.category_exits_by_sub", "{broken");
  start();
  EXPECT_TRUE(notifier()->memory().categoryExits.empty());
  EXPECT_THAT(logLines("warning"), ElementsAre(testing::StartsWith(
                                       "[vpn-routing] per-subscription category locations unreadable: JsonFormatError")));
}

// Category a is remembered under both subscriptions. Deleting it empties subscription 1, which
// disappears from the stored map, while subscription 2 keeps b, whose empty exit still counts as
// remembered.
TEST_F(RoutingStoreTest, DeletingACategoryForgetsItsRememberedExits) {
  seed(settings::routingProfile.key, R"({"platform":"linux","categories":[{"id":"a","action":"direct"},{"id":"b","action":"block"}]})");
  seed("quor.category_exits_by_sub", R"({"1":{"a":"Oslo"},"2":{"a":"Riga","b":""}})");
  start();
  run(notifier()->deleteCategory("a"));
  EXPECT_EQ(stored("quor.category_exits_by_sub"), R"({"2":{"b":""}})");

  // With no exits left anywhere, the key goes.
  run(notifier()->deleteCategory("b"));
  EXPECT_FALSE(stored("quor.category_exits_by_sub").has_value());
  EXPECT_FALSE(prefs_->contains("quor.category_exits_by_sub"));
}

TEST_F(RoutingStoreTest, ClearAndReplaceDropEveryRememberedExit) {
  // The two ways to lose the whole list have to end alike for the remembered exits, both in memory
  // and in the settings. The file is removed in each round so that the second starts from the same
  // seeds.
  for (const bool replace : {false, true}) {
    std::filesystem::remove(file());
    seed(settings::routingProfile.key, kLinuxProfile);
    seed("quor.category_exits_by_sub", R"({"1":{"cat-1":"Oslo"}})");
    start();
    if (replace) {
      run(notifier()->replaceRoutingProfile(RoutingProfile{}));
    } else {
      run(notifier()->clearAllCategories());
    }
    EXPECT_TRUE(notifier()->memory().categoryExits.empty()) << replace;
    EXPECT_FALSE(stored("quor.category_exits_by_sub").has_value()) << replace;
  }
}

// Saves forty locations, of which id 3 is overwritten with blanks. Ids 9 to 40 are exactly 32
// entries, so the blank one takes up no place among the newest.
TEST(SubscriptionRoutingMemoryTest, WritesOnlyTheNewestThirtyTwo) {
  files::TempDir dir("routing-memory-");
  auto store = prefs::PrefsStore::openNow(dir.path() / "shared_preferences.json", "qv");
  const SettingsStoreAccess settings = [store] { return store; };
  SubscriptionRoutingMemory memory;
  for (int id = 1; id <= 40; ++id) memory.locations.assign(id, fmt::format("L{}", id));
  memory.locations.assign(3, "  ");  // not worth keeping
  async::runUntil(memory.saveSelectedLocationBySubscription(settings));

  const auto read = SubscriptionRoutingMemory::readSelectedLocations(settings);
  ASSERT_EQ(read.size(), 32u);
  EXPECT_EQ(read.begin()->first, 9);
  EXPECT_EQ((read.end() - 1)->first, 40);
  EXPECT_EQ(memory.locations.size(), 40u) << "memory itself is not trimmed";
}

// Subscription 2 holds a real exit, so there is something to save, and the accessor throws when
// asked for the store. The failure has to become a single log line, because callers such as a
// category deletion await this save after the profile is already written.
TEST(SubscriptionRoutingMemoryTest, WriteFailuresAreLoggedNotThrown) {
  resetAppLogForTests();
  SubscriptionRoutingMemory memory;
  memory.categoryExits.assign(1, CategoryExitMap{});
  memory.categoryExits.assign(2, [] {
    CategoryExitMap exits;
    exits.assign("cat", "Oslo");
    return exits;
  }());
  const SettingsStoreAccess unavailable = []() -> std::shared_ptr<prefs::PrefsStore> {
    throw std::runtime_error("no store");
  };
  EXPECT_NO_THROW(async::runUntil(memory.saveCategoryExitsBySubscription(unavailable)));
  const auto lines = appLogLinesSnapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "[vpn-routing] per-subscription category locations write failed: no store");
}

// Covers the four shapes that matter: blanks with a suffix in capitals, no suffix, nothing but the
// suffix, and the suffix in the middle of a name, where it must stay.
TEST(NormalizeProcessNameTest, TrimsAndDropsTheWindowsSuffix) {
  EXPECT_EQ(normalizeProcessName("  Steam.EXE "), "Steam");
  EXPECT_EQ(normalizeProcessName("firefox"), "firefox");
  EXPECT_EQ(normalizeProcessName(".exe"), "");
  EXPECT_EQ(normalizeProcessName("my.exe.tool"), "my.exe.tool");
}

}  // namespace
}  // namespace qv
