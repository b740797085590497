// The connect snapshot and the routes snapshot against real host programs: "ip" inside a
// network namespace of the test's own with routes and IPv6 addresses made for it, and the
// resolver tool absent, or the fake resolvectl on a private PATH with the reports it prints.
#include "features/diagnostics/netdiag/netdiag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/runner/tunnel/fake_resolvectl.h"
#include "platform/async/async_test_support.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"
#include "support/dbus_session.h"
#include "support/netns.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The messages of the "netdiag" lines from the first one that holds `from`, each with its
// level in front.
std::vector<std::string> netdiagLinesFrom(std::string_view from) {
  std::vector<std::string> out;
  for (const auto& line : test::appLogLines()) {
    if (out.empty() && line.find(from) == std::string::npos) continue;
    if (line.find("[netdiag] ") != std::string::npos) out.push_back(line);
  }
  return out;
}

// The lines of one command's section: "$ <command>" and the indented lines after it.
std::vector<std::string> commandSection(std::string_view command) {
  std::vector<std::string> out;
  const std::string head = "info [netdiag] $ " + std::string(command);
  for (const auto& line : test::appLogLines()) {
    if (out.empty()) {
      if (line == head) out.push_back(line);
      continue;
    }
    if (!line.starts_with("info [netdiag]   ")) break;
    out.push_back(line.substr(std::string("info [netdiag] ").size()));
  }
  return out;
}

class NetdiagSnapshotTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
    QV_REQUIRE_OR_SKIP(network.ns, *test::netnsPrerequisiteMissing());
    const auto& ns = *network.ns;
    // Veth pairs with both ends in here: links that are up and lead nowhere.
    ns.ip({"link", "add", "eth0", "type", "veth", "peer", "name", "eth0p"});
    ns.ip({"link", "set", "eth0p", "up"});
    ns.ip({"address", "add", "10.20.0.2/24", "dev", "eth0"});
    ns.ip({"-6", "address", "add", "2a00:1:2:3:4:5:6:7/64", "dev", "eth0", "nodad"});
    ns.ip({"-6", "address", "add", "2001:db8::5/64", "dev", "eth0", "nodad"});
    ns.ip({"link", "set", "eth0", "up"});
    ns.ip({"route", "add", "default", "via", "10.20.0.1", "dev", "eth0"});
    for (int i = 1; i <= 10; ++i) ns.ip({"route", "add", "10.30." + std::to_string(i) + ".0/24", "via", "10.20.0.1"});
    ns.ip({"link", "add", "quorvane-tun", "type", "veth", "peer", "name", "qvtunp"});
    ns.ip({"link", "set", "qvtunp", "up"});
    ns.ip({"address", "add", "192.0.2.1/30", "dev", "quorvane-tun"});
    ns.ip({"-6", "address", "add", "fdc9:5e7a:1::1/64", "dev", "quorvane-tun", "nodad"});
    ns.ip({"link", "set", "quorvane-tun", "up"});
    sysfs.emplace(ns);
    host.scanner.sysfsRoot = sysfs->classNet();
    host.scanner.routeFile = "/proc/thread-self/net/route";
    // No process of the machine is read: only the adapters of this namespace are scanned.
    fs::create_directories(emptyProc.path() / "proc");
    host.scanner.procRoot = emptyProc.path() / "proc";
  }
  // A PATH that holds "ip" and nothing else: the resolver tool is absent.
  void withoutResolvectl() {
    fs::create_symlink("/usr/sbin/ip", bin.path() / "ip");
    path.emplace("PATH", bin.path().string());
  }
  test::OwnNetwork network;
  files::TempDir bin{"qv-netdiag-bin-"};
  files::TempDir emptyProc{"qv-netdiag-proc-"};
  std::optional<test::ScopedEnv> path;
  std::optional<test::NamespaceSysfs> sysfs;
  NetdiagHost host;
};

TEST_F(NetdiagSnapshotTest, TheConnectSnapshotLogsEveryStepAndAMissingToolIsOneWarning) {
  withoutResolvectl();
  async::runUntil(runNetdiagDump(host), 60s);
  const auto all = ::testing::PrintToString(test::appLogLines());

  EXPECT_TRUE(test::appLogHas("[netdiag] interfaces (2):")) << all;
  const auto eth0 = test::appLogLinesWith("[netdiag]   eth0: ");
  ASSERT_EQ(eth0.size(), 1u) << all;
  for (const char* address : {"10.20.0.2", "2a00:1:2:3:x:x:x:x", "2001:db8::5"}) {
    EXPECT_NE(eth0[0].find(address), std::string::npos) << address << " in " << eth0[0];
  }
  EXPECT_EQ(eth0[0].find("fe80"), std::string::npos) << "link-local addresses are not listed";
  EXPECT_EQ(test::appLogCount("[netdiag]   quorvane-tun: 192.0.2.1, fdc9:5e7a:1::1"), 1) << all;

  // Ten routes alike but for their numbers: the first two, the count of the rest, the last.
  const auto routes = commandSection("ip route");
  const std::vector<std::string> expected = {
      "info [netdiag] $ ip route",
      "  default via 10.20.0.1 dev eth0 ",
      "  10.20.0.0/24 dev eth0 proto kernel scope link src 10.20.0.2 ",
      "  10.30.1.0/24 via 10.20.0.1 dev eth0 ",
      "  10.30.2.0/24 via 10.20.0.1 dev eth0 ",
      "    … 7 more similar line(s) …",
      "  10.30.10.0/24 via 10.20.0.1 dev eth0 ",
      "  192.0.2.0/30 dev quorvane-tun proto kernel scope link src 192.0.2.1 ",
  };
  EXPECT_EQ(routes, expected) << all;

  // A host address is masked, a network prefix, the documentation range and ours stay.
  const auto v6 = commandSection("ip -6 route");
  ASSERT_FALSE(v6.empty()) << all;
  EXPECT_TRUE(std::any_of(v6.begin(), v6.end(), [](const std::string& l) { return l.starts_with("  2a00:1:2:3::/64 dev eth0"); }))
      << all;
  const auto brief = commandSection("ip -brief addr");
  ASSERT_FALSE(brief.empty()) << all;
  const std::string briefText = ::testing::PrintToString(brief);
  for (const char* kept : {"2a00:1:2:3:x:x:x:x/64", "2001:db8::5/64", "fdc9:5e7a:1::1/64", "fe80::x:x:x:x/64"}) {
    EXPECT_NE(briefText.find(kept), std::string::npos) << kept << " in " << briefText;
  }
  EXPECT_EQ(test::appLogCount("2a00:1:2:3:4:5:6:7"), 0) << all;
  EXPECT_EQ(commandSection("ip rule").size() >= 2, true) << all;

  // No resolver tool: one warning, and the scan after it still runs.
  const auto after = netdiagLinesFrom("$ resolvectl status");
  ASSERT_EQ(after.size(), 2u) << all;
  EXPECT_TRUE(after[0].starts_with("warning [netdiag] $ resolvectl status -> ProgramNotFound: resolvectl")) << after[0];
  EXPECT_EQ(after[1], "info [netdiag] competing VPN/proxy software: none detected");
}

TEST_F(NetdiagSnapshotTest, TheRoutesSnapshotPutsOurTunnelsResolverSectionAfterGlobal) {
  testing_support::FakeResolvectl resolvectl;
  resolvectl.setStatusReport(
      "Global\n"
      "       Protocols: +LLMNR -mDNS\n"
      "\n"
      "Link 2 (eth0)\n"
      "    Current Scopes: DNS\n"
      "Current DNS Server: 2a00:1:2:3::53\n"
      "\n"
      "Link 5 (quorvane-tun)\n"
      "    Current Scopes: DNS\n"
      "       DNS Servers: 1.1.1.1\n");
  async::runUntil(logNetdiagRoutes("self-test", host), 60s);
  const auto all = ::testing::PrintToString(test::appLogLines());
  const auto lines = netdiagLinesFrom("routes (self-test):");
  ASSERT_FALSE(lines.empty()) << all;
  EXPECT_EQ(lines[0], "info [netdiag] routes (self-test):");
  EXPECT_EQ(test::appLogCount("[netdiag] $ ip route"), 1);
  EXPECT_EQ(test::appLogCount("[netdiag] $ ip -6 route"), 1);
  EXPECT_EQ(test::appLogCount("[netdiag] $ ip rule"), 0) << "not part of the routes snapshot";
  // Blank lines are dropped before the sections are put in order; no IPv6 masking here.
  EXPECT_EQ(commandSection("resolvectl status"),
            (std::vector<std::string>{"info [netdiag] $ resolvectl status", "  Global", "         Protocols: +LLMNR -mDNS",
                                      "  Link 5 (quorvane-tun)", "      Current Scopes: DNS",
                                      "         DNS Servers: 1.1.1.1", "  Link 2 (eth0)", "      Current Scopes: DNS",
                                      "  Current DNS Server: 2a00:1:2:3::53"}))
      << all;
}

TEST_F(NetdiagSnapshotTest, ACommandThatFailsIsOneWarningAndLongOutputIsCut) {
  testing_support::FakeResolvectl resolvectl;
  std::string eightyOne;
  for (int i = 0; i < 81; ++i) {
    eightyOne += std::string(static_cast<std::size_t>(i % 26 + 1), static_cast<char>('a' + i % 26)) +
                 std::string(static_cast<std::size_t>(i / 26 + 1), '-') + "\n";
  }
  resolvectl.setStatusReport(eightyOne);
  async::runUntil(runNetdiagCommand(host, "resolvectl", {"status"}), 30s);
  const auto cut = commandSection("resolvectl status");
  ASSERT_EQ(cut.size(), 82u);
  EXPECT_EQ(cut.back(), "  ... 1 more lines truncated");

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"exit status", [&] { resolvectl.refuse("status", "Failed to get global data: Unit dbus-org.freedesktop.resolve1.service not found.", 4); },
       "warning [netdiag] $ resolvectl status -> exit 4"},
      {"not text", [&] { resolvectl.setStatusReport("Global\n\xff\xfe broken\n"); std::filesystem::remove(resolvectl.dir() / "fail-status"); },
       "warning [netdiag] $ resolvectl status -> OutputNotText: the output is not valid UTF-8"},
      {"killed at the limit", [&] { resolvectl.hang("status"); },
       "warning [netdiag] $ resolvectl status -> timed out after 3 s (killed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetAppLogForTests();
    c.arrange();
    async::runUntil(runNetdiagCommand(host, "resolvectl", {"status"}), 30s);
    EXPECT_EQ(test::appLogLines(), (std::vector<std::string>{c.line}));
  }
}

}  // namespace
}  // namespace qv
