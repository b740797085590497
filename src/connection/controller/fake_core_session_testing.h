#pragma once
// Tests of the connection controller and of what binds it: the fake core (a real child
// process) started through a real core runner, the way the connect pipeline starts a session,
// and the container a session on the real pipeline stands on. Every connection test builds
// its fake-core session from here.

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "connection/controller/connection_controller.h"
#include "connection/controller/session_testing.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/config/plan/core_config_builder.h"
#include "core/runner/core_runner.h"
#include "core/runner/core_runner_providers.h"
#include "core/runner/host/core_scope_manager.h"
#include "features/routing/profile/routing_profile.h"
#include "features/routing/profile/routing_settings.h"
#include "locations/feed/feed_testing.h"
#include "locations/feed/location_feed.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/settings/package_info.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/loopback_server.h"
#include "support/memory_secure_storage.h"
#include "support/v2ray_stats_peer.h"

namespace qv::test {

class FakeCoreSessionRig {
 public:
  // `corePath` is the fake core's binary; `configsDir` receives the session's configuration.
  FakeCoreSessionRig(std::string corePath, std::filesystem::path configsDir)
      : corePath_(std::move(corePath)), configsDir_(std::move(configsDir)) {
    CoreScopeManager::Dependencies scopeDeps;
    // An empty PATH: no systemd-run, so the core starts directly as this test's child.
    scopeDeps.env = [bin = bin_.path()](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return bin.string();
      return std::nullopt;
    };
    scopes_ = std::make_unique<CoreScopeManager>(scopeDeps);
  }

  // A runner that spawns the fake core as root would, with no sweep and no systemd scope.
  CoreRunnerDependencies deps() {
    CoreRunnerDependencies d;
    d.coreBinaryPath = [path = corePath_] { return path; };
    d.sweepStaleCores = [](std::filesystem::path) { return async::makeReady(); };
    d.coreScopeManager = scopes_.get();
    d.isBlockedByCoreGroup = [](std::string) { return async::makeReady(false); };
    d.collectTunPrivileges = [](std::filesystem::path) {
      TunPrivilegeFacts facts;
      facts.noCapability = false;
      facts.noNewPrivs = false;
      facts.nosuidMount = false;
      facts.polkitRule = true;
      facts.runningAsRoot = true;
      return async::makeReady(facts);
    };
    d.newCoreStatsSource = [](CoreApiAddress address, std::optional<std::string>) {
      return newCoreStatsSource(std::move(address), std::nullopt);
    };
    return d;
  }

  // Every runner made here; stopped by stopAll.
  std::shared_ptr<CoreRunner> makeRunner(CoreRunnerDependencies d) {
    auto runner = CoreRunner::create(std::move(d));
    runners_.push_back(runner);
    return runner;
  }

  // What a session on the real connect pipeline stands on: the settings in `store`, the real
  // configuration builder writing under `dataDir` (no core test of the rows: the fake core
  // accepts any), this rig's runners for every core, and the location feed over `server`
  // with its sealed cache in the keyring (or in `sealedKeys`, for tests with no keyring) and
  // "configs" under `dataDir`. A test adds its own overrides after these; a later override of
  // the same provider wins.
  std::vector<state::Override> sessionOverrides(PrefsStorePtr store, const std::filesystem::path& dataDir,
                                                const LoopbackServer& server,
                                                std::shared_ptr<SecureStorage> sealedKeys = nullptr) {
    const auto configs = dataDir / "configs";
    return {
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store)),
        coreTweaksSettingsProvider.overrideWithValue(store),
        routingSettingsStoreProvider.overrideWithValue(store),
        isTvProvider.overrideWithValue(false),
        coreConfigBuilderProvider.overrideWith([dataDir](state::Ref&) {
          auto build = defaultCoreBuildHooks();
          build.vouch = nullptr;
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dataDir] { return dataDir; }},
                                                           std::move(build));
        }),
        coreRunnerFactoryProvider.overrideWith([this](state::Ref&) -> CoreRunnerFactory {
          return [this](CoreKind) { return makeRunner(deps()); };
        }),
        locationFeedProvider.overrideWith([ca = server.caFile(), configs, sealedKeys](state::Ref&) {
          if (!sealedKeys) return makeTestFeed(ca, configs);
          auto sealed = std::make_shared<SealedLocationStore>(std::make_shared<ServerCacheKeyStore>(sealedKeys),
                                                              [configs] { return configs; });
          return std::make_shared<LocationFeed>(testFeedOptions(ca, configs, std::move(sealed)));
        }),
    };
  }

  // A fake core that follows `script` and answers its own statistics API, for subscription 7.
  CoreLaunchPlan plan(nlohmann::json script = {{"stay", true}}) const {
    const auto apiPort = test::freeLoopbackPort();
    script["stats"] = {{"counters", {{"outbound>>>proxy>>>traffic>>>downlink", 1}}}};
    CoreLaunchPlan p;
    p.configPath = (configsDir_ / "7.xray-tun.json").string();
    nlohmann::json config;
    config["inbounds"] = nlohmann::json::array(
        {{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", apiPort}, {"protocol", "dokodemo-door"}}});
    config["fake"] = std::move(script);
    p.configJson = config.dump();
    p.apiAddress = CoreApiTcpAddress{"127.0.0.1", apiPort};
    p.subscriptionId = 7;
    return p;
  }

  static RoutingProfile routing() {
    RoutingProfile r;
    r.selectedServer = "Amsterdam";
    return r;
  }

  static Subscription subscription(std::int64_t id) {
    Subscription s;
    s.id = id;
    s.key = "https://sub.example/" + std::to_string(id);
    s.isActive = true;
    return s;
  }

  // What the connect pipeline does once it has a plan: a new runner in place of the old one,
  // started, with the location it runs on remembered. Only the runner's statuses show.
  async::Future<void> startSession(ConnectionController& c, CoreRunnerDependencies d) {
    return startSession(c, std::move(d), plan());
  }
  // The same with a plan of the test's own (a core with a mixed inbound, a log of its own).
  async::Future<void> startSession(ConnectionController& c, CoreRunnerDependencies d, CoreLaunchPlan sessionPlan) {
    if (auto old = c.coreRunner()) {
      c.unwatchCoreRunner();
      auto pendingShutdown = old->shutdownCoreRunner();
      co_await pendingShutdown;
    }
    auto runner = makeRunner(std::move(d));
    SessionDriver::remember(c, subscription(7));
    SessionDriver::setStoppedByUser(c, false);
    c.coreSwapped(runner);
    auto pendingStart = runner->startCore(std::move(sessionPlan), routing());
    co_await pendingStart;
    if (runner->status().status == ConnectionStatus::connected) c.recordSessionLocation("Amsterdam");
  }
  async::Future<void> startSession(ConnectionController& c) { return startSession(c, deps()); }

  // Ends every core a test left running.
  void stopAll() {
    for (auto& runner : runners_) {
      try {
        async::runUntil(runner->stopCore(), std::chrono::seconds(20));
      } catch (...) {
        // A core that will not stop is the test's failure to report, not this clean-up's.
      }
    }
  }

 private:
  std::string corePath_;
  std::filesystem::path configsDir_;
  files::TempDir bin_{"qv-fake-core-bin-"};
  std::unique_ptr<CoreScopeManager> scopes_;
  std::vector<std::shared_ptr<CoreRunner>> runners_;
};

// What a session in proxy mode on the real pipeline and the fake core needs before its start:
// "configs" under `dataDir`, the fake core's script in its environment (the configuration the
// builder renders has none of its own: the fake core takes it from there, answers its
// statistics API and opens the mixed inbound), and the proxy mode on a free port in `store`.
// The script stays set until the test's end unsets QV_FAKE_CORE_SCRIPT.
inline void prepareFakeCoreProxySession(prefs::PrefsStore& store, const std::filesystem::path& dataDir) {
  std::filesystem::create_directories(dataDir / "configs");
  const nlohmann::json script = {{"stats", {{"counters", {{"outbound>>>proxy>>>traffic>>>downlink", 1}}}}},
                                 {"traffic", nlohmann::json::object()}};
  ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1);
  async::runUntil(TransportModeCodec::write(store, settings::transportMode.key, VpnTransportMode::proxy));
  async::runUntil(store.setInt(settings::localProxyPort.key, freeLoopbackPort()));
}

// The end of a test of a session: what the application logged, when the test failed; every
// core the rig started stopped; then `release` lets go of the container and what listens to
// it before the store's last write is waited for (a persist still on its way would make the
// data folder again once it is removed), and the fake core's script leaves the environment.
inline void endFakeCoreSession(bool failed, FakeCoreSessionRig& rig, prefs::PrefsStore& store,
                               const std::function<void()>& release) {
  if (failed) {
    for (const auto& line : appLogLines()) std::cerr << line << "\n";
  }
  rig.stopAll();
  release();
  async::runUntil(store.whenPersisted());
  ::unsetenv("QV_FAKE_CORE_SCRIPT");
}

// A screen's session on the real connect pipeline, in proxy mode: a settings file in a folder of
// its own, a loopback HTTPS server for the subscriptions and the fake core's rig. The screen's
// fixture derives from it, calls beginSession() in its SetUp once its routes are served, and
// endSession() in its TearDown once its window has gone.
class FakeCoreScreenSession {
 protected:
  explicit FakeCoreScreenSession(const std::string& folderPrefix) : dir(folderPrefix) {}

  // `corePath` is the fake core's binary.
  void beginSession(std::string corePath) {
    prepareFakeCoreProxySession(*store, dir.path());
    cores = std::make_unique<FakeCoreSessionRig>(std::move(corePath), dir.path() / "configs");
  }

  void endSession() {
    if (container) {
      auto controller = container->read(connectionControllerProvider.notifier());
      async::runUntil(controller->chainIdle(), std::chrono::seconds(30));
    }
    container.reset();
    if (cores) cores->stopAll();
    // A persist still on its way would make the data folder again once it is removed.
    async::runUntil(store->whenPersisted());
    ::unsetenv("QV_FAKE_CORE_SCRIPT");
  }

  // An active subscription whose link is `path` on the server.
  Subscription subscription(std::int64_t id, const std::string& path = "/sub/7") const {
    Subscription s;
    s.id = id;
    s.key = server.url(path);
    s.isActive = true;
    return s;
  }

  // The rig's session overrides; the screens' tests have no keyring, so the sealed cache keeps
  // its keys in memory.
  std::vector<state::Override> sessionOverrides() {
    return cores->sessionOverrides(store, dir.path(), server, std::make_shared<MemorySecureStorage>());
  }

  files::TempDir dir;
  std::shared_ptr<prefs::PrefsStore> store = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  LoopbackServer server{LoopbackServer::Options{.https = true}};
  std::unique_ptr<FakeCoreSessionRig> cores;
  std::unique_ptr<state::ProviderContainer> container;
};

}  // namespace qv::test
