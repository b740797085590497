// Time to assemble and write the core document for 10, 100 and 1000 locations, with a routing
// profile of a few categories, TUN mode and failover armed, beside the floor: writing the same
// finished document, which any build pays whatever the assembly costs. The build is what the
// client does (assemble, then write the text as the TUN core gets it); its two shares are printed
// beside it, and the JSON library's own dump of the finished document for comparison.
//
//   build/bench/config_build              every size, medians
//   build/bench/config_build 1000 5       one size and a few runs (for callgrind or perf)
//
// Goal: the 1000-location build in at most 4 ms.

#include "core/config/core_assembly.h"
#include "core/config/document_text.h"
#include "platform/json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

qv::LocationEntry location(int i) {
  qv::LocationEntry e;
  e.name = fmt::format("Location {}", i);
  e.uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  e.host = fmt::format("node{}.example.net", i);
  e.port = 443;
  e.security = i % 2 == 0 ? "reality" : "tls";
  e.transport = i % 3 == 0 ? "xhttp" : "tcp";
  e.flow = e.transport == "tcp" && e.security == "reality" ? "xtls-rprx-vision" : "";
  e.sni = "www.example.com";
  e.publicKey = "Zl8rSSgQ0kMsCPUSeH7Rw3Tx1nJDe2kQwY4pZVhTOmA";
  e.shortId = "6ba85179e30d4fc2";
  e.alpn = {"h2", "http/1.1"};
  return e;
}

qv::CoreAssemblyInput input(int count) {
  qv::CoreAssemblyInput in;
  in.apiPort = 41001;
  in.apiHosts = {"api.quorvane.com"};
  in.errorLogPath = "/tmp/logs/1.xray-tun.log";
  in.tunAttach = qv::TunAttach::desktop;
  in.splitDefaultRoute = true;
  for (int i = 0; i < count; ++i) in.locations.push_back(location(i));
  in.routingProfile.selectedServer = "Location 0";
  in.backupName = "Location 2";
  for (int c = 0; c < 4; ++c) {
    qv::RoutingCategory cat;
    cat.id = fmt::format("cat-{}", c);
    cat.action = c == 3 ? qv::RuleAction::direct : qv::RuleAction::vpn;
    cat.exit = c == 3 ? std::nullopt : std::optional<std::string>(fmt::format("Location {}", (c * 7 + 1) % count));
    for (int d = 0; d < 20; ++d) cat.domains.push_back(fmt::format("site{}-{}.example", c, d));
    cat.apps.insert(fmt::format("app{}", c));
    in.routingProfile.categories.push_back(cat);
  }
  return in;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double median = 0;
  double p90 = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)]};
}

void run(int count, int runs) {
  const auto in = input(count);
  const auto finished = qv::assembleCoreConfig(in).document;
  std::vector<double> build, assemble, write, floor, library, libraryBuild;
  std::size_t bytes = 0;
  // Interleaved, so that a busy moment of the machine hits all alike.
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    auto document = qv::assembleCoreConfig(in).document;
    const auto assembled = Clock::now();
    const auto text = qv::documentText(document, 2);
    const auto written = Clock::now();
    qv::json::releaseTree(document);  // freed within the build, as the client's build frees it
    build.push_back(micros(Clock::now() - start));
    assemble.push_back(micros(assembled - start));
    write.push_back(micros(written - assembled));
    bytes = text.size();
    start = Clock::now();
    const auto rendered = qv::documentText(finished, 2);
    floor.push_back(micros(Clock::now() - start));
    start = Clock::now();
    const auto dumped = finished.dump(2);
    library.push_back(micros(Clock::now() - start));
    start = Clock::now();
    const auto dumpedBuild = qv::assembleCoreConfig(in).document.dump(2);
    libraryBuild.push_back(micros(Clock::now() - start));
    if (rendered != text || dumped != text || dumpedBuild != text) {
      std::fprintf(stderr, "the document for %d locations differs between two builds or from the library's dump\n",
                   count);
      std::exit(1);
    }
  }
  const auto b = figures(build);
  const auto f = figures(floor);
  std::printf("config_build locations=%-4d runs=%-3d document=%zu bytes\n", count, runs, bytes);
  std::printf("  build (assemble + write + free)  median=%8.1f us  p90=%8.1f us   %.2fx floor\n", b.median, b.p90,
              b.median / f.median);
  std::printf("  floor (write the finished doc)   median=%8.1f us  p90=%8.1f us\n", f.median, f.p90);
  std::printf("    shares: assemble median=%.1f us, write median=%.1f us\n", figures(assemble).median,
              figures(write).median);
  std::printf("    with the JSON library's dump(2) instead: build median=%.1f us, floor median=%.1f us\n",
              figures(libraryBuild).median, figures(library).median);
  if (count == 1000) {
    std::printf("goal: 1000 locations in at most 4000 us: %.1f us, %s\n", b.median, b.median <= 4000 ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    run(std::max(1, std::atoi(argv[1])), argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
    return 0;
  }
  for (int count : {10, 100, 1000}) run(count, count >= 1000 ? 40 : 200);
  return 0;
}
