/*
 * Checks how a batch of locations becomes one probe-core configuration, along with the helpers
 * around that step. Locations are paired with local ports, a resolved address takes the place of
 * the host name, and the pairs turn into inbounds, outbounds and routing rules joined by numbered
 * tags. Other tests cover the credentials, the handoff of locations to waiting takers, and the log
 * that groups certificate failures by reason. Much of the JSON is compared as dumped text, so key
 * order is part of what these tests fix.
 */
#include "probes/config_probe/config_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

// Entries share port, uuid and password, and sni is left unset, so a test that cares about the
// server name has to set it itself.
LocationEntry entry(std::string name, std::string host, std::string protocol = "vless") {
  LocationEntry e;
  e.name = std::move(name);
  e.uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  e.host = std::move(host);
  e.port = 443;
  e.protocol = std::move(protocol);
  e.password = "secret";
  return e;
}

// An ordered_json iterates in insertion order, so the list shows the order in which the keys were
// written; the default nlohmann::json would sort them.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

TEST(ProbeConfiguration, KeysInOrderTagsByPositionAndRoutingByInbound) {
  const std::vector<ProbePair> pairs = {{41001, entry("A", "10.0.0.1")}, {41002, entry("B", "10.0.0.2", "hysteria2")}};
  const ProbeCredentials creds{"probe-0011aabb", std::string(32, 'f')};
  const auto config = probeConfiguration(pairs, creds, CoreTweaks{}, std::nullopt);
  EXPECT_EQ(keysOf(config), (std::vector<std::string>{"log", "inbounds", "outbounds", "routing"}));
  EXPECT_EQ(config["log"].dump(), R"({"loglevel":"warning"})");
  EXPECT_EQ(config["inbounds"][1].dump(),
            R"({"tag":"probe-in-2","listen":"127.0.0.1","port":41002,"protocol":"mixed","settings":{"auth":"password",)"
            R"("accounts":[{"user":"probe-0011aabb","pass":"ffffffffffffffffffffffffffffffff"}]}})");
  // Two pairs plus block: with default tweaks no fragment outbound is added.
  ASSERT_EQ(config["outbounds"].size(), 3u);
  EXPECT_EQ(config["outbounds"][0]["tag"], "probe-out-1");
  EXPECT_EQ(config["outbounds"][1]["tag"], "probe-out-2");
  EXPECT_EQ(config["outbounds"][1]["protocol"], "hysteria");
  EXPECT_EQ(config["outbounds"][2].dump(), R"({"tag":"block","protocol":"blackhole"})");
  // Tags count from 1, so pairs[0] joins probe-in-1 to probe-out-1. The last rule names no inbound
  // and would match traffic from any of them, so it has to stay behind the pair rules.
  EXPECT_EQ(config["routing"].dump(),
            R"({"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["probe-in-1"],"outboundTag":"probe-out-1"},)"
            R"({"type":"field","inboundTag":["probe-in-2"],"outboundTag":"probe-out-2"},)"
            R"({"type":"field","network":"tcp,udp","outboundTag":"block"}]})");
}

TEST(ProbeConfiguration, InterfaceBindsEveryOutboundButBlockAndFragmentNeedsATcpPair) {
  CoreTweaks tweaks;
  tweaks.fragmentEnabled = true;
  struct Case {
    std::vector<ProbePair> pairs;
    std::size_t outbounds;
  };
  const std::vector<Case> cases = {
      {{{1, entry("A", "10.0.0.1")}}, 3},                // vless, fragment, block
      {{{1, entry("H", "10.0.0.2", "hysteria2")}}, 2},   // no fragment for hysteria2 alone
  };
  for (const auto& c : cases) {
    const auto config = probeConfiguration(c.pairs, ProbeCredentials{"u", "p"}, tweaks, std::string("eth7"));
    ASSERT_EQ(config["outbounds"].size(), c.outbounds);
    for (const auto& o : config["outbounds"]) {
      if (o["tag"] == "block") {
        EXPECT_FALSE(o.contains("streamSettings"));
      } else {
        // The configuration is const here, so operator[] cannot create a missing key: the whole
        // path down to interface must already be in the outbound, the fragment one included.
        EXPECT_EQ(o["streamSettings"]["sockopt"]["interface"], "eth7") << o.dump();
      }
    }
  }
  // Keys already in the outbound's stream settings stay.
  const auto vless = probeConfiguration({{1, entry("A", "10.0.0.1")}}, {"u", "p"}, CoreTweaks{}, std::string("eth7"));
  const auto& stream = vless["outbounds"][0]["streamSettings"];
  // More than one key means that sockopt was merged in beside the vless settings; replacing the
  // object would leave a size of 1.
  EXPECT_GT(stream.size(), 1u) << stream.dump();
}

TEST(ProbePairs, ResolvedHostKeepsTheNameAsServerName) {
  auto withSni = entry("S", "a.example");
  withSni.sni = "front.example";
  const auto pairs = buildProbePairs({entry("N", "n.example"), withSni, entry("I", "10.1.1.1")}, {1, 2, 3},
                                     {{"n.example", "192.0.2.1"}, {"a.example", "192.0.2.2"}});
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].entry.host, "192.0.2.1");
  EXPECT_EQ(pairs[0].entry.sni, "n.example");
  EXPECT_EQ(pairs[1].entry.sni, "front.example");
  EXPECT_EQ(pairs[2].entry.host, "10.1.1.1");
  EXPECT_EQ(pairs[2].port, 3);
}

TEST(ProbeCredentialsTest, FreshHexEveryTime) {
  const auto a = newProbeCredentials();
  const auto b = newProbeCredentials();
  auto lowerHex = [](const std::string& text) {
    // The unsigned char parameter matters, as isdigit is undefined for negative char values.
    // Uppercase hex digits fail the check.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
  };
  // Six characters of "probe-" and 8 hex digits make 14.
  ASSERT_EQ(a.user.size(), 14u);
  EXPECT_EQ(a.user.substr(0, 6), "probe-");
  EXPECT_TRUE(lowerHex(a.user.substr(6))) << a.user;
  EXPECT_EQ(a.password.size(), 32u);
  EXPECT_TRUE(lowerHex(a.password)) << a.password;
  EXPECT_NE(a, b);
}

class HandoffTest : public async::AsyncTest {};

TEST_F(HandoffTest, TakersWaitForAddsAndCloseWakesThemAll) {
  auto h = LocationHandoff::open({entry("A", "h"), entry("B", "h")});
  auto first = h->take();
  auto second = h->take();
  // Lets both takers run until they wait, so the add below meets takers that are already pending.
  async::runPending();
  EXPECT_FALSE(first.isReady());
  h->add(entry("A", "h"));
  async::runPending();
  // One entry must complete exactly one take; the sum leaves open which of the two it is.
  EXPECT_EQ(int(first.isReady()) + int(second.isReady()), 1);
  h->close();
  h->add(entry("B", "h"));  // ignored once closed
  async::runPending();
  ASSERT_TRUE(first.isReady() && second.isReady());
  EXPECT_EQ(h->handedCount(), 1);
  const bool firstGotIt = first.value().has_value();
  // The taker woken by close gets an empty optional, the other one the entry. Exactly one has a
  // value, which also shows that the add after close reached nobody.
  EXPECT_NE(firstGotIt, second.value().has_value());
  auto closed = LocationHandoff::closedWith({entry("A", "h"), entry("B", "h")});
  EXPECT_TRUE(closed->isClosed());
  EXPECT_EQ(closed->queued().size(), 2u);
}

TEST(CertificateFallbackLogTest, OneWarningPerReasonInOrder) {
  // Clears earlier log lines, since the size check below counts every captured warning.
  resetAppLogForTests();
  CertificateFallbackLog log;
  log.add("config probe certificate rejected", "A");
  log.add("config probe certificate not valid at this device's time", "B");
  log.add("config probe certificate rejected", "A");
  log.flush();
  EXPECT_TRUE(log.empty());
  const auto lines = test::appLogMessagesAt("warning");
  // Three adds give two lines, ordered by when each reason first came up. A repeated name is kept,
  // so A added twice counts as 2 locations.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[ping] certificate check failed through 2 location(s) (config probe certificate rejected): \"A\", \"A\" — verified "
            "over plain HTTP instead. All locations at once points at this device (its clock, TLS interception), one "
            "alone at that exit.");
  EXPECT_NE(lines[1].find("(config probe certificate not valid at this device's time): \"B\""), std::string::npos);
}

}  // namespace
}  // namespace qv
