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

class LocationMemoryTest : public testing::Test {
 protected:
  void SetUp() override { resetAppLogForTests(); }

  void start() {
    prefs_ = prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv");
    container_ = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{routingSettingsStoreProvider.overrideWithValue(prefs_)});
    async::runUntil(notifier()->ready());
  }
  void restart() {
    container_.reset();
    start();
  }
  std::shared_ptr<RoutingProfileNotifier> notifier() { return container_->read(routingProfileProvider.notifier()); }
  RoutingProfile profile() { return container_->read(routingProfileProvider); }
  std::optional<std::string> stored(std::string_view key) { return prefs_->getString(key); }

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
    ADD_FAILURE() << "no category " << id;
    return std::nullopt;
  }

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
  EXPECT_EQ(stored(kSelectedLocationStore.key), R"({"7":"Amsterdam","8":"Berlin"})");

  // No id: only the selection moves.
  async::runUntil(notifier()->setSelectedLocation("Paris", std::nullopt));
  EXPECT_EQ(profile().selectedServer, "Paris");

  // The same name again makes 7 the newest entry without a write; the next write carries it.
  async::runUntil(notifier()->setSelectedLocation("Amsterdam", 7));
  EXPECT_EQ(stored(kSelectedLocationStore.key), R"({"7":"Amsterdam","8":"Berlin"})");
  async::runUntil(notifier()->setSelectedLocation("Rome", 9));
  EXPECT_EQ(stored(kSelectedLocationStore.key), R"({"8":"Berlin","7":"Amsterdam","9":"Rome"})");

  restart();
  EXPECT_EQ(profile().selectedServer, "Rome");
  EXPECT_EQ(notifier()->rememberedLocationFor(8), "Berlin");
}

TEST_F(LocationMemoryTest, ReconcileCategoryExitsFollowsTheSubscriptionsList) {
  start();
  withCategories({{"stream", "Tokyo"}, {"work", std::nullopt}, {"games", "Oslo"}});

  // Subscription 1 can reach Tokyo and Oslo: both exits are remembered for it, nothing changes.
  async::runUntil(notifier()->reconcileCategoryExits({"Tokyo", "Oslo"}, 1));
  EXPECT_EQ(exitOf("stream"), "Tokyo");
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"stream":"Tokyo","games":"Oslo"}})");

  // Subscription 2 has neither: both exits fall back to the main location.
  async::runUntil(notifier()->reconcileCategoryExits({"Lima"}, 2));
  EXPECT_EQ(exitOf("stream"), std::nullopt);
  EXPECT_EQ(exitOf("games"), std::nullopt);
  EXPECT_EQ(stored(kCategoryExitsStore.key), R"({"1":{"stream":"Tokyo","games":"Oslo"}})");
  bool logged = false;
  for (const auto& line : appLogLinesSnapshot()) {
    logged |= line.message == "[vpn-routing] subscription 2: category locations stream→main, games→main";
  }
  EXPECT_TRUE(logged);

  // Back on subscription 1 the exits come back, and the profile is stored with them.
  async::runUntil(notifier()->reconcileCategoryExits({"Tokyo", "Oslo"}, 1));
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
  EXPECT_EQ(stored(kCategoryExitsStore.key), std::nullopt);
}

TEST(CategoryExitChanges, RememberedMainLocationWins) {
  RoutingCategory c;
  c.id = "stream";
  c.exit = "Tokyo";
  CategoryExitMap remembered;
  remembered.assign("stream", "");
  const auto r = categoryExitChanges({c}, {"Tokyo"}, remembered);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->additions.empty());
  ASSERT_NE(r->changes.find("stream"), nullptr);
  EXPECT_EQ(*r->changes.find("stream"), std::nullopt);
}

}  // namespace
}  // namespace qv
