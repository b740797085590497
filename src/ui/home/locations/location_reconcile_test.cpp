// The selected location kept in step with the list the home shows, over a real settings file.
#include "ui/home/locations/location_reconcile.h"

#include <gtest/gtest.h>

#include "features/routing/profile/routing_settings.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

// The rows differ in their name alone, which is what the tests select, remember and look up by.
// The other fields describe one fixed hysteria2 server, enough for a row to count as one the list
// can serve.
LocationEntry row(std::string name) {
  LocationEntry e;
  e.name = std::move(name);
  e.host = "203.0.113.5";
  e.port = 443;
  e.protocol = "hysteria2";
  e.password = "pw";
  return e;
}

std::vector<LocationEntry> rows(std::initializer_list<const char*> names) {
  std::vector<LocationEntry> out;
  for (const char* n : names) out.push_back(row(n));
  return out;
}

// Runs the real routing notifier in a provider container whose settings store is replaced by one
// on a temporary file, so the tests see what reaches the store and what a second container reads
// back from it.
class LocationReconcileTest : public testing::Test {
 protected:
  // Each start on a settings file of its own.
  void SetUp() override {
    resetAppLogForTests();
    // The old container goes before its store is replaced, as SetUp also runs a second time within
    // a test.
    container_.reset();
    // The counter keeps settings of one case out of the next: gtest's own call opens prefs-1.json,
    // the first case of the table test then opens prefs-2.json, and so on.
    prefs_ = prefs::PrefsStore::openNow(dir_.path() / ("prefs-" + std::to_string(++starts_) + ".json"), "qv");
    container_ = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{routingSettingsStoreProvider.overrideWithValue(prefs_)});
    // The stored profile has to be loaded before a test changes or reads it.
    async::runUntil(routing()->ready());
  }
  std::shared_ptr<RoutingProfileNotifier> routing() { return container_->read(routingProfileProvider.notifier()); }
  std::optional<std::string> selected() { return container_->read(routingProfileProvider).selectedServer; }
  void reconcile(const std::vector<LocationEntry>& list, std::optional<std::int64_t> id) {
    async::runUntil(reconcileSelectedLocation(routing(), list, id));
  }

  // Members are destroyed in reverse order: the container first, then the store it uses, and the
  // directory with the files last.
  files::TempDir dir_{"qv-home-reconcile-"};
  int starts_ = 0;
  std::shared_ptr<prefs::PrefsStore> prefs_;
  std::unique_ptr<state::ProviderContainer> container_;
};

TEST_F(LocationReconcileTest, TheSelectionFollowsTheListAndTheSubscriptionsMemoryThenRestsUntilSomethingChanges) {
  struct Case {
    const char* name;
    std::optional<std::string> selectedBefore;
    std::optional<std::string> rememberedFor7;  // set through a pick on subscription 7 first
    std::vector<LocationEntry> list;
    std::optional<std::int64_t> id;
    bool needed;
    std::optional<std::string> selectedAfter;
    bool logged;  // the change is explained in the log
  };
  const std::vector<Case> cases{
      {"nothing selected: the first row", std::nullopt, std::nullopt, rows({"Amsterdam", "Paris"}), 7, true,
       "Amsterdam", true},
      {"the selection is gone from the list", "Tokyo", std::nullopt, rows({"Amsterdam", "Paris"}), 7, true,
       "Amsterdam", true},
      {"the subscription remembers another", "Amsterdam", "Paris", rows({"Amsterdam", "Paris"}), 7, true, "Paris",
       true},
      {"in the list but not remembered yet: only remembered", "Paris", std::nullopt, rows({"Amsterdam", "Paris"}), 8,
       true, "Paris", false},
      {"no id and the selection in the list", "Paris", std::nullopt, rows({"Amsterdam", "Paris"}), std::nullopt,
       false, "Paris", false},
      {"no dialable rows", "Tokyo", std::nullopt, {}, 7, false, "Tokyo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The pick comes first because it also sets the selection; selectedBefore then replaces the
    // selection and leaves the memory of 7 alone. That is how "Amsterdam" can be selected while 7
    // remembers "Paris".
    if (c.rememberedFor7) async::runUntil(routing()->setSelectedLocation(*c.rememberedFor7, 7));
    if (c.selectedBefore) {
      async::runUntil(routing()->replaceRoutingProfile(
          container_->read(routingProfileProvider).copyWith({.selectedServer = *c.selectedBefore})));
    }
    // Drops the lines the preparation above may have logged, so that what is found below comes
    // from the reconcile.
    resetAppLogForTests();
    EXPECT_EQ(needsLocationReconcile(*routing(), c.list, c.id), c.needed);
    // Where nothing is needed the reconcile is not run, and selectedAfter then repeats
    // selectedBefore.
    if (c.needed) reconcile(c.list, c.id);
    EXPECT_EQ(selected(), c.selectedAfter);
    EXPECT_EQ(!test::appLogLinesWith("[vpn-routing]").empty(), c.logged)
        << testing::PrintToString(test::appLogLinesWith("[vpn-routing]"));
    // A needed reconcile with an id also stores the outcome for that id. In the fourth case the
    // selection stays "Paris", and what changes is that 8 now remembers it.
    if (c.id && c.needed) {
      EXPECT_EQ(routing()->rememberedLocationFor(c.id), c.selectedAfter);
    }
    // Once reconciled, the same list asks for nothing more, so a rebuild writes nothing.
    EXPECT_FALSE(needsLocationReconcile(*routing(), c.list, c.id));
  }
}

TEST_F(LocationReconcileTest, ACategoryExitTheListCannotServeIsDroppedAndTheChoiceSurvivesARestart) {
  RoutingCategory games;
  games.id = "games";
  games.name = "games";
  games.action = RuleAction::vpn;
  games.apps.insert("games-app");
  // The exit names a row that the list below lacks, while the selected "Amsterdam" is in it.
  games.exit = "Tokyo";
  async::runUntil(routing()->replaceRoutingProfile(
      container_->read(routingProfileProvider).copyWith({.categories = std::vector<RoutingCategory>{games}, .selectedServer = std::string("Amsterdam")})));
  // With "Amsterdam" both selected and remembered for 7, the selection itself gives no reason to
  // reconcile, which leaves the category's exit as the one reason.
  async::runUntil(routing()->setSelectedLocation("Amsterdam", 7));
  const auto list = rows({"Amsterdam", "Paris"});
  ASSERT_TRUE(needsCategoryExitReconcile(*routing(), list, 7));
  ASSERT_TRUE(needsLocationReconcile(*routing(), list, 7)) << "only the exit needs it";
  reconcile(list, 7);
  EXPECT_EQ(container_->read(routingProfileProvider).categories.at(0).exit, std::nullopt);
  EXPECT_FALSE(needsLocationReconcile(*routing(), list, 7));

  // A new start reads what was stored.
  container_ = std::make_unique<state::ProviderContainer>(
      std::vector<state::Override>{routingSettingsStoreProvider.overrideWithValue(prefs_)});
  async::runUntil(routing()->ready());
  EXPECT_EQ(selected(), "Amsterdam");
  EXPECT_EQ(routing()->rememberedLocationFor(7), "Amsterdam");
  EXPECT_FALSE(needsLocationReconcile(*routing(), list, 7));
}

}  // namespace
}  // namespace qv
