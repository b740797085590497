/*
 * Tests the outbound helpers and the hysteria2 builder on single entries, then the expansion of
 * process names and the subnet taken from tunnel addresses, which belong to the routing rules.
 * Every test builds its own input, so they can run in any order.
 */
#include "core/config/outbound_builders.h"
#include "core/config/routing_rules.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(OutboundHelpers, Fingerprints) {
  struct Case {
    const char* fingerprint;
    const char* security;
    const char* expected;
  };
  // Known names keep their spelling, unknown ones fall back to chrome, and hellogolang is replaced
  // under Reality but not under TLS.
  const Case cases[] = {
      {"Chrome", "tls", "Chrome"},        {"hellogolang", "reality", "chrome"}, {"hellogolang", "tls", "hellogolang"},
      {"UNSAFE", "reality", "chrome"},    {"netscape", "tls", "chrome"},        {"", "reality", ""},
      {"HelloIOS_Auto", "tls", "HelloIOS_Auto"},
  };
  for (const auto& c : cases) {
    LocationEntry e;
    e.fingerprint = c.fingerprint;
    e.security = c.security;
    EXPECT_EQ(fingerprintFor(e), c.expected) << c.fingerprint << " " << c.security;
  }
}

TEST(OutboundHelpers, SpiderXAlpnAndHost) {
  const std::pair<const char*, bool> spiders[] = {
      {"/", true}, {"/a%20b", true}, {"//x", false}, {"x", false}, {"", false}, {"/%2", false}, {"/%zz", false}, {"/a\tb", false}};
  for (auto [s, ok] : spiders) EXPECT_EQ(validSpiderX(s), ok) << s;

  // A lone entry survives the filter; the same name in a longer list is removed, whatever its
  // case.
  EXPECT_EQ(filterAlpn({"fromMITM"}), std::vector<std::string>{"fromMITM"});
  EXPECT_EQ(filterAlpn({"h2", "FROMmitm"}), std::vector<std::string>{"h2"});

  LocationEntry e;
  e.host = "192.0.2.1";
  e.sni = "cdn.example";
  // One entry is changed step by step: an IP host borrows the SNI, a named host yields nothing,
  // and an explicit header overrides both.
  EXPECT_EQ(transportHost(e), "cdn.example");
  e.host = "node.example";
  EXPECT_EQ(transportHost(e), "");
  e.hostHeader = "h.example";
  EXPECT_EQ(transportHost(e), "h.example");
}

TEST(OutboundHelpers, HysteriaWithoutExtrasHasNoFinalmask) {
  LocationEntry e;
  e.protocol = "hysteria2";
  e.host = "h.example";
  e.port = 443;
  e.password = "pw";
  e.obfsType = "salamander";  // without a password no masking is written
  auto out = buildHysteria2Outbound("srv-001", e);
  EXPECT_FALSE(out["streamSettings"].contains("finalmask"));
  EXPECT_EQ(out["streamSettings"]["tlsSettings"].dump(), R"({"serverName":""})");
}

TEST(ProcessNames, ExpandCaseAndDeletedForms) {
  // Blanks are trimmed and empty names dropped. Three case forms, each with and without the
  // deleted suffix, give six names.
  EXPECT_EQ(expandProcessNames({" firefox ", ""}),
            (std::vector<std::string>{"firefox", "FIREFOX", "Firefox", "firefox (deleted)", "FIREFOX (deleted)",
                                      "Firefox (deleted)"}));
  // The given spelling comes first, and an .exe name gets no deleted forms.
  EXPECT_EQ(expandProcessNames({"Game.EXE"}), (std::vector<std::string>{"Game.EXE", "game.exe", "GAME.EXE", "Game.exe"}));
  // Paths keep their case. The directory and the Windows path get no deleted form.
  EXPECT_EQ(expandProcessNames({"/opt/app/bin/app", "/opt/dir/", "C:\\x.exe"}),
            (std::vector<std::string>{"/opt/app/bin/app", "/opt/app/bin/app (deleted)", "/opt/dir/", "C:\\x.exe"}));
  // The IPv6 address is passed over, and a /30 clears the last two bits, turning .1 into .0.
  EXPECT_EQ(tunIpv4Subnet({"fdc9::1/64", "192.0.2.1/30"}), "192.0.2.0/30");
  EXPECT_EQ(tunIpv4Subnet({"not-an-address/30"}), std::nullopt);
}

}  // namespace
}  // namespace qv
