// The per-subscription location memory over a real settings file: what the connect records
// and what the category exits do when the subscription's list changes.
#include <gtest/gtest.h>

#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"

namespace qv {
namespace {

// Runs the real notifier against a real settings file. The tests drive each future to its end
// before they look at the profile, the memory or the stored text.
class LocationMemoryTest : public testing::Test {
 protected:
  // One test searches the log for a message, so lines left by an earlier test must not be there to
  // match.
  void SetUp() override { resetAppLogForTests(); }

  // Opens the same path each time, so a second start reads what the first one wrote.
  void start() {
    prefs_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
    container_ = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{routingSettingsStoreProvider.overrideWithValue(prefs_)});
    // The notifier loads asynchronously; waiting here lets the tests read the profile and the
    // memory straight away.
    async::runUntil(notifier()->ready());
  }
  void restart() {
    // The old container goes first, so that no notifier from before the restart lives on beside
    // the newly opened store.
    container_.reset();
    start();
  }
  std::shared_ptr<RoutingProfileNotifier> notifier() { return container_->read(routingProfileProvider.notifier()); }
  RoutingProfile profile() { return container_->read(routingProfileProvider); }
  std::optional<std::string> stored(std::string_view key) { return prefs_->getString(key); }

  // Builds categories whose name equals their id, each with one app: "stream" gets "stream-app".
  // An empty exit means the main location.
  void withCategories(std::vector<std::pair<std::string, std::optional<std::string>>> exits) {
    std::vector<RoutingCategory> categories;
    for (auto& [id, exit] : exits) {
      RoutingCategory c;
      c.id = id;
      c.name = id;
      c.action = RuleAction::vpn;
      c.apps.insert(id + "-app");
      c.exit = exit;
      categories.push_back(std::move(c));
    }
    async::runUntil(notifier()->replaceRoutingProfile(profile().copyWith({.categories = std::move(categories)})));
  }
  std::optional<std::string> exitOf(const std::string& id) {
    for (const auto& c : profile().categories) {
      if (c.id == id) return c.exit;
    }
    // An empty exit is a valid answer, so a missing category has to fail the test on its own.
    ADD_FAILURE() << "no category " << id;
    return std::nullopt;
  }

  // Declared first and therefore destroyed last, after the container and this fixture's hold on
  // the store are gone.
  files::TempDir dir_{"qv-location-memory-"};
  std::shared_ptr<prefs::PrefsStore> prefs_;
  std::unique_ptr<state::ProviderContainer> container_;
};

TEST_F(LocationMemoryTest, SetSelectedLocationRemembersPerSubscriptionAndSurvivesARestart) {
  start();
  EXPECT_EQ(notifier()->rememberedLocationFor(7), std::nullopt);
  async::runUntil(notifier()->setSelectedLocation("Amsterdam", 7));
  async::runUntil(notifier()->setSelectedLocation("Berlin", 8));
  EXPECT_EQ(profile().selectedServer, "Berlin");
  EXPECT_EQ(notifier()->rememberedLocationFor(7), "Amsterdam");
  EXPECT_EQ(notifier()->rememberedLocationFor(std::nullopt), std::nullopt);
  // The stored object lists the oldest entry first, so the order of the keys is part of what is
  // checked.
  EXPECT_EQ(stored(kSelectedLocationStore.key), R"({"7":"Amsterdam","8":"Berlin"})");

  // No id: only the selection moves.
  async::runUntil(notifier()->setSelectedLocation("Paris", std::nullopt));
  EXPECT_EQ(profile().selectedServer, "Paris");

  // The same name again makes 7 the newest entry without a write; the next write carries it.
  async::runUntil(notifier()->setSelectedLocation("Amsterdam", 7));
  // The selection moves from Paris to Amsterdam and is saved, but subscription 7 already
  // remembered Amsterdam, so its map is not written.
  EXPECT_EQ(stored(kSelectedLocationStore.key), R"({"7":"Amsterdam","8":"Berlin"})");
  async::runUntil(notifier()->setSelectedLocation("Rome", 9));
  // In memory the order had become 8, 7; adding 9 writes 8, 7, 9.
  EXPECT_EQ(stored(kSelectedLocationStore.key), R"({"8":"Berlin","7":"Amsterdam","9":"Rome"})");

  restart();
  EXPECT_EQ(profile().selectedServer, "Rome");
  EXPECT_EQ(notifier()->rememberedLocationFor(8), "Berlin");
}

// Walks one profile from subscription 1 to 2 and back, to show that losing an exit on one does not
// erase it for the other.
TEST_F(LocationMemoryTest, ReconcileCategoryExitsFollowsTheSubscriptionsList) {
  start();
  withCategories({{"stream", "Tokyo"}, {"work", std::nullopt}, {"games", "Oslo"}});

  // Subscription 1 can reach Tokyo and Oslo: both exits are remembered for it, nothing changes.
  async::runUntil(notifier()->reconcileCategoryExits({"Tokyo", "Oslo"}, 1));
  EXPECT_EQ(exitOf("stream"), "Tokyo");
  // "work" has no exit and no remembered choice, so there is nothing to add for it.
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"stream":"Tokyo","games":"Oslo"}})");

  // Subscription 2 has neither: both exits fall back to the main location.
  async::runUntil(notifier()->reconcileCategoryExits({"Lima"}, 2));
  // Tokyo is not in the list {Lima} and subscription 2 remembers nothing, so the target is empty
  // and differs from the current exit.
  EXPECT_EQ(exitOf("stream"), std::nullopt);
  EXPECT_EQ(exitOf("games"), std::nullopt);
  // The forced fallback is not stored for subscription 2. Stored as "", it would count as the
  // user's own choice of the main location.
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"stream":"Tokyo","games":"Oslo"}})");
  bool logged = false;
  for (const auto& line : appLogLinesSnapshot()) {
    // The changes come in the order of the categories. "work" is missing because it went from no
    // exit to no exit.
    logged |= line.message == "[vpn-routing] subscription 2: category locations stream→main, games→main";
  }
  EXPECT_TRUE(logged);

  // Back on subscription 1 the exits come back, and the profile is stored with them.
  async::runUntil(notifier()->reconcileCategoryExits({"Tokyo", "Oslo"}, 1));
  // The profile held no exits at this point, so Tokyo can only come from what subscription 1
  // remembered.
  EXPECT_EQ(exitOf("stream"), "Tokyo");
  EXPECT_EQ(exitOf("games"), "Oslo");
  const auto storedProfile = parseRoutingProfile(json::parseOrdered(stored(settings::routingProfile.key).value()));
  EXPECT_EQ(storedProfile.categories, profile().categories);
}

TEST_F(LocationMemoryTest, ReconcileCategoryExitsChangesNothingItCannotJudge) {
  start();
  withCategories({{"stream", "Tokyo"}});
  async::runUntil(notifier()->reconcileCategoryExits({}, 1));  // no connectable row
  async::runUntil(notifier()->reconcileCategoryExits({"Lima"}, std::nullopt));  // no subscription
  EXPECT_EQ(exitOf("stream"), "Tokyo");
  // Both calls return before they touch the memory, so the key was never written.
  EXPECT_EQ(stored(kCategoryExitsStore.key), std::nullopt);
}

TEST_F(LocationMemoryTest, SetCategoryExitRemembersThePickAndWritesOnlyWhatChanged) {
  start();
  withCategories({{"stream", std::nullopt}, {"work", std::nullopt}});
  int published = 0;
  // Listening starts after the categories are in place, and the counts below rely on the listener
  // not being called for the value already there.
  auto watch = container_->listen(routingProfileProvider, [&](const RoutingProfile&) { ++published; });

  async::runUntil(notifier()->setCategoryExit("stream", "Tokyo", 1));
  EXPECT_EQ(exitOf("stream"), "Tokyo");
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"stream":"Tokyo"}})");
  EXPECT_EQ(published, 1);

  // The same pick again: neither the profile nor the memory is written.
  async::runUntil(notifier()->setCategoryExit("stream", "Tokyo", 1));
  EXPECT_EQ(published, 1);

  // The main location clears the exit and is remembered as "".
  async::runUntil(notifier()->setCategoryExit("stream", std::nullopt, 1));
  EXPECT_EQ(exitOf("stream"), std::nullopt);
  // The entry stays with an empty text instead of being removed, which keeps "chose the main
  // location" apart from "never chose".
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"stream":""}})");
  EXPECT_EQ(published, 2);

  // Without a subscription the pick is stored on the category, remembered nowhere.
  async::runUntil(notifier()->setCategoryExit("work", "Oslo", std::nullopt));
  EXPECT_EQ(exitOf("work"), "Oslo");
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"stream":""}})");

  // A category that does not exist: nothing remembered, nothing written.
  async::runUntil(notifier()->setCategoryExit("gone", "Oslo", 1));
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"stream":""}})");
  // The three are Tokyo and then the main location on "stream", and Oslo on "work"; the unknown
  // category adds none.
  EXPECT_EQ(published, 3);
  const auto storedProfile = parseRoutingProfile(json::parseOrdered(stored(settings::routingProfile.key).value()));
  EXPECT_EQ(storedProfile.categories, profile().categories);
}

// The exit in the profile is shared by all subscriptions, so each switch has to replace it with
// the choice remembered for the new one.
TEST_F(LocationMemoryTest, SwitchingBackRestoresEachSubscriptionsOwnChoice) {
  start();
  withCategories({{"stream", std::nullopt}});
  // On subscription 1 the category leaves through Tokyo; on 2 the user picked the main location.
  async::runUntil(notifier()->setCategoryExit("stream", "Tokyo", 1));
  async::runUntil(notifier()->setCategoryExit("stream", std::nullopt, 2));
  async::runUntil(notifier()->reconcileCategoryExits({"Tokyo", "Lima"}, 2));
  // Tokyo is reachable here, but the remembered "" decides, and the exit was already empty, so
  // nothing changes.
  EXPECT_EQ(exitOf("stream"), std::nullopt);
  async::runUntil(notifier()->reconcileCategoryExits({"Tokyo", "Lima"}, 1));
  EXPECT_EQ(exitOf("stream"), "Tokyo");
  // Subscription 2 keeps none, though the exit was set under another subscription.
  async::runUntil(notifier()->reconcileCategoryExits({"Tokyo", "Lima"}, 2));
  EXPECT_EQ(exitOf("stream"), std::nullopt);
  restart();
  async::runUntil(notifier()->reconcileCategoryExits({"Tokyo"}, 1));
  // The last exit before the restart was empty, so Tokyo is restored from the stored map.
  EXPECT_EQ(exitOf("stream"), "Tokyo");
}

// With 40 subscriptions and a cap of 32, the write skips 40 - 32 = 8 entries, so ids 1 to 8 are
// left out and 9 comes first.
TEST_F(LocationMemoryTest, TheNewestThirtyTwoSubscriptionsAreStoredAndARestartKnowsOnlyThem) {
  start();
  withCategories({{"stream", std::nullopt}});
  for (std::int64_t id = 1; id <= 40; ++id) {
    // Both maps get one new entry per id, so they age in the same order and can be checked by one
    // loop.
    async::runUntil(notifier()->setSelectedLocation("Location " + std::to_string(id), id));
    async::runUntil(notifier()->setCategoryExit("stream", "Exit " + std::to_string(id), id));
  }
  // In memory all 40 are known until the restart.
  EXPECT_EQ(notifier()->rememberedLocationFor(1), "Location 1");
  for (std::string_view key : {kSelectedLocationStore.key, kCategoryExitsStore.key}) {
    const auto object = json::parseOrdered(stored(key).value());
    // Stops the test on a wrong size, because begin().key() below needs an object with at least
    // one entry.
    ASSERT_EQ(object.size(), 32u) << key;
    EXPECT_EQ(object.begin().key(), "9") << key;
  }
  restart();
  EXPECT_EQ(notifier()->rememberedLocationFor(8), std::nullopt);
  EXPECT_EQ(notifier()->rememberedLocationFor(9), "Location 9");
  EXPECT_EQ(notifier()->rememberedLocationFor(40), "Location 40");
  // Null, not an empty map: after the restart the subscription has no entry at all.
  EXPECT_EQ(notifier()->memory().categoryExitsFor(8), nullptr);
  ASSERT_NE(notifier()->memory().categoryExitsFor(9), nullptr);
}

// Covers both levels of clearing: a subscription left without exits drops out of the object, and
// an object left without subscriptions drops its key.
TEST_F(LocationMemoryTest, ADeletedCategorysExitsLeaveTheStoredMapAndTheKeyGoesWithTheLast) {
  start();
  withCategories({{"stream", std::nullopt}, {"work", std::nullopt}});
  async::runUntil(notifier()->setCategoryExit("stream", "Tokyo", 1));
  async::runUntil(notifier()->setCategoryExit("work", "Oslo", 1));
  async::runUntil(notifier()->setCategoryExit("stream", "Lima", 2));
  async::runUntil(notifier()->deleteCategory("stream"));
  // Subscription 2 had remembered only "stream", so it is gone entirely and not kept as an empty
  // object.
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"work":"Oslo"}})");
  async::runUntil(notifier()->deleteCategory("work"));
  // The key itself is removed; an empty object is not written in its place.
  EXPECT_EQ(stored(kCategoryExitsStore.key), std::nullopt);
}

// The current exit Tokyo is connectable and would stay if nothing were remembered; the remembered
// "" still moves the category to the main location.
TEST(CategoryExitChanges, RememberedMainLocationWins) {
  RoutingCategory c;
  c.id = "stream";
  c.exit = "Tokyo";
  CategoryExitMap remembered;
  remembered.assign("stream", "");
  const auto r = categoryExitChanges({c}, {"Tokyo"}, remembered);
  ASSERT_TRUE(r);
  // An existing entry, even an empty one, rules out an addition.
  EXPECT_TRUE(r->additions.empty());
  ASSERT_NE(r->changes.find("stream"), nullptr);
  // Two levels are checked: the change exists, and the exit it sets is empty.
  EXPECT_EQ(*r->changes.find("stream"), std::nullopt);
}

}  // namespace
}  // namespace qv
