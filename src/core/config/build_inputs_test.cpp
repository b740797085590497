/*
 * Checks the host-dependent inputs of a build: the proxy listeners a mode yields, the choice of
 * ports and TUN address pair, and the replacement of entry hosts by addresses. Port checks,
 * interface listings and address lookups are mostly lambdas with fixed answers, while the
 * taken-port test and the last listing check use the machine's real sockets and interfaces. Tests
 * that count log lines clear the shared app log first, or lines of earlier tests would be counted.
 * The last test covers opening the sealed server cache, with a fake unseal that reports the thread
 * it ran on.
 */
#include "core/config/build_inputs.h"

#include "core/config/sealed_cache_open.h"
#include "platform/async/main_loop.h"
#include "shell/log/app_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace qv {
namespace {

// Joins the listeners into one comparable string with a semicolon after each, so an empty list
// gives an empty string. toString() hides the credentials, so the user is appended here; the
// password is not compared.
std::string describe(const std::vector<ProxyListener>& listeners) {
  std::string out;
  for (const auto& l : listeners) {
    out += l.toString();
    if (l.user) out += " user=" + *l.user;
    out += ";";
  }
  return out;
}

TEST(ProxyListeners, FollowTheModeAndSharing) {
  struct Case {
    const char* what;
    LocalProxySettings settings;
    bool isProxy;
    std::optional<std::int64_t> loopbackPort, lanPort;
    const char* expected;
  };
  const LocalProxySettings plain{.enabled = true, .port = 10808};
  const LocalProxySettings shared{.enabled = true, .port = 10808, .user = "u", .pass = "p", .lan = true};
  // Port 65535 has no successor, so the LAN listener cannot sit one above the loopback port; 10809
  // is expected instead.
  const LocalProxySettings sharedTop{.enabled = true, .port = 65535, .user = "u", .pass = "p", .lan = true};
  const LocalProxySettings authOnly{.enabled = true, .port = 2000, .auth = true, .user = "u", .pass = "p"};
  const LocalProxySettings lanNoUser{.enabled = true, .port = 10808, .pass = "p", .lan = true};
  // The mode decides the shape. In proxy mode the loopback listener exists even with the proxy
  // disabled and carries no credentials, and sharing adds a LAN listener one port higher. In TUN
  // mode sharing yields a single LAN listener on the stored port itself, 10808.
  const Case cases[] = {
      {"disabled in TUN", LocalProxySettings{}, false, {}, {}, ""},
      {"disabled in proxy mode", LocalProxySettings{}, true, {}, {}, "ProxyListener(mixed-in, 127.0.0.1:10808, auth=no);"},
      {"plain TUN", plain, false, {}, {}, "ProxyListener(mixed-in, 127.0.0.1:10808, auth=no);"},
      {"sharing in proxy mode", shared, true, {}, {},
       "ProxyListener(mixed-in, 127.0.0.1:10808, auth=no);ProxyListener(mixed-lan, 0.0.0.0:10809, auth=yes) user=u;"},
      {"sharing at the top port", sharedTop, true, {}, {},
       "ProxyListener(mixed-in, 127.0.0.1:65535, auth=no);ProxyListener(mixed-lan, 0.0.0.0:10809, auth=yes) user=u;"},
      {"sharing in TUN", shared, false, {}, {}, "ProxyListener(mixed-lan, 0.0.0.0:10808, auth=yes) user=u;"},
      {"auth in TUN", authOnly, false, {}, {}, "ProxyListener(mixed-in, 127.0.0.1:2000, auth=yes) user=u;"},
      {"auth never on loopback in proxy mode", authOnly, true, {}, {}, "ProxyListener(mixed-in, 127.0.0.1:2000, auth=no);"},
      {"sharing without a user", lanNoUser, true, {}, {}, "ProxyListener(mixed-in, 127.0.0.1:10808, auth=no);"},
      {"reconnect keeps ports", shared, true, 31000, 31001,
       "ProxyListener(mixed-in, 127.0.0.1:31000, auth=no);ProxyListener(mixed-lan, 0.0.0.0:31001, auth=yes) user=u;"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::int64_t, bool>> checked;
    // Hands the port back unchanged and records the call, so the expected ports do not depend on
    // what the test machine has in use.
    auto check = [&](std::int64_t port, bool any) {
      checked.push_back({port, any});
      return port;
    };
    EXPECT_EQ(describe(buildProxyListeners(c.settings, c.loopbackPort, c.isProxy, c.lanPort, check)), c.expected) << c.what;
    if (c.loopbackPort) {
      EXPECT_TRUE(checked.empty()) << c.what << ": ports passed in are not checked again";
    }
  }
}

TEST(ProxyListeners, PortMapAndLookups) {
  std::vector<ProxyListener> both{{"mixed-in", "127.0.0.1", 10808, {}, {}}, {"mixed-lan", "0.0.0.0", 10809, "u", "p"}};
  EXPECT_EQ(inboundPortMap(both), (std::map<std::string, std::int64_t>{{"mixed", 10808}, {"mixedLan", 10809}}));
  std::vector<ProxyListener> lanOnly{{"mixed-lan", "0.0.0.0", 10808, "u", "p"}};
  EXPECT_EQ(inboundPortMap(lanOnly), (std::map<std::string, std::int64_t>{{"mixed", 10808}, {"mixedLan", 10808}}));
  EXPECT_EQ(lanListener(both)->port, 10809);
  EXPECT_EQ(loopbackListener(both)->port, 10808);
  EXPECT_EQ(loopbackListener(lanOnly)->port, 10808);
  EXPECT_FALSE(lanListener({}));
  EXPECT_FALSE(loopbackListener({}));
}

TEST(Ports, TakenProxyPortIsReplacedAndLogged) {
  resetAppLogForTests();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the system picks one at bind and getsockname reads
  // it back. The socket has to listen, because a listening socket holds its port against a check
  // made with SO_REUSEADDR.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::int64_t taken = ntohs(sa.sin_port);

  const auto port = checkProxyPort(taken, false);
  EXPECT_NE(port, taken);
  EXPECT_GT(port, 0);
  const auto lines = appLogLinesSnapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, fmt::format("[vpn-config] proxy port {} is taken (another client?) — using {} for this "
                                          "session instead", taken, port));
  ::close(fd);
  const auto free = freeLoopbackPort();
  EXPECT_EQ(checkProxyPort(free, false), free);
}

TEST(TunSubnet, SkipsPairsInUse) {
  EXPECT_EQ(firstFreeTunPair({"10.1.1.1", "fe80::1%eth0"}).ipv4, "192.0.2.1/30");
  EXPECT_EQ(firstFreeTunPair({"192.0.2.2"}).ipv4, "192.0.2.129/30");
  EXPECT_EQ(firstFreeTunPair({"fdc9:5e7a:1::5", "192.0.2.130"}).ipv4, "198.51.100.1/30");
  EXPECT_EQ(firstFreeTunPair({"192.0.2.1", "192.0.2.130", "198.51.100.2"}).ipv4, "192.0.2.1/30");

  resetAppLogForTests();
  // The interface carries the name the desktop TUN inbound gets in core_assembly.cpp, and no core
  // of ours runs, so its address counts as taken.
  TunSubnetHooks orphan{.interfaces = [] { return std::vector<InterfaceAddress>{{"quorvane-tun", "192.0.2.1"}}; },
                        .ourCoreRunning = [] { return false; }};
  EXPECT_EQ(chooseTunSubnet(orphan).ipv4, "192.0.2.129/30");
  ASSERT_EQ(appLogLinesSnapshot().size(), 1u);
  EXPECT_EQ(appLogLinesSnapshot()[0].message,
            "[vpn-config] tun subnet: 192.0.2.1/30 is already on this host — using 192.0.2.129/30 instead (an orphaned "
            "tunnel interface from a force-killed session is holding it; the pre-connect sweep should reap it, but this "
            "connect does not have to wait for that)");

  TunSubnetHooks ours{.interfaces = orphan.interfaces, .ourCoreRunning = [] { return true; }};
  EXPECT_EQ(chooseTunSubnet(ours).ipv4, "192.0.2.1/30");  // our own running tunnel does not count
  // A listing that throws must not stop the connect: the choice falls back to the first pair.
  TunSubnetHooks failing{.interfaces = []() -> std::vector<InterfaceAddress> { throw std::runtime_error("no"); }};
  EXPECT_EQ(chooseTunSubnet(failing).ipv4, "192.0.2.1/30");
  // The real host listing works and includes loopback.
  bool loopback = false;
  for (const auto& i : listInterfaceAddresses()) loopback = loopback || i.address == "127.0.0.1";
  EXPECT_TRUE(loopback);
}

TEST(ResolvedHosts, ReplaceHostsAndKeepTheNameAsSni) {
  LocationEntry named;
  named.name = "A";
  named.host = "a.example.net";
  LocationEntry withSni = named;
  withSni.name = "B";
  withSni.sni = "front.example";
  // The download address nested in the xhttp extra is a dialed host too, so it has to appear in
  // the host list.
  withSni.xhttpExtra = OrderedJson::parse(R"({"downloadSettings":{"address":"dl.example.net"}})");
  LocationEntry unresolved = named;
  unresolved.name = "C";
  unresolved.host = "c.example.net";
  const std::vector<LocationEntry> list{named, withSni, unresolved};
  // Hosts come in the order first met, without repeats: the first two entries share a.example.net,
  // so the second adds just its download address.
  EXPECT_EQ(entryHostsOf(list), (std::vector<std::string>{"a.example.net", "dl.example.net", "c.example.net"}));
  // c.example.net maps to itself, which is how the lookup says that nothing resolved. That entry
  // must come out unchanged, without its own name written as the SNI.
  auto out = withResolvedHosts(list, {{"a.example.net", "203.0.113.1"}, {"c.example.net", "c.example.net"}});
  EXPECT_EQ(out[0].host, "203.0.113.1");
  EXPECT_EQ(out[0].sni, "a.example.net");
  EXPECT_EQ(out[1].sni, "front.example");
  EXPECT_EQ(out[2], unresolved);
}

TEST(ResolvedHosts, BuildStepAsksTheLookupOnce) {
  LocationEntry a;
  a.host = "a.example.net";
  std::vector<std::vector<std::string>> asked;
  auto lookup = [&](std::vector<std::string> hosts, bool tunnelUp) {
    EXPECT_TRUE(tunnelUp);
    asked.push_back(hosts);
    return async::makeReady(std::map<std::string, std::string>{{"a.example.net", "2001:db8::7"}});
  };
  auto out = async::runUntil(resolveEntryHostsForBuild({a, a}, true, lookup));
  // Two entries with the same host lead to one call with one name, and the answer is applied to
  // both.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"a.example.net"}}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].host, "2001:db8::7");
  EXPECT_EQ(out[1].sni, "a.example.net");
}

TEST(SealedCacheOpen, SmallInlineLargeInAWorker) {
  const auto mainThread = std::this_thread::get_id();
  // The result spells out the sizes, the id and the thread, so one string comparison shows that
  // the arguments arrived intact and where the work ran.
  auto unseal = [mainThread](const std::string& bytes, const std::vector<std::uint8_t>& key, std::int64_t id) {
    if (bytes == "bad") throw std::runtime_error("authentication failed");
    const bool inWorker = std::this_thread::get_id() != mainThread;
    return fmt::format("{}:{}:{}:{}", bytes.size(), key.size(), id, inWorker ? "worker" : "inline");
  };
  auto small = openSealedServerCache(std::string(65536, 'x'), {1, 2}, 7, unseal);
  // Readiness has to be read before runUntil, which would also complete a pending future. 65536
  // bytes is the largest size opened inline; one byte more goes to a worker.
  EXPECT_TRUE(small.isReady());
  EXPECT_EQ(async::runUntil(small), "65536:2:7:inline");
  EXPECT_EQ(async::runUntil(openSealedServerCache(std::string(65537, 'x'), {1}, 8, unseal)), "65537:1:8:worker");
  EXPECT_THROW(async::runUntil(openSealedServerCache("bad", {}, 1, unseal)), std::runtime_error);
}

}  // namespace
}  // namespace qv
