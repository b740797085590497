// Time from a start request to the connected phase with the fake core, beside the floor: the
// bare spawn of the same program with the same configuration and its first statistics answer,
// asked again at once after every failure. The runner's own start timeline of the median run is
// printed beside the figures.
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
#include <string>
#include <vector>

#include "core/runner/core_runner.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"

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

double report(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  std::printf("%-34s runs=%zu min=%.1fms median=%.1fms max=%.1fms\n", name, values.size(), values.front(), median,
              values.back());
  return median;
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  qv::files::TempDir dir("qv-bench-connect-");
  fs::create_directories(dir.path() / "configs");
  fs::create_directories(dir.path() / "logs");
  std::vector<double> floor, connect;
  std::vector<ConnectRun> connects;
  floorRun(dir.path());  // warm-up: page cache, first spawn
  for (int i = 0; i < runs; ++i) floor.push_back(floorRun(dir.path()));
  for (int i = 0; i < runs; ++i) {
    connects.push_back(connectRun(dir.path()));
    connect.push_back(connects.back().ms);
  }
  const double floorMedian = report("spawn + first QueryStats (floor)", floor);
  const double connectMedian = report("startCore -> connected", connect);
  std::sort(connects.begin(), connects.end(), [](const auto& a, const auto& b) { return a.ms < b.ms; });
  std::printf("median run's %s\n", connects[connects.size() / 2].timeline.c_str());
  std::printf("goal: connected within 5 ms of the floor: %+.1f ms, %s\n", connectMedian - floorMedian,
              connectMedian <= floorMedian + 5 ? "met" : "NOT met");
  return 0;
}
