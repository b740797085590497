// The removal of a guest link in guest mode, through the session controller and the guest
// session's write chain, against the fake service's links, the real keyring, a real settings
// file and a real configs folder: what is stored, chosen, cached and remembered afterwards.
#include <gtest/gtest.h>

#include <fstream>

#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/state/subscriptions_testing.h"
#include "locations/feed/location_feed.h"
#include "locations/guest/session/guest_session.h"
#include "locations/sealed_cache/sealed_location_store.h"
#include "shell/settings/setting_access.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class GuestLinkRemovalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    account.keyring().unlock();
    account.stop();
  }

  GuestLink link(std::int64_t id) const {
    return GuestLink{id, account.subscriptions->linkOf(id), 1760000000000, std::nullopt, std::nullopt};
  }
  // Guest mode with these links, the files the device keeps for each id in its configs folder,
  // and a remembered location and category exit per id.
  void startWith(const GuestLinkStore& store) {
    std::string locations = "{";
    std::string exits = "{";
    for (const auto& l : store.sessions) {
      for (const auto& name : cacheFiles(l.id)) std::ofstream(account.configs() / name) << "cached";
      const std::string id = std::to_string(l.id);
      locations += (locations.size() > 1 ? "," : "") + ("\"" + id + "\":\"Amsterdam\"");
      exits += (exits.size() > 1 ? "," : "") + ("\"" + id + "\":{\"streaming\":\"Helsinki\"}");
    }
    account.startAsGuest(store, overrides());
    async::runUntil(account.prefs()->setString(settings::selectedLocationBySub.key, locations + "}"), 10s);
    async::runUntil(account.prefs()->setString(settings::categoryExitsBySub.key, exits + "}"), 10s);
    // The next run reads the memory from the file, as a launch does.
    account.restart();
    ASSERT_EQ(account.session().kind(), AuthKind::guest);
    account.list();
  }
  // The guest session's port, and the routing memory in the run's settings file.
  static std::vector<state::Override> overrides() {
    return {guestSessionPortOverride(), routingSettingsStoreProvider.overrideWith([](state::Ref& ref) {
              return *ref.read(preferencesOverrideProvider);
            })};
  }
  static std::vector<std::string> cacheFiles(std::int64_t id) {
    return {sealedCacheFileName(id), plainCacheFileName(id), legacyLinkFileName(id)};
  }
  bool anyCacheFileOf(std::int64_t id) const {
    for (const auto& name : cacheFiles(id)) {
      if (fs::exists(account.configs() / name)) return true;
    }
    return false;
  }
  bool allCacheFilesOf(std::int64_t id) const {
    for (const auto& name : cacheFiles(id)) {
      if (!fs::exists(account.configs() / name)) return false;
    }
    return true;
  }
  GuestLinkRemoval remove(std::int64_t id) {
    return async::runUntil(account.container().read(sessionProvider.notifier())->removeGuestLink(id), 30s);
  }
  void choose(std::int64_t id) {
    async::runUntil(account.container().read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(id, false),
                    20s);
  }
  std::optional<std::int64_t> chosen() {
    return account.container().read(activeSubscriptionChoiceProvider).subscriptionId;
  }
  AuthKind kindNow() { return account.container().read(sessionProvider.notifier())->state().value().kind(); }
  nlohmann::json stored(std::string_view key) {
    const auto text = account.prefs()->getString(key);
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  test::SubscriptionsRig account;
};

TEST_F(GuestLinkRemovalTest, OneOfThreeGoesWithWhatTheDeviceKeptForIt) {
  startWith(GuestLinkStore{{link(-1), link(-2), link(-4)}, -4});
  choose(-1);

  EXPECT_EQ(remove(-2), GuestLinkRemoval::removed);
  EXPECT_EQ(kindNow(), AuthKind::guest);
  EXPECT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-1, -4}));
  const auto kept = account.storedGuestLinks();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->sessions.size(), 2u);
  EXPECT_EQ(kept->minIdUsed, -4);
  EXPECT_EQ(chosen(), -1) << "the choice of another link stays";
  EXPECT_FALSE(anyCacheFileOf(-2));
  EXPECT_TRUE(allCacheFilesOf(-1) && allCacheFilesOf(-4));
  EXPECT_FALSE(stored(settings::selectedLocationBySub.key).contains("-2"));
  EXPECT_FALSE(stored(settings::categoryExitsBySub.key).contains("-2"));
  EXPECT_TRUE(stored(settings::selectedLocationBySub.key).contains("-1"));
  EXPECT_TRUE(stored(settings::categoryExitsBySub.key).contains("-4"));

  // The chosen one goes too: the choice goes with it.
  EXPECT_EQ(remove(-1), GuestLinkRemoval::removed);
  EXPECT_EQ(chosen(), std::nullopt);
  EXPECT_EQ(readSetting(*account.prefs(), settings::activeSubscriptionId), std::nullopt);
  EXPECT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-4}));

  // The next link gets an id below every one used, the removed ones too.
  EXPECT_EQ(nextGuestSubscriptionId(*account.container().read(guestLinksProvider)), -5);
}

TEST_F(GuestLinkRemovalTest, TheOnlyLinkEndsGuestMode) {
  startWith(GuestLinkStore{{link(-3)}, std::nullopt});
  EXPECT_EQ(remove(-3), GuestLinkRemoval::removed);
  EXPECT_EQ(kindNow(), AuthKind::signedOut);
  EXPECT_EQ(account.storedGuestLinks(), std::nullopt);
  EXPECT_EQ(remove(-3), GuestLinkRemoval::notInGuestMode) << "nothing to do outside guest mode";
}

TEST_F(GuestLinkRemovalTest, AKeyringThatFailsTheWriteLeavesTheLinkAndAllItKeeps) {
  startWith(GuestLinkStore{{link(-1), link(-2)}, std::nullopt});
  choose(-2);
  account.keyring().stop();
  EXPECT_EQ(remove(-2), GuestLinkRemoval::notSaved);
  EXPECT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-1, -2})) << "still listed";
  EXPECT_EQ(chosen(), -2);
  EXPECT_TRUE(allCacheFilesOf(-2));
  EXPECT_TRUE(stored(settings::selectedLocationBySub.key).contains("-2"));
  EXPECT_TRUE(stored(settings::categoryExitsBySub.key).contains("-2"));

  account.keyring().unlock();
  EXPECT_EQ(account.storedGuestLinks()->sessions.size(), 2u) << "the stored links were never touched";
}

TEST_F(GuestLinkRemovalTest, APullOnItsWayBringsNothingOfTheRemovedLinkBack) {
  // The pull that follows a load brings a new title for -2, but only after the removal.
  account.subscriptions->serveLink(-2, {.rows = test::FakeSubscriptions::rows({"Amsterdam"}), .title = "Fresh",
                                        .delay = 1500ms});
  account.startAsGuest(GuestLinkStore{{link(-1), link(-2)}, std::nullopt}, overrides());
  choose(-2);
  auto reloading = account.container().read(subscriptionsProvider.notifier())->refreshSubscriptionsQuietly();
  ASSERT_TRUE(test::pumpUntil([&] { return account.subscriptions->pullsOf(-2).size() == 1; }, 20s));
  auto feed = account.container().read(locationFeedProvider);
  auto pulling = feed->inFlightPullFor(account.list().at(1));
  ASSERT_TRUE(pulling);

  EXPECT_EQ(remove(-2), GuestLinkRemoval::removed);
  EXPECT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-1}));

  // The answer arrives; the title's write waits its turn on the chain and finds the link gone.
  EXPECT_EQ(async::runUntil(*pulling, 20s).title, "Fresh");
  async::runUntil(reloading, 20s);
  async::runUntil(account.container().read(guestSessionPortProvider)->guestLinkWrites().whenIdle(), 20s);
  const auto stored = account.storedGuestLinks();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->sessions.size(), 1u);
  EXPECT_EQ(stored->sessions[0].id, -1);
  EXPECT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-1}));
  EXPECT_EQ(feed->pullMemory().count(-2), 0u) << "the late answer is not remembered";
  EXPECT_FALSE(anyCacheFileOf(-2)) << "nor written to the configs folder";
}

}  // namespace
}  // namespace qv
