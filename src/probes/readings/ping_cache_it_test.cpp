// The ping cache as the application wires it: the settings store of the container and the
// location-cache key in a real keyring (gnome-keyring-daemon on a private bus), across two
// launches and a sign-out.
#include <gtest/gtest.h>

#include "locations/sealed_cache/server_cache_key_store.h"
#include "platform/async/async_test_support.h"
#include "probes/readings/location_signatures.h"
#include "probes/readings/ping_cache_testing.h"
#include "probes/readings/sweep_controller.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/fake_service/session_keyring.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

// The folder and the keyring belong to the fixture and outlive each container, so a later launch
// can learn of an earlier one only through the settings file and the keyring. A test ends one
// launch by letting its container go out of scope before it makes the next.
class PingCacheLaunchTest : public async::AsyncTest {
 protected:
  // One launch of the client: a container over the settings file, keyring as it stands.
  std::unique_ptr<state::ProviderContainer> launch() {
    auto prefs = testing_samples::openPrefs(folder);
    return std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs))});
  }
  // Chicago is left out although it is in the list, so a full restore gives two readings and not
  // three.
  ReadingsMapPtr sweepResult() {
    auto map = std::make_shared<ReadingsMap>();
    (*map)["Amsterdam"] = configSuccess("ams.example", 443, 41, clock.now());
    (*map)["Berlin"] = transportSuccess("ber.example", 443, 52, clock.now());
    return map;
  }

  async::TestClock clock;
  test::SessionKeyring keyring;
  testing_samples::PrivateFolder folder;
  std::vector<LocationEntry> list = testing_samples::threeLocations();
};

TEST_F(PingCacheLaunchTest, TheNextLaunchRestoresUnderTheSameKeyAndNothingAfterTheKeyIsWiped) {
  {
    auto first = launch();
    auto store = first->read(pingCacheStoreProvider);
    async::runUntil(store->savePingCache(locationSetSignatureText(list), sweepResult(), list), 20s);
    auto prefs = async::runUntil(preferencesFor(*first));
    // The next launch opens the file anew, so the write has to reach the disk before this
    // container goes.
    async::runUntil(prefs->whenPersisted());
    const auto text = prefs->getString(settings::pingCache.key);
    ASSERT_TRUE(text.has_value()) << "the key was made in the keyring and the cache written";
    // The entry holds credentials, so its plain hash must not appear in the file.
    EXPECT_EQ(text->find(sha256Hex(entryJsonText(list[0]))), std::string::npos);
  }

  // Half an hour is inside the 60 minute limit, so age is no reason for a reading to be dropped.
  clock.advance(30min);
  {
    auto second = launch();
    auto controller = second->read(locationReadingsProvider.notifier());
    async::runUntil(controller->restorePingCache(list), 20s);
    const auto readings = second->read(locationReadingsProvider);
    ASSERT_EQ(readings->size(), 2u);
    EXPECT_EQ(readings->at("Amsterdam")->latencyMs, 41);
    EXPECT_EQ(readings->at("Berlin")->latencyMs, 52);
    // Sign-out wipes the key.
    async::runUntil(second->read(serverCacheKeyStoreProvider)->wipeServersCacheKey(), 20s);
  }

  {
    // The clock has not moved and the list is the same, so age and signature still fit. Only the
    // wiped key can explain the empty result.
    auto third = launch();
    auto controller = third->read(locationReadingsProvider.notifier());
    async::runUntil(controller->restorePingCache(list), 20s);
    EXPECT_TRUE(third->read(locationReadingsProvider)->empty());
  }
}

// The first launch saves while the keyring is open, because the locked part needs a stored text
// that could wrongly be overwritten or restored.
TEST_F(PingCacheLaunchTest, ALockedKeyringMeansNoCacheEitherWay) {
  {
    auto first = launch();
    async::runUntil(first->read(pingCacheStoreProvider)->savePingCache(locationSetSignatureText(list), sweepResult(), list),
                    20s);
  }
  keyring.lock();
  auto second = launch();
  auto prefs = async::runUntil(preferencesFor(*second));
  const auto before = prefs->getString(settings::pingCache.key);
  // Without this check, two absent values would compare equal below and the test would prove
  // nothing.
  ASSERT_TRUE(before.has_value());
  // The added Chicago reading would change the stored text if it were written, so an equal text
  // shows that the save stopped.
  auto changed = std::make_shared<ReadingsMap>(*sweepResult());
  (*changed)["Chicago"] = transportSuccess("chi.example", 443, 63, clock.now());
  async::runUntil(second->read(pingCacheStoreProvider)->savePingCache(locationSetSignatureText(list), changed, list), 20s);
  EXPECT_EQ(prefs->getString(settings::pingCache.key), before);
  auto controller = second->read(locationReadingsProvider.notifier());
  async::runUntil(controller->restorePingCache(list), 20s);
  EXPECT_TRUE(second->read(locationReadingsProvider)->empty());
}

}  // namespace
}  // namespace qv
