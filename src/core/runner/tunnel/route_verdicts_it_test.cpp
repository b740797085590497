/*
 * Checks the routing verdicts against a real kernel routing table. The fixture builds a network
 * namespace with a TUN link and an uplink, and the tests add routes to it, run the check inside it
 * and read the shared network state and the log. SetUp leaves out the default routes, so each test
 * chooses who gets the traffic by calling uplinkDefaults and tunnelClaimsEverything, or neither.
 * The state and the log are process-wide, hence their reset before each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "core/runner/tunnel/linux_network_state.h"
#include "core/runner/tunnel/route_verdicts.h"
#include "core/runner/tunnel/tunnel_dns_publisher.h"
#include "platform/async/async.h"
#include "shell/log/app_log.h"
#include "support/prerequisites.h"
#include "support/app_log_lines.h"

using namespace std::chrono_literals;

namespace qv {
namespace {


// The command's own limit of 10 seconds is shorter than the 20 second wait, so a hanging command
// reaches its own limit first.
process::RunOutcome runIp(std::vector<std::string> args) {
  process::RunOptions options;
  options.timeLimit = 10s;
  return async::runUntil(process::run("ip", std::move(args), options), 20s);
}

// A network namespace of this test alone, with a real TUN link "quorvane-tun" and a veth
// uplink. It is deleted when the test ends, whether it passed or failed.
class Namespace {
 public:
  Namespace() {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test processes apart and the counter keeps fixtures within one
    // process apart, as in "qv-routes-4242-0" and "qv-routes-4242-1".
    name_ = "qv-routes-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    auto made = runIp({"netns", "add", name_});
    ok_ = made.exitCode == 0;
  }
  ~Namespace() {
    // Deletes only what this object created; after a failed "add" there is nothing of its own to
    // remove.
    if (ok_) runIp({"netns", "delete", name_});
  }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  bool ok() const { return ok_; }
  // Runs `ip <args>` inside the namespace; a failing step fails the test.
  void ip(std::vector<std::string> args) {
    std::vector<std::string> all = {"netns", "exec", name_, "ip"};
    all.insert(all.end(), args.begin(), args.end());
    auto outcome = runIp(all);
    // ASSERT_EQ returns from this helper only, so the caller's next steps still run after a failed
    // one.
    ASSERT_EQ(outcome.exitCode, 0) << "ip " << fmt::format("{}", fmt::join(args, " ")) << ": " << outcome.stderrText;
  }
  TunnelHost host() const {
    TunnelHost h;
    // The prefix makes the code under test run its commands inside the namespace, so it reads
    // these routes and not those of the host.
    h.run = directHostRunner({"ip", "netns", "exec", name_});
    return h;
  }

 private:
  std::string name_;
  bool ok_ = false;
};

class RouteVerdictsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fixture's members are built before SetUp, so without root the namespace has already
    // failed to appear by now and ok() is false.
    QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root, for network namespaces");
    ASSERT_TRUE(ns.ok()) << "could not make a network namespace";
    resetLinuxNetworkStateForTests();
    resetAppLogForTests();
    ns.ip({"tuntap", "add", "dev", "quorvane-tun", "mode", "tun"});
    ns.ip({"addr", "add", "192.0.2.1/30", "dev", "quorvane-tun"});
    // With "nodad" the address skips duplicate address detection and is usable at once, so the
    // test need not wait for it.
    ns.ip({"-6", "addr", "add", "fdc9:5e7a:1::1/64", "dev", "quorvane-tun", "nodad"});
    ns.ip({"link", "set", "quorvane-tun", "up"});
    ns.ip({"link", "add", "up0", "type", "veth", "peer", "name", "up0p"});
    ns.ip({"link", "set", "up0", "up"});
    // A veth end has carrier only while its peer is up too, so both are raised.
    ns.ip({"link", "set", "up0p", "up"});
    ns.ip({"addr", "add", "10.9.0.2/24", "dev", "up0"});
    ns.ip({"-6", "addr", "add", "2001:db8:9::2/64", "dev", "up0", "nodad"});
  }
  void uplinkDefaults() {
    // The gateways lie inside the subnets SetUp put on up0, which the kernel requires of a next
    // hop. Nothing has to answer there, because a route lookup sends no packet.
    ns.ip({"route", "add", "default", "via", "10.9.0.1", "dev", "up0"});
    ns.ip({"-6", "route", "add", "default", "via", "2001:db8:9::1", "dev", "up0"});
  }
  void tunnelClaimsEverything() {
    for (const char* half : {"0.0.0.0/1", "128.0.0.0/1"}) ns.ip({"route", "add", half, "dev", "quorvane-tun"});
    for (const char* half : {"::/1", "8000::/1"}) ns.ip({"-6", "route", "add", half, "dev", "quorvane-tun"});
  }
  Namespace ns;
};

// The two plans differ only in the IPv6 address, which is what decides whether the tunnel counts
// as having IPv6. The link in the namespace carries both addresses in either case.
const TunnelPlanView kDualStackPlan{true, "10.255.0.2", {"192.0.2.1/30", "fdc9:5e7a:1::1/64"}};
const TunnelPlanView kIpv4Plan{true, "10.255.0.2", {"192.0.2.1/30"}};

TEST_F(RouteVerdictsTest, TheTunnelOwnsBothDefaultRoutes) {
  uplinkDefaults();
  tunnelClaimsEverything();
  EXPECT_EQ(async::runUntil(routeOwnerFor(ns.host(), "203.0.113.1"), 20s),
            (RouteOwner{"quorvane-tun", DefaultRouteOwner::tunnel}));
  EXPECT_TRUE(async::runUntil(verifyTunnelRouting(ns.host(), kDualStackPlan), 20s));
  const auto& state = linuxNetworkState();
  EXPECT_TRUE(state.ipv4VerdictKnown);
  EXPECT_EQ(state.ipv4BypassDevice, std::nullopt);
  EXPECT_EQ(state.ipv6Capture, LinuxIpv6Capture::captured);
  EXPECT_EQ(state.ipv6Device, "quorvane-tun");
  EXPECT_TRUE(test::appLogHas("default route captured: traffic to the internet leaves via \"quorvane-tun\""));
}

TEST_F(RouteVerdictsTest, TrafficLeavingThroughTheUplinkIsNamed) {
  uplinkDefaults();
  struct Case {
    TunnelPlanView plan;
    LinuxIpv6Capture capture;
    std::string line;
  };
  // The routes are the same for both cases, so the plan alone turns the IPv6 verdict from bypassed
  // into notInTunnel.
  for (const auto& c : {Case{kDualStackPlan, LinuxIpv6Capture::bypassed, "IPv6 is NOT captured — v6 traffic leaves via \"up0\""},
                        Case{kIpv4Plan, LinuxIpv6Capture::notInTunnel, "IPv6 goes AROUND the tunnel"}}) {
    SCOPED_TRACE(c.line);
    // Without this reset the second case could pass on the IPv4 line logged by the first.
    resetAppLogForTests();
    EXPECT_FALSE(async::runUntil(verifyTunnelRouting(ns.host(), c.plan), 20s));
    const auto& state = linuxNetworkState();
    EXPECT_TRUE(state.ipv4VerdictKnown);
    EXPECT_EQ(state.ipv4BypassDevice, "up0");
    EXPECT_EQ(state.ipv6Capture, c.capture);
    EXPECT_EQ(state.ipv6Device, "up0");
    EXPECT_TRUE(test::appLogHas("TUNNEL IS NOT CARRYING TRAFFIC — the kernel routes internet traffic via \"up0\""));
    EXPECT_TRUE(test::appLogHas(c.line));
  }
}

TEST_F(RouteVerdictsTest, NoRouteAtAllGivesNoVerdict) {
  // Only the connected subnets are routed here, and neither probe lies in one: 2001:db8::1 is
  // outside 2001:db8:9::/64. The lookup fails and gives the unknown owner.
  EXPECT_EQ(async::runUntil(routeOwnerFor(ns.host(), "203.0.113.1"), 20s), RouteOwner{});
  // No verdict is not a bypass, so the result is still true.
  EXPECT_TRUE(async::runUntil(verifyTunnelRouting(ns.host(), kDualStackPlan), 20s));
  const auto& state = linuxNetworkState();
  EXPECT_FALSE(state.ipv4VerdictKnown);
  EXPECT_EQ(state.ipv6Capture, LinuxIpv6Capture::noRoute);
  EXPECT_TRUE(test::appLogHas("could not read which interface owns the default route"));

  // A blackhole for the documentation range answers with that route type: no owner either.
  ns.ip({"route", "add", "blackhole", "203.0.113.0/24"});
  EXPECT_EQ(async::runUntil(routeOwnerFor(ns.host(), "203.0.113.1"), 20s), RouteOwner{});
}

}  // namespace
}  // namespace qv
