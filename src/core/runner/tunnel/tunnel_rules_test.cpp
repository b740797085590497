/*
 * Checks the small decision rules behind the tunnel steps, mostly as tables that pair an input
 * with the exact verdict expected. The resolv.conf and route tables feed literal text to the
 * parsers, so they need no real resolver or routing table. The other tests touch the outside a
 * little: one reads files and a symbolic link in a temporary folder, and one lists the machine's
 * own network interfaces. Failures of the system are expected to come back as ordinary values,
 * such as unknown, no answer or false, and not as exceptions.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/runner/tunnel/helper_client.h"
#include "core/runner/tunnel/resolv_conf.h"
#include "core/runner/tunnel/route_verdicts.h"
#include "platform/async/async.h"

namespace qv {
namespace {

TEST(ResolvConf, ClassifiesByResolvedPathThenByNameservers) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> path;
    ResolvConfVerdict verdict;
  };
  const std::vector<Case> cases = {
      // The stub file counts whatever it says.
      {"nameserver 192.168.1.1\n", "/run/systemd/resolve/stub-resolv.conf", {ResolvConfMode::stub, std::nullopt}},
      {std::nullopt, "/usr/lib/systemd/resolv.conf", {ResolvConfMode::stub, std::nullopt}},
      {std::nullopt, std::nullopt, {ResolvConfMode::unknown, std::nullopt}},
      {"# generated\r\nnameserver 127.0.0.53\r\n  nameserver\t127.0.0.54\r\n", "/etc/resolv.conf",
       {ResolvConfMode::stub, std::nullopt}},
      {"nameserver 192.168.1.1\n", "/etc/resolv.conf", {ResolvConfMode::foreign, false}},
      {"nameserver 1.1.1.1\nnameserver 8.8.8.8\n", "/etc/resolv.conf", {ResolvConfMode::foreign, true}},
      {"nameserver 127.0.0.53\nnameserver 1.1.1.1\n", "/etc/resolv.conf", {ResolvConfMode::foreign, false}},
      {"search example.org\n", "/etc/resolv.conf", {ResolvConfMode::foreign, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<unreadable>"));
    EXPECT_EQ(classifyResolvConf({c.text, c.path}), c.verdict);
  }
}

TEST(ResolvConf, PublicNameservers) {
  for (const char* yes : {"1.1.1.1", "8.8.8.8", "223.255.255.1", "172.32.0.1", "100.128.0.1", "2606:4700:4700::1111"}) {
    EXPECT_TRUE(isPublicNameserver(yes)) << yes;
  }
  // The refused side holds the matching edges, such as 172.31.255.255. An IPv4 address mapped into
  // IPv6 is judged by the address inside it, and text that is no address, a host name or nothing,
  // is not public either.
  for (const char* no : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "100.64.0.1", "127.0.0.53",
                         "169.254.1.1", "0.1.2.3", "224.0.0.251", "240.0.0.1", "::", "::1", "fe80::1", "fe80::1%eth0",
                         "fd00::53", "fc00::1", "ff02::fb", "::ffff:192.168.1.1", "dns.example", ""}) {
    EXPECT_FALSE(isPublicNameserver(no)) << no;
  }
}

TEST(ResolvConf, ReadFollowsSymbolicLinksAndAMissingFileIsUnknown) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-resolv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before it is read.
    std::ofstream(dir / "target.conf") << "nameserver 9.9.9.9\n";
  }
  std::filesystem::create_symlink(dir / "target.conf", dir / "resolv.conf");
  auto read = readResolvConf(dir / "resolv.conf");
  EXPECT_EQ(read.text, "nameserver 9.9.9.9\n");
  // Compared with the canonical path because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(read.resolvedPath, std::filesystem::canonical(dir / "target.conf").string());
  auto check = checkResolvConf(dir / "missing.conf");
  EXPECT_EQ(check.mode, ResolvConfMode::unknown);
  EXPECT_EQ(check.read, ResolvConfRead{});
  std::filesystem::remove_all(dir);
}

TEST(RouteVerdicts, ParsesTheOwnerOfARouteQuery) {
  struct Case {
    std::string output;
    RouteOwner owner;
  };
  const std::vector<Case> cases = {
      {"203.0.113.1 dev quorvane-tun src 192.0.2.1 uid 0 \n    cache \n", {"quorvane-tun", DefaultRouteOwner::tunnel}},
      {"203.0.113.1 via 10.9.0.1 dev wlp2s0 src 10.9.0.2 uid 1000\r\n    cache\r\n",
       {"wlp2s0", DefaultRouteOwner::elsewhere}},
      {"local 127.0.0.1 dev lo table local src 127.0.0.1\n", {}},
      {"unreachable 203.0.113.1 dev quorvane-tun\n", {}},
      {"prohibit 203.0.113.1\n", {}},
      {"blackhole 2001:db8::1 dev lo\n", {}},
      {"throw 203.0.113.1\n", {}},
      {"203.0.113.1 via 10.0.0.1\n", {}},
      {"", {}},
      // "dev" must be a word of its own.
      {"203.0.113.1 undev x\n203.0.113.1 dev wg0\n", {"wg0", DefaultRouteOwner::elsewhere}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parseRouteOwner(c.output), c.owner);
  }
}

// The event loop is not run between the calls and the check, so a request that waited for anything
// would fail the isReady assertion.
TEST(HelperClient, EveryRequestCompletesAtOnceWithNoAnswer) {
  HelperClient helper;
  auto hello = helper.hello();
  auto status = helper.slotStatus("xray");
  auto stop = helper.stop("xray");
  auto start = helper.start("xray", "{}");
  auto liveness = helper.liveness();
  ASSERT_TRUE(hello.isReady() && status.isReady() && stop.isReady() && start.isReady() && liveness.isReady());
  EXPECT_EQ(hello.value(), std::nullopt);
  EXPECT_EQ(status.value(), std::nullopt);
  EXPECT_EQ(stop.value(), std::nullopt);
  EXPECT_EQ(start.value(), std::nullopt);
  EXPECT_EQ(liveness.value(), std::nullopt);
}

}  // namespace
}  // namespace qv

#include "core/runner/tunnel/physical_network.h"

namespace qv {
namespace {

TEST(PhysicalNetwork, TheJudgementSeesEveryInterfaceButLoopbackAndErrorsGiveFalse) {
  std::vector<NetworkInterfaceAddresses> seen;
  EXPECT_TRUE(hasPhysicalNetwork([&](const auto& list) {
    seen = list;
    return true;
  }));
  // The list may be empty on a machine that has only loopback, and the loop then checks nothing.
  for (const auto& i : seen) {
    EXPECT_NE(i.name, "lo");
    for (const auto& a : i.addresses) EXPECT_TRUE(a != "127.0.0.1" && a != "::1") << i.name;
  }
  EXPECT_FALSE(hasPhysicalNetwork([](const auto&) -> bool { throw std::runtime_error("no table"); }));
  // The second argument stands in for the listing of interfaces. The judgement here would answer
  // true, so a false can come only from the listing's failure.
  EXPECT_FALSE(hasPhysicalNetwork([](const auto&) { return true; },
                                  []() -> std::vector<NetworkInterfaceAddresses> {
                                    throw std::system_error(EPERM, std::generic_category());
                                  }));
}

}  // namespace
}  // namespace qv
