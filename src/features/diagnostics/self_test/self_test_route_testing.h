#pragma once
// Tests only: the default-route step against the kernel, as the self-test's own tests and the
// connection check page run it: a network namespace of the test's own whose default route
// leaves through a veth named eth0, through an interface named like another product's adapter
// (wg0), through a TUN device of another program (corp0), or through our tunnel; a session that
// shows connected on a runner that never started a core.
//
//   class MyTest : public ::testing::Test, protected test::SelfTestRouteRig {
//     void SetUp() override {
//       QV_REQUIRE_OR_SKIP(network.ns, *test::netnsPrerequisiteMissing());
//       setUpRoutes();
//     }
//     void TearDown() override { tearDownRoutes(); }
//   };
//   routeVia({"via", "10.20.0.1", "dev", "eth0"});

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/session_testing.h"
#include "features/diagnostics/self_test/self_test_controller.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "support/netns.h"

namespace qv::test {

class SelfTestRouteRig {
 protected:
  // In the test's SetUp after QV_REQUIRE_OR_SKIP(network.ns, …); `extra` overrides go in after
  // the rig's own.
  void setUpRoutes(std::vector<state::Override> extra = {}) {
    resetAppLogForTests();
    const auto& ns = *network.ns;
    ns.ip({"link", "add", "eth0", "type", "veth", "peer", "name", "eth0p"});
    ns.ip({"address", "add", "10.20.0.2/24", "dev", "eth0"});
    ns.ip({"link", "set", "eth0p", "up"});
    ns.ip({"link", "set", "eth0", "up"});
    ns.ip({"link", "add", "wg0", "type", "veth", "peer", "name", "wg0p"});
    ns.ip({"address", "add", "10.21.0.2/24", "dev", "wg0"});
    ns.ip({"link", "set", "wg0p", "up"});
    ns.ip({"link", "set", "wg0", "up"});
    for (const char* tun : {"corp0", "quorvane-tun"}) {
      ns.ip({"tuntap", "add", "dev", tun, "mode", "tun"});
      ns.ip({"link", "set", tun, "up"});
    }
    ns.ip({"address", "add", "10.22.0.2/24", "dev", "corp0"});
    ns.ip({"address", "add", "192.0.2.1/30", "dev", "quorvane-tun"});
    sysfs.emplace(ns);
    std::filesystem::create_directories(dir.path() / "proc");
    auto noContent = test::Reply::text(204, "");
    noContent.headers.emplace_back("Content-Length", "0");
    check.on("GET", "/generate_204", noContent);

    host = defaultSelfTestHost();
    host.sysfsRoot = sysfs->classNet();
    host.routeFile = "/proc/thread-self/net/route";
    host.checkUrl = check.url("/generate_204");
    CompetingSoftwareScanner scanner;
    scanner.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
    scanner.procRoot = dir.path() / "proc";
    std::vector<state::Override> overrides{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store)),
        isTvProvider.overrideWithValue(false),
        selfTestHostProvider.overrideWithValue(host),
        conflictScannerProvider.overrideWithValue(std::make_shared<const CompetingSoftwareScanner>(scanner)),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    // A session that shows connected, on a runner that never started a core.
    test::SessionDriver::show(*container->read(connectionControllerProvider.notifier()), ConnectionStatus::connected,
                              "Amsterdam");
  }
  void tearDownRoutes() {
    container.reset();
    if (store) async::runUntil(store->whenPersisted());
  }

  void routeVia(const std::vector<std::string>& route) {
    network.ns->ip({"route", "flush", "table", "main", "exact", "0.0.0.0/0"});
    std::vector<std::string> args = {"route", "add", "default"};
    args.insert(args.end(), route.begin(), route.end());
    network.ns->ip(args);
  }
  SelfTestState run() {
    async::runUntil(container->read(selfTestStateProvider.notifier())->runSelfTest(), std::chrono::seconds(90));
    return container->read(selfTestStateProvider);
  }

  test::OwnNetwork network;
  std::optional<test::NamespaceSysfs> sysfs;
  // Listens inside the namespace: it is made after it.
  test::LoopbackServer check;
  files::TempDir dir{"qv-self-test-route-"};
  PrefsStorePtr store = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  SelfTestHost host;
  std::unique_ptr<state::ProviderContainer> container;
};

}  // namespace qv::test
