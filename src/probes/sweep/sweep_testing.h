#pragma once
// Test-only: a latency sweep in a container of its own, over locations that test sockets
// stand for, with the connection status, the active list and the subscription id set by the
// test, settings in a private folder and the virtual clock driving the sweep's timers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "locations/model/location_samples_testing.h"
#include "platform/async/async_test_support.h"
#include "platform/async/test_clock.h"
#include "probes/readings/active_location_list.h"
#include "probes/readings/ping_cache_testing.h"
#include "probes/sweep/latency_sweep.h"
#include "probes/sweep/location_prober.h"
#include "probes/tally/probe_error_tally.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv::testing_samples {

// Kept inline here: only tests include this header, and a source beside it would put these test
// providers (and gtest) into the client library.
inline const auto testVpnStatusProvider = state::stateProvider([](state::Ref&) { return VpnStatus{}; });
inline const auto testActiveListProvider =
    state::stateProvider([](state::Ref&) { return state::AsyncValue<PulledLocations>::loading(); });
inline const auto testSubscriptionIdProvider =
    state::stateProvider([](state::Ref&) { return std::optional<std::int64_t>(7); });

inline LocationEntry loopbackLocation(std::string name, std::uint16_t port, std::string protocol = "vless") {
  LocationEntry e = realityLocation(std::move(name), "127.0.0.1");
  e.port = port;
  e.protocol = std::move(protocol);
  return e;
}

class SweepTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
    resetProbeErrorTallyForTests();
    resetVisibilityForTests();
  }
  void TearDown() override {
    // Probes left running would stay suspended on the virtual clock's dropped timers.
    if (container) drive([this] { return !sweep().sweepRunning() && !sweep().passesInFlight(); });
    published.cancel();
    container.reset();
    // A sweep's save still being written would make the private folder again once it is removed.
    async::runUntil(prefs->whenPersisted());
    resetVisibilityForTests();
    AsyncTest::TearDown();
  }

  // The container; `extra` adds or replaces overrides (the egress memo, the prober).
  void start(std::vector<state::Override> extra = {}) {
    std::vector<state::Override> overrides{
        pingCacheStoreProvider.overrideWith([this](state::Ref&) { return pingCacheOver(prefs, keyOf(3)); }),
        locationReadingsProvider.overrideWith([] { return std::make_shared<LatencySweepController>(); }),
        sweepVpnStatusProvider.overrideWith([](state::Ref& ref) { return ref.watch(testVpnStatusProvider); }),
        activeLocationListProvider.overrideWith([](state::Ref& ref) { return ref.watch(testActiveListProvider); }),
        activeSubscriptionIdProvider.overrideWith([](state::Ref& ref) { return ref.watch(testSubscriptionIdProvider); }),
        // No default route outside the tunnel unless a test gives one.
        egressInterfaceMemoProvider.overrideWith([](state::Ref&) {
          EgressSources none;
          none.defaultRouteDevice = [](std::set<std::string>) { return async::makeReady(std::optional<std::string>()); };
          none.interfaces = [] { return std::vector<Ipv4Interface>(); };
          return std::make_shared<EgressInterfaceMemo>(none);
        }),
    };
    // No probe core unless a test gives one: the transport readings are what lands.
    overrides.push_back(locationProberProvider.overrideWith([](state::Ref&) { return LocationProber{}; }));
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    published = container->listen(locationReadingsProvider, [this](const ReadingsMapPtr*, const ReadingsMapPtr& next) {
      publications.push_back({clock.monotonicNow(), next});
    });
  }

  LatencySweepController& sweep() {
    return static_cast<LatencySweepController&>(*container->read(locationReadingsProvider.notifier()));
  }
  ReadingsMapPtr readings() { return container->read(locationReadingsProvider); }
  MeasuringLocations measuring() { return container->read(measuringLocationsProvider); }

  void setList(std::vector<LocationEntry> entries) {
    PulledLocations list;
    list.entries = std::move(entries);
    container->read(testActiveListProvider.notifier())->setState(state::AsyncValue<PulledLocations>::data(list));
  }
  void setPhase(ConnectionStatus phase) {
    VpnStatus s;
    s.status = phase;
    container->read(testVpnStatusProvider.notifier())->setState(s);
  }

  // Lets real sockets answer and moves virtual time on in small steps until `done`.
  bool drive(const std::function<bool()>& done, async::Duration virtualLimit = std::chrono::seconds(30)) {
    using namespace std::chrono_literals;
    for (async::Duration moved{}; moved <= virtualLimit; moved += 50ms) {
      try {
        async::waitFor(done, 20ms);
        return true;
      } catch (const async::TimeoutError&) {
        // Not done yet: time moves on.
      }
      clock.advance(50ms);
    }
    return done();
  }
  bool driveUntilLogged(const std::string& fragment, async::Duration virtualLimit = std::chrono::seconds(30)) {
    return drive([&] { return test::appLogHas(fragment); }, virtualLimit);
  }

  struct Publication {
    async::MonoTime at;
    ReadingsMapPtr map;
  };

  async::TestClock clock;
  PrivateFolder folder;
  std::shared_ptr<prefs::PrefsStore> prefs = openPrefs(folder);
  std::unique_ptr<state::ProviderContainer> container;
  async::Subscription published;
  std::vector<Publication> publications;
};

}  // namespace qv::testing_samples
