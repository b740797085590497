// Time to assemble and render the core document for 10, 100 and 1000 locations, with a routing
// profile of a few categories, TUN mode and failover armed.

#include "core/config/core_assembly.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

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

}  // namespace

int main() {
  for (int count : {10, 100, 1000}) {
    const auto in = input(count);
    const int runs = count >= 1000 ? 20 : 200;
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const auto text = qv::assembleCoreConfig(in).document.dump(2);
      const auto end = std::chrono::steady_clock::now();
      bytes = text.size();
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("config_build locations=%d runs=%d median=%.1f us p90=%.1f us document=%zu bytes\n", count, runs,
                micros[micros.size() / 2], micros[micros.size() * 9 / 10], bytes);
  }
  return 0;
}
