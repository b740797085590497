// Time from a start request to the connected phase with the fake core, beside the floor: the
// bare spawn of the same program with the same configuration and its first statistics answer,
// asked again at once after every failure. Floor and figure runs alternate, and the floor's
// spread is printed, since a wait paid in some runs only makes it bimodal. The runner's own start timeline of the median run is
// printed beside the figures. A Connect press is timed too: the connection controller's connect
// to its connected phase in proxy mode, through the whole pipeline (the feed over a loopback
// HTTPS server, its cached list from the second run on, the real configuration builder and the
// runner with the fake core), with the connect timeline of its median run.
//
//   build/bench/connect [runs]
//
// Goal: connected within 5 ms of the floor.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/fake_core_session_testing.h"
#include "connection/pipeline/connect_pipeline.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/runner/core_runner.h"
#include "core/runner/core_runner_providers.h"
#include "features/routing/profile/routing_settings.h"
#include "locations/feed/feed_testing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/package_info.h"
#include "shell/settings/settings_list.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

qv::CoreLaunchPlan planFor(const fs::path& dir, std::uint16_t port) {
  qv::CoreLaunchPlan plan;
  plan.configPath = (dir / "configs" / "bench.xray-tun.json").string();
  nlohmann::json config;
  config["inbounds"] = nlohmann::json::array(
      {{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "dokodemo-door"}}});
  config["fake"] = {{"stats", {{"counters", {{"outbound>>>proxy>>>traffic>>>downlink", 1}}}}}};
  plan.configJson = config.dump();
  plan.apiAddress = qv::CoreApiTcpAddress{"127.0.0.1", port};
  return plan;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double min = 0, median = 0, p90 = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 9 / 10)],
          values.back()};
}

double report(const char* name, const std::vector<double>& values) {
  const auto s = spread(values);
  std::printf("%-34s runs=%zu min=%.1fms median=%.1fms p90=%.1fms max=%.1fms\n", name, values.size(), s.min, s.median,
              s.p90, s.max);
  return s.median;
}

// The runner's last start timeline in the app log ("xray start timeline: … spawn=… api-ready…").
std::string lastStartTimeline() {
  std::string found;
  for (const auto& entry : qv::appLogLinesSnapshot()) {
    if (entry.message.find("xray start timeline") != std::string::npos) found = entry.message;
  }
  return found;
}

struct ConnectRun {
  double ms = 0;
  std::string timeline;
};

// Spawn, hand over the configuration, then ask for statistics until the first answer.
double floorRun(const fs::path& dir) {
  const auto port = freePort();
  const auto plan = planFor(dir, port);
  const auto began = Clock::now();
  auto child = qv::spawnCore(plan.configPath, QV_FAKE_CORE, std::nullopt, std::nullopt, plan.configJson);
  auto source = qv::newCoreStatsSource(plan.apiAddress, std::nullopt);
  for (;;) {
    auto reading = source->sample(std::nullopt);
    try {
      qv::async::waitFor([&] { return reading.isReady(); }, 10s);
      reading.value();
      break;
    } catch (...) {
      qv::async::runPending();
    }
  }
  const auto elapsed = Clock::now() - began;
  source->close();
  child->sendSignal(SIGKILL);
  qv::async::runUntil(child->exited(), 10s);
  return ms(elapsed);
}

ConnectRun connectRun(const fs::path& dir) {
  qv::CoreRunnerDependencies deps;
  deps.coreBinaryPath = [] { return std::string(QV_FAKE_CORE); };
  deps.sweepStaleCores = [](fs::path) { return qv::async::makeReady(); };
  auto runner = qv::CoreRunner::create(deps);
  qv::RoutingProfile routing;
  routing.selectedServer = "bench";
  const auto began = Clock::now();
  qv::async::runUntil(runner->startCore(planFor(dir, freePort()), routing), 30s);
  const auto elapsed = Clock::now() - began;
  if (runner->status().status != qv::ConnectionStatus::connected) {
    std::fprintf(stderr, "the start ended %s\n", runner->status().toString().c_str());
    std::exit(1);
  }
  auto timeline = lastStartTimeline();
  qv::async::runUntil(runner->stopCore(), 30s);
  return {ms(elapsed), std::move(timeline)};
}

// The cache key in memory: the bench has no keyring, and the sealed list needs only a key.
class MemorySecureStorage final : public qv::SecureStorage {
 public:
  qv::async::Future<std::optional<std::string>> read(std::string key, Limit) override {
    const auto it = values_.find(key);
    return qv::async::makeReady(it == values_.end() ? std::optional<std::string>() : it->second);
  }
  qv::async::Future<void> write(std::string key, std::string value, Limit) override {
    values_[key] = std::move(value);
    return qv::async::makeReady();
  }
  qv::async::Future<void> remove(std::string key, Limit) override {
    values_.erase(key);
    return qv::async::makeReady();
  }

 private:
  std::map<std::string, std::string> values_;
};

// The last connect timeline in the app log ("connect timeline: prefs=… total=…ms").
std::string lastConnectTimeline() {
  std::string found;
  for (const auto& entry : qv::appLogLinesSnapshot()) {
    if (entry.message.find("connect timeline: ") != std::string::npos) found = entry.message;
  }
  return found;
}

// Connect presses on one controller, each from disconnected, with a disconnect after each.
std::vector<ConnectRun> controllerConnectRuns(const fs::path& dir, int runs) {
  const nlohmann::json script = {{"stats", {{"counters", {{"outbound>>>proxy>>>traffic>>>downlink", 1}}}}},
                                 {"traffic", nlohmann::json::object()}};
  ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1);
  const auto configs = dir / "configs";
  auto store = qv::prefs::PrefsStore::openNow(dir / "prefs.json", "qv");
  qv::async::runUntil(qv::TransportModeCodec::write(*store, qv::settings::transportMode.key, qv::VpnTransportMode::proxy));
  qv::async::runUntil(store->setInt(qv::settings::localProxyPort.key, freePort()));
  qv::test::LoopbackServer server{qv::test::LoopbackServer::Options{.https = true}};
  server.on("GET", "/sub/7",
            qv::test::Reply::text(
                200, "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:443?security=tls#Amsterdam\n"
                     "vless://22222222-2222-2222-2222-222222222222@127.0.0.1:8443?security=tls#Frankfurt\n"));
  qv::test::FakeCoreSessionRig rig{QV_FAKE_CORE, configs};
  std::vector<qv::state::Override> overrides = {
      qv::preferencesOverrideProvider.overrideWithValue(std::optional<qv::PrefsStorePtr>(store)),
      qv::coreTweaksSettingsProvider.overrideWithValue(store),
      qv::routingSettingsStoreProvider.overrideWithValue(store),
      qv::isTvProvider.overrideWithValue(false),
      qv::coreConfigBuilderProvider.overrideWith([dir](qv::state::Ref&) {
        auto hooks = qv::defaultCoreBuildHooks();
        hooks.vouch = nullptr;  // the fake core accepts any row; a core test of them is not timed here
        return std::make_shared<const qv::CoreConfigBuilder>(qv::CoreConfigFiles{[dir] { return dir; }},
                                                             std::move(hooks));
      }),
      qv::coreRunnerFactoryProvider.overrideWith([&rig](qv::state::Ref&) -> qv::CoreRunnerFactory {
        return [&rig](qv::CoreKind) { return rig.makeRunner(rig.deps()); };
      }),
      qv::locationFeedProvider.overrideWith([&server, configs](qv::state::Ref&) {
        auto keys = std::make_shared<qv::ServerCacheKeyStore>(std::make_shared<MemorySecureStorage>());
        auto sealed = std::make_shared<qv::SealedLocationStore>(keys, [configs] { return configs; });
        return std::make_shared<qv::LocationFeed>(qv::test::testFeedOptions(server.caFile(), configs, sealed));
      }),
      qv::connectPipelineOverride(),
  };
  std::vector<ConnectRun> out;
  {
    qv::state::ProviderContainer container(std::move(overrides));
    auto controller = container.read(qv::connectionControllerProvider.notifier());
    qv::Subscription subscription;
    subscription.id = 7;
    subscription.key = server.url("/sub/7");
    subscription.isActive = true;
    for (int i = 0; i < runs; ++i) {
      const auto began = Clock::now();
      qv::async::runUntil(controller->connect(subscription), 60s);
      const auto elapsed = Clock::now() - began;
      if (controller->state().status != qv::ConnectionStatus::connected) {
        std::fprintf(stderr, "the connect ended %s\n", controller->state().toString().c_str());
        std::exit(1);
      }
      out.push_back({ms(elapsed), lastConnectTimeline()});
      qv::async::runUntil(controller->disconnect(), 30s);
    }
  }
  rig.stopAll();
  ::unsetenv("QV_FAKE_CORE_SCRIPT");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  qv::files::TempDir dir("qv-bench-connect-");
  fs::create_directories(dir.path() / "configs");
  fs::create_directories(dir.path() / "logs");
  std::vector<double> floor, connect;
  std::vector<ConnectRun> connects;
  floorRun(dir.path());  // warm-up: page cache, first spawn
  // Interleaved, so that a busy moment of the machine hits the floor and the figure alike.
  for (int i = 0; i < runs; ++i) {
    floor.push_back(floorRun(dir.path()));
    connects.push_back(connectRun(dir.path()));
    connect.push_back(connects.back().ms);
  }
  const double floorMedian = report("spawn + first QueryStats (floor)", floor);
  const double connectMedian = report("startCore -> connected", connect);
  std::sort(connects.begin(), connects.end(), [](const auto& a, const auto& b) { return a.ms < b.ms; });
  std::printf("median run's %s\n", connects[connects.size() / 2].timeline.c_str());
  // A wait of tens of milliseconds in some runs and not others shows as a floor whose runs
  // stand far above its median.
  const auto floorSpread = spread(floor);
  const auto slowFloors = std::count_if(floor.begin(), floor.end(), [&](double v) { return v > floorMedian + 20; });
  std::printf("floor stability: %ld of %zu runs more than 20 ms above the median (p90 - min = %.1f ms)\n",
              static_cast<long>(slowFloors), floor.size(), floorSpread.p90 - floorSpread.min);
  std::printf("connect: startCore -> connected median %.1f ms | floor median %.1f ms | %+.1f ms; goal <= floor + 5 ms: %s\n",
              connectMedian, floorMedian, connectMedian - floorMedian,
              connectMedian <= floorMedian + 5 ? "met" : "NOT met");

  auto presses = controllerConnectRuns(dir.path(), runs + 1);
  std::printf("first press (fresh subscription fetch): %.1fms, %s\n", presses.front().ms,
              presses.front().timeline.c_str());
  presses.erase(presses.begin());  // the rest connect from the cached list
  std::vector<double> pressMs;
  for (const auto& p : presses) pressMs.push_back(p.ms);
  const double pressMedian = report("controller connect -> connected", pressMs);
  std::sort(presses.begin(), presses.end(), [](const auto& a, const auto& b) { return a.ms < b.ms; });
  std::printf("median press's %s\n", presses[presses.size() / 2].timeline.c_str());
  std::printf("the pipeline's own share beside the runner's start: %+.1f ms\n", pressMedian - connectMedian);
  return 0;
}
