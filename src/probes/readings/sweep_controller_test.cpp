/*
 * Drives a SweepController through a provider container and checks what its listeners receive. The
 * fixture backs the ping cache store with a preferences folder of its own and collects the
 * published readings maps in seen and the measuring sets in sets. The tests cover the identity of
 * published maps, the tunnel-evidence overlay, the comparison of measuring sets by content, and
 * the restore of stored readings. A restore test first writes a cache with storeSweep, then runs
 * the restore to its end before it looks at the map.
 */
#include <gtest/gtest.h>

#include "locations/model/location_samples_testing.h"
#include "platform/async/async_test_support.h"
#include "probes/readings/location_signatures.h"
#include "probes/readings/ping_cache_testing.h"
#include "probes/readings/sweep_controller.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using testing_samples::keyOf;

class SweepControllerTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
    list = testing_samples::threeLocations();
    // The controller's store reads the same preferences and key that storeSweep writes with; the
    // last test shows that a store under another key restores nothing.
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        pingCacheStoreProvider.overrideWith([this](state::Ref&) { return testing_samples::pingCacheOver(prefs, keyOf(3)); })});
    // The listeners are attached before the test body runs, and the empty map the controller
    // starts with does not arrive here: the first publish makes seen one long.
    published = container->listen(
        locationReadingsProvider, [this](const ReadingsMapPtr*, const ReadingsMapPtr& next) { seen.push_back(next); });
    measuring = container->listen(measuringLocationsProvider,
                                  [this](const MeasuringLocations*, const MeasuringLocations& next) { sets.push_back(next); });
  }
  void TearDown() override {
    // The callbacks capture this fixture, so both subscriptions end before the container goes, and
    // the container goes before the base class teardown.
    published.cancel();
    measuring.cancel();
    container.reset();
    AsyncTest::TearDown();
  }
  std::shared_ptr<SweepController> controller() { return container->read(locationReadingsProvider.notifier()); }
  ReadingsMapPtr readings() { return container->read(locationReadingsProvider); }
  // Saves a sweep of all three locations through a second store object. Amsterdam is the one
  // config-level reading, so a test can see that the level survives the round trip.
  void storeSweep(async::WallTime at) {
    auto map = std::make_shared<ReadingsMap>();
    (*map)["Amsterdam"] = configSuccess("ams.example", 443, 41, at);
    (*map)["Berlin"] = transportSuccess("ber.example", 443, 52, at);
    (*map)["Chicago"] = transportSuccess("chi.example", 443, 63, at);
    auto store = testing_samples::pingCacheOver(prefs, keyOf(3));
    async::runUntil(store->savePingCache(locationSetSignatureText(list), map, list));
  }

  async::TestClock clock;
  // Declared before prefs, which is opened in it: members are destroyed from the bottom up, so the
  // folder outlives the store's handle here.
  testing_samples::PrivateFolder folder;
  std::shared_ptr<prefs::PrefsStore> prefs = testing_samples::openPrefs(folder);
  std::vector<LocationEntry> list;
  std::unique_ptr<state::ProviderContainer> container;
  async::Subscription published;
  async::Subscription measuring;
  std::vector<ReadingsMapPtr> seen;
  std::vector<MeasuringLocations> sets;
};

TEST_F(SweepControllerTest, PublishedMapsPassTheOverlayAndKeepTheirIdentity) {
  EXPECT_TRUE(readings()->empty());
  const auto good = transportSuccess("ams.example", 443, 80, clock.now());
  auto map = std::make_shared<const ReadingsMap>(ReadingsMap{{"Amsterdam", good}});
  controller()->publishReadings(map);
  ASSERT_EQ(seen.size(), 1u);
  // With no quarantine recorded the overlay hands back the pointer it was given, so the listener
  // sees this very object.
  EXPECT_EQ(seen.back().get(), map.get());
  controller()->publishReadings(map);
  EXPECT_EQ(seen.size(), 1u);  // the same map is no change

  controller()->tunnelEvidence().recordQuarantine("Amsterdam", good);
  // Recording a quarantine publishes nothing by itself; the held map has to be published again.
  // The overlay then builds a new map, which is why the listener is called a second time.
  controller()->publishReadings(readings());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(readings()->at("Amsterdam")->failureKind, PingFailureKind::tunnel);
  // Without the overlay a map is published as it is.
  controller()->publishReadings(map, /*overlay=*/false);
  // The quarantine still runs here, so only the skipped overlay explains why the plain map comes
  // through.
  EXPECT_EQ(readings().get(), map.get());
}

TEST_F(SweepControllerTest, TheMeasuringSetIsPublishedOnlyWhenItsContentChanges) {
  controller()->publishMeasuring({"Amsterdam", "Berlin"});
  // The same two names in another order make an equal std::set, so this call does not reach the
  // listener: four calls give three entries in sets.
  controller()->publishMeasuring({"Berlin", "Amsterdam"});
  controller()->publishMeasuring({"Berlin"});
  controller()->publishMeasuring({});
  EXPECT_EQ(sets, (std::vector<MeasuringLocations>{{"Amsterdam", "Berlin"}, {"Berlin"}, {}}));
}

TEST_F(SweepControllerTest, TheRestoreFillsOnlyLocationsWithoutAMeasuredReadingOnce) {
  // Twenty minutes is inside the 60-minute bound that the expected log line names.
  storeSweep(clock.now() - 20min);
  auto current = std::make_shared<ReadingsMap>();
  // The three locations stand for three cases: Amsterdam has no reading, Berlin has a measured
  // failure and Chicago has a reading that was not measured. Amsterdam (41 ms) and Chicago (63 ms)
  // are filled, hence the 2 in the log line.
  const auto failed = transportFailure("ber.example", 443, PingFailureKind::refused, "socket error 111", clock.now());
  (*current)["Berlin"] = failed;
  (*current)["Chicago"] = notMeasuredReading("chi.example", 443);
  controller()->publishReadings(current);

  async::runUntil(controller()->restorePingCache(list));
  const auto restored = readings();
  ASSERT_EQ(restored->size(), 3u);
  EXPECT_EQ(restored->at("Amsterdam")->latencyMs, 41);
  EXPECT_EQ(restored->at("Amsterdam")->level, PingProbeLevel::core);
  EXPECT_EQ(restored->at("Berlin").get(), failed.get());  // a measured failure stays
  EXPECT_EQ(restored->at("Chicago")->latencyMs, 63);
  EXPECT_EQ(test::appLogLinesWith("restored"),
            std::vector<std::string>{"info [ping] restored 2 measurement(s) from the last session (≤ 60 min old) — shown "
                                     "until a sweep can run (the tunnel has to be down for that)"});

  // Once in the controller's life.
  controller()->publishReadings(emptyReadings());
  // The map is empty again and the cache is still stored, so this call would fill all three
  // locations if the first attempt were not remembered.
  async::runUntil(controller()->restorePingCache(list));
  EXPECT_TRUE(readings()->empty());
}

TEST_F(SweepControllerTest, AListWithoutDialableLocationsDoesNotUseUpTheRestore) {
  storeSweep(clock.now());
  LocationEntry notice;
  notice.name = "Renew";
  // The unspecified IPv6 address is nothing to dial, so a list holding just this entry leaves the
  // attempt flag unset and the real list below can still be restored.
  notice.host = "::";
  notice.port = 443;
  async::runUntil(controller()->restorePingCache({notice}));
  EXPECT_FALSE(controller()->cacheRestoreAttempted());
  async::runUntil(controller()->restorePingCache(list));
  EXPECT_TRUE(controller()->cacheRestoreAttempted());
  EXPECT_EQ(readings()->size(), 3u);

  // An empty load is not tried again either.
  auto again = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      pingCacheStoreProvider.overrideWith([this](state::Ref&) { return testing_samples::pingCacheOver(prefs, keyOf(9)); })});
  // A new container builds its own controller, whose attempt flag starts unset. Its store uses
  // another key than the saved sweep, so the load finds nothing, yet the attempt counts.
  auto fresh = again->read(locationReadingsProvider.notifier());
  async::runUntil(fresh->restorePingCache(list));
  EXPECT_TRUE(fresh->cacheRestoreAttempted());
  EXPECT_TRUE(again->read(locationReadingsProvider)->empty());
}

}  // namespace
}  // namespace qv
