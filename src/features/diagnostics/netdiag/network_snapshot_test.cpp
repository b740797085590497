/*
 * Logs a snapshot of the machine's network and checks what reaches the app log, then checks on
 * plain data which interfaces count as competing. The logging tests run this machine's own
 * commands, but with a fixed interface list and a resolver call sent to a missing program, so
 * those parts have exact expected text. Each of them drives the returned future to its end with
 * runUntil before it reads the log.
 */
#include "features/diagnostics/netdiag/network_snapshot.h"

#include <gtest/gtest.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

// The log is reset before each test, since a line left by an earlier one would upset the exact
// counts below.
class NetworkSnapshotTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
  }
};

// The commands as this machine runs them, with a resolver tool that is not installed.
NetworkDiagnostics withoutResolvectl() {
  NetworkDiagnostics d = systemNetworkDiagnostics();
  // The original runner is copied before d.run is replaced, so the new one forwards to it and not
  // to itself.
  auto system = d.run;
  d.run = [system](std::string program, std::vector<std::string> args) {
    const bool resolver = program.find("resolvectl") != std::string::npos;
    return system(resolver ? std::string("/nonexistent/resolvectl") : std::move(program), std::move(args));
  };
  d.interfaces = [] {
    return std::vector<InterfaceAddress>{{"lo", "127.0.0.1"}, {"lo", "::1"}, {"eth0", "10.0.0.2"}, {"wg0", "10.8.0.2"},
                                         {"qvtun0", "192.0.2.1"}};
  };
  d.ownInterfaces = {"qvtun0"};
  return d;
}

TEST_F(NetworkSnapshotTest, EveryPartIsLoggedAndAMissingToolIsSaidSo) {
  const auto d = withoutResolvectl();
  auto logging = logNetworkSnapshot(d);
  async::runUntil(logging, std::chrono::seconds(30));
  EXPECT_TRUE(test::appLogHas("[netdiag] interfaces: lo 127.0.0.1 ::1; eth0 10.0.0.2; wg0 10.8.0.2; qvtun0 192.0.2.1"));
  // Route tables differ between machines, so just the label is checked, and that it appears once.
  for (const char* command : {"[netdiag] ip route: ", "[netdiag] ip -6 route: ", "[netdiag] ip rule: ",
                              "[netdiag] ip -brief addr: "}) {
    EXPECT_EQ(test::appLogCount(command), 1) << command;
  }
  EXPECT_TRUE(test::appLogHas("[netdiag] resolvectl status: not available on this machine"));
  EXPECT_TRUE(test::appLogHas("competing VPN/proxy software: tunnel interfaces wg0"));
  EXPECT_FALSE(test::appLogHas("qvtun0\n"));
}

TEST_F(NetworkSnapshotTest, TheRouteSnapshotCarriesItsLabel) {
  const auto d = withoutResolvectl();
  auto logging = logRouteSnapshot(d, "post-probe");
  async::runUntil(logging, std::chrono::seconds(30));
  const auto lines = test::appLogLinesWith("[netdiag] routes (post-probe):");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ip -6 route: "), std::string::npos);
  EXPECT_NE(lines[0].find("resolvectl status: not available on this machine"), std::string::npos);
}

TEST(CompetingInterfaces, OtherTunnelsCountOursAndOrdinaryOnesDoNot) {
  const std::vector<InterfaceAddress> list = {{"eth0", "a"}, {"tun0", "b"}, {"tun0", "c"}, {"tailscale0", "d"},
                                              {"qvtun0", "e"}, {"wlan0", "f"}};
  // The repeated tun0 gives one name, in order of first appearance.
  EXPECT_EQ(competingInterfaces(list, {"qvtun0"}), (std::vector<std::string>{"tun0", "tailscale0"}));
}

}  // namespace
}  // namespace qv
