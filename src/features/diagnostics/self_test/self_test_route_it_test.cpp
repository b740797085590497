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
#include "features/diagnostics/self_test/self_test_route_testing.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = SelfTestStatus;

// The fixture adds no state of its own. The interfaces, the provider container and the helpers
// routeVia and run come from the rig.
class SelfTestRouteTest : public ::testing::Test, protected test::SelfTestRouteRig {
 protected:
  void SetUp() override {
    // This has to come before setUpRoutes, which dereferences network.ns at once to create its
    // interfaces.
    QV_REQUIRE_OR_SKIP(network.ns, *test::netnsPrerequisiteMissing());
    setUpRoutes();
  }
  // GoogleTest calls TearDown even when SetUp skipped, so this also runs with no container made.
  // Resetting the empty pointer then does nothing.
  void TearDown() override { tearDownRoutes(); }
};

// All four cases share one namespace and one container; only the default route changes between
// them, so a run that kept an earlier answer would fail the next case.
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
    // Without this the lines of earlier cases would stay in the log, and the check below for
    // exactly one defaultRoute line would fail from the second case on.
    resetAppLogForTests();
    routeVia(c.route);
    const SelfTestState s = run();
    // Fatal on purpose: the next line indexes rows[2], which must exist and be the default-route
    // row.
    ASSERT_EQ(s.rows.size(), 9u);
    EXPECT_EQ(s.rows[2], c.row);
    EXPECT_EQ(s.verdict, c.verdict) << s.toString();
    const auto lines = test::appLogLinesWith("[self-test] defaultRoute: ");
    ASSERT_EQ(lines.size(), 1u);
    // The row holds only the short code, such as "route:v4:system:eth0", or nothing on a pass. The
    // readable note is found in the log line, after the dash.
    EXPECT_TRUE(lines[0].ends_with(" — " + c.note)) << lines[0];
    EXPECT_TRUE(lines[0].starts_with(c.row.status == S::fail ? "error " : "info ")) << lines[0];
  }
}

TEST_F(SelfTestRouteTest, IPv6IsAskedOnlyForATunnelWithAnIPv6Address) {
  routeVia({"dev", "quorvane-tun"});
  const auto up = [] { return true; };
  // There is no IPv6 default route yet, so that half is "not measured"; the IPv4 half alone still
  // lets the step pass.
  const SelfTestStepResult noRoute = async::runUntil(checkDefaultRoute(host, true, up), 20s);
  EXPECT_EQ(noRoute, (SelfTestStepResult{std::nullopt, "v4 → quorvane-tun; v6 not measured", S::pass}));

  // With "nodad" the kernel skips duplicate address detection, so the address is usable at once
  // and the next check needs no wait.
  network.ns->ip({"-6", "address", "add", "2a00:1:2:3::2/64", "dev", "eth0", "nodad"});
  network.ns->ip({"-6", "route", "add", "default", "via", "2a00:1:2:3::1", "dev", "eth0"});
  // IPv4 still leaves through the tunnel here, so the failure and its "v6" code come from the IPv6
  // route alone.
  const SelfTestStepResult leaks = async::runUntil(checkDefaultRoute(host, true, up), 20s);
  EXPECT_EQ(leaks, (SelfTestStepResult{"route:v6:system:eth0",
                                       "v4 → quorvane-tun; v6 → eth0 (expected quorvane-tun)", S::fail}));
  EXPECT_EQ(async::runUntil(checkDefaultRoute(host, false, up), 20s).status, S::pass) << "IPv6 not asked";

  // A failure seen after the tunnel went down is no bypass.
  routeVia({"via", "10.20.0.1", "dev", "eth0"});
  // The same route with a tunnel still up would be a failure. The callback returning false turns
  // it into skipped, while the note keeps what was seen.
  EXPECT_EQ(async::runUntil(checkDefaultRoute(host, false, [] { return false; }), 20s),
            (SelfTestStepResult{"not measured — the tunnel went down during the check",
                                "v4 → eth0 (expected quorvane-tun); v6 not tunnelled by this session", S::skipped}));
  // No route at all: the kernel has no answer to give.
  network.ns->ip({"route", "flush", "table", "main", "exact", "0.0.0.0/0"});
  // The flush removes the eth0 default just added, and "up" is true again, so the skipped result
  // comes from the missing route and not from the tunnel's state.
  EXPECT_EQ(async::runUntil(checkDefaultRoute(host, false, up), 20s),
            (SelfTestStepResult{"not measured — could not ask the kernel (ip missing or timed out)",
                                "v4 not measured; v6 not tunnelled by this session", S::skipped}));
}

}  // namespace
}  // namespace qv
