// The default-route step in TUN mode against the kernel: a network namespace of the test's own
// whose default route leaves through a veth named eth0, through an interface named like
// another product's adapter, through a TUN device of another program, or through our tunnel.
#include "features/diagnostics/self_test/self_test_controller.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "connection/controller/connection_controller.h"
#include "connection/controller/session_testing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "support/netns.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = SelfTestStatus;

class SelfTestRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAppLogForTests();
    QV_REQUIRE_OR_SKIP(network.ns, *test::netnsPrerequisiteMissing());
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
    fs::create_directories(dir.path() / "proc");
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
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store)),
        isTvProvider.overrideWithValue(false),
        selfTestHostProvider.overrideWithValue(host),
        conflictScannerProvider.overrideWithValue(std::make_shared<const CompetingSoftwareScanner>(scanner)),
    });
    // A session that shows connected, on a runner that never started a core.
    test::SessionDriver::show(*container->read(connectionControllerProvider.notifier()), ConnectionStatus::connected,
                              "Amsterdam");
  }
  void TearDown() override {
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
    async::runUntil(container->read(selfTestStateProvider.notifier())->runSelfTest(), 90s);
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

TEST_F(SelfTestRouteTest, WhereTheDefaultRouteLeavesDecidesTheRouteStep) {
  struct Case {
    const char* what;
    std::vector<std::string> route;
    SelfTestRow row;
    std::string note;
    SelfTestVerdict verdict;
  };
  const std::string noV6 = "; v6 not tunnelled by this session";
  const std::vector<Case> cases = {
      {"a system uplink", {"via", "10.20.0.1", "dev", "eth0"},
       {"route:v4:system:eth0", SelfTestStepId::defaultRoute, S::fail}, "v4 → eth0 (expected quorvane-tun)" + noV6,
       SelfTestVerdict::routeBypassed},
      {"an adapter named like another product's", {"via", "10.21.0.1", "dev", "wg0"},
       {"route:v4:vpn:wg0", SelfTestStepId::defaultRoute, S::fail}, "v4 → wg0 (expected quorvane-tun)" + noV6,
       SelfTestVerdict::routeBypassed},
      {"another program's TUN device", {"dev", "corp0"},
       {"route:v4:vpn:corp0", SelfTestStepId::defaultRoute, S::fail}, "v4 → corp0 (expected quorvane-tun)" + noV6,
       SelfTestVerdict::routeBypassed},
      {"our tunnel", {"dev", "quorvane-tun"}, {std::nullopt, SelfTestStepId::defaultRoute, S::pass},
       "v4 → quorvane-tun" + noV6, SelfTestVerdict::healthy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetAppLogForTests();
    routeVia(c.route);
    const SelfTestState s = run();
    ASSERT_EQ(s.rows.size(), 9u);
    EXPECT_EQ(s.rows[2], c.row);
    EXPECT_EQ(s.verdict, c.verdict) << s.toString();
    const auto lines = test::appLogLinesWith("[self-test] defaultRoute: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" — " + c.note)) << lines[0];
    EXPECT_TRUE(lines[0].starts_with(c.row.status == S::fail ? "error " : "info ")) << lines[0];
  }
}

TEST_F(SelfTestRouteTest, IPv6IsAskedOnlyForATunnelWithAnIPv6Address) {
  routeVia({"dev", "quorvane-tun"});
  const auto up = [] { return true; };
  const SelfTestStepResult noRoute = async::runUntil(checkDefaultRoute(host, true, up), 20s);
  EXPECT_EQ(noRoute, (SelfTestStepResult{std::nullopt, "v4 → quorvane-tun; v6 not measured", S::pass}));

  network.ns->ip({"-6", "address", "add", "2a00:1:2:3::2/64", "dev", "eth0", "nodad"});
  network.ns->ip({"-6", "route", "add", "default", "via", "2a00:1:2:3::1", "dev", "eth0"});
  const SelfTestStepResult leaks = async::runUntil(checkDefaultRoute(host, true, up), 20s);
  EXPECT_EQ(leaks, (SelfTestStepResult{"route:v6:system:eth0",
                                       "v4 → quorvane-tun; v6 → eth0 (expected quorvane-tun)", S::fail}));
  EXPECT_EQ(async::runUntil(checkDefaultRoute(host, false, up), 20s).status, S::pass) << "IPv6 not asked";

  // A failure seen after the tunnel went down is no bypass.
  routeVia({"via", "10.20.0.1", "dev", "eth0"});
  EXPECT_EQ(async::runUntil(checkDefaultRoute(host, false, [] { return false; }), 20s),
            (SelfTestStepResult{"not measured — the tunnel went down during the check",
                                "v4 → eth0 (expected quorvane-tun); v6 not tunnelled by this session", S::skipped}));
  // No route at all: the kernel has no answer to give.
  network.ns->ip({"route", "flush", "table", "main", "exact", "0.0.0.0/0"});
  EXPECT_EQ(async::runUntil(checkDefaultRoute(host, false, up), 20s),
            (SelfTestStepResult{"not measured — could not ask the kernel (ip missing or timed out)",
                                "v4 not measured; v6 not tunnelled by this session", S::skipped}));
}

}  // namespace
}  // namespace qv
