/*
 * Checks how a subscription body of Xray JSON becomes location entries, panel routing rules and
 * issue texts. Several cases send literal JSON through both parsing stages and compare the
 * resulting rows; others call the bandwidth, naming, routing and logging helpers directly. Issue
 * texts are compared whole, so a change in their wording or numbering shows up here. The logging
 * case reads a log shared across tests and has to empty it first.
 */
#include "locations/xray_json_body.h"

#include "shell/log/app_log.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

OrderedJson j(std::string_view text) { return OrderedJson::parse(text); }

// Both stages in a row, so a case fails if either the split into configs or the parse of them goes
// wrong.
SubscriptionParseResult parseBody(std::string_view body) { return parseXrayJsonConfigs(jsonConfigsOf(body)); }

TEST(XrayJson, ConfigsOfABody) {
  // Only objects inside the array count as configs: 2 and [] are passed over, which leaves two of
  // the four elements.
  EXPECT_EQ(jsonConfigsOf(R"( [{"a":1}, 2, [], {"b":2}] )").size(), 2u);
  EXPECT_EQ(jsonConfigsOf(R"({"a":1})").size(), 1u);
  // None of these is an object or an array holding one. Broken JSON has to give an empty result
  // instead of an exception, and an object behind leading text is not searched for.
  for (const char* body : {"", "  ", "\"text\"", "42", "[1,2]", "{broken", "x{\"a\":1}", "vless://u@h:1"}) {
    EXPECT_TRUE(jsonConfigsOf(body).empty()) << body;
  }
}

TEST(XrayJson, BandwidthForms) {
  struct Case {
    OrderedJson in;
    std::int64_t mbps;
  };
  // A number without a unit, as JSON integer or string, counts bytes per second: 12500000 * 8 /
  // 1000000 = 100. With a unit the text counts bits, so "8000000 bps" is 8. Results are whole and
  // a positive rate never falls below 1, as 50 kbps shows. Zero is the answer for everything
  // unusable: unknown units, malformed numbers, negative or fractional JSON numbers, other types,
  // and a 400-digit value too large to represent.
  const std::vector<Case> cases = {
      {OrderedJson("100 mbps"), 100}, {OrderedJson("1.5 gbps"), 1500}, {OrderedJson(12500000), 100},
      {OrderedJson("50kbps"), 1},     {OrderedJson("0.5 mbps"), 1},    {OrderedJson(" 2.5 M "), 3},
      {OrderedJson("1 tb"), 1000000}, {OrderedJson("8000000 bps"), 8}, {OrderedJson("1000000"), 8},
      {OrderedJson(".5g"), 500},      {OrderedJson("5 furlongs"), 0},  {OrderedJson("0 mbps"), 0},
      {OrderedJson("-5 mbps"), 0},    {OrderedJson("1.mbps"), 0},      {OrderedJson("1.2.3 mbps"), 0},
      {OrderedJson(0), 0},            {OrderedJson(-7), 0},            {OrderedJson(2.5), 0},
      {OrderedJson(true), 0},         {OrderedJson(nullptr), 0},       {OrderedJson(std::string(400, '9') + "t"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBandwidthMbps(c.in), c.mbps) << c.in.dump();
}

TEST(XrayJson, HysteriaVersionComesFromSettingsFirst) {
  // Doubled braces are literal for fmt; the two single pairs take the version fragments. Each
  // fragment brings its own trailing comma, so an empty one still leaves valid JSON.
  const auto outbound = [](const char* settingsVersion, const char* hysteriaVersion) {
    return fmt::format(R"({{"outbounds":[{{"protocol":"hysteria2","settings":{{{}"address":"h.example","port":443}},
        "streamSettings":{{"hysteriaSettings":{{{}"auth":"pw"}}}}}}]}})",
                       settingsVersion, hysteriaVersion);
  };
  // Version 1 in settings refuses the outbound even though hysteriaSettings says 2.
  EXPECT_EQ(parseBody(outbound(R"("version":1,)", R"("version":2,)")).entries.size(), 0u);
  // With no version in settings, the one in hysteriaSettings decides.
  EXPECT_EQ(parseBody(outbound("", R"("version":2,)")).entries.size(), 1u);
  EXPECT_EQ(parseBody(outbound(R"("version":2,)", "")).entries.size(), 1u);
  // No version anywhere means no entry: 2 is not assumed from the protocol name.
  EXPECT_EQ(parseBody(outbound("", "")).entries.size(), 0u);
  // A string "2" is reported and then treated as absent, so the lookup moves on to
  // hysteriaSettings and the entry survives.
  const auto mistyped = parseBody(outbound(R"("version":"2",)", R"("version":2,)"));
  EXPECT_EQ(mistyped.entries.size(), 1u);
  EXPECT_EQ(mistyped.issues,
            std::vector<std::string>{"xray-json config 1 outbound 1: ignored mistyped field(s) version"});
}

TEST(XrayJson, NamesAndTags) {
  struct Case {
    std::optional<std::string> remarks;
    std::string tag;
    std::string name;
  };
  // Order of choice: non-empty remarks, then a tag that is not on the generic list, then the host
  // and port. The list is in lower case, and "PROXY" still matches it, so the tag's case must not
  // matter. Empty remarks count as none.
  for (const auto& c : std::vector<Case>{{std::nullopt, "proxy", "a:1"},
                                         {std::nullopt, "PROXY", "a:1"},
                                         {std::nullopt, "Vless Outbound", "a:1"},
                                         {std::nullopt, "", "a:1"},
                                         {std::nullopt, "de-1", "de-1"},
                                         {"", "de-1", "de-1"},
                                         {"Remarks", "de-1", "Remarks"}}) {
    EXPECT_EQ(pickOutboundName(c.remarks, c.tag, "a:1", {"proxy", "vless outbound"}), c.name) << c.tag;
  }
  // One outbound covers the clean-up of fields: spaces around address and id are cut, security and
  // network are lowered. The array used as a tag is reported and dropped, so the name falls back
  // to address and port.
  const auto r = parseBody(R"({"outbounds":[{"protocol":"vless","tag":["x"],"settings":{"vnext":[
      {"address":" v.example ","port":443,"users":[{"id":" id "}]}]},"streamSettings":{"security":"TLS","network":"WS"}}]})");
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].name, "v.example:443");
  EXPECT_EQ(r.entries[0].uuid, "id");
  EXPECT_EQ(r.entries[0].security, "tls");
  EXPECT_EQ(r.entries[0].transport, "ws");
  EXPECT_EQ(r.issues, std::vector<std::string>{"xray-json config 1 outbound 1: ignored mistyped field(s) tag"});
}

TEST(XrayJson, OutboundsRefusedWithoutAnIssueOfTheirOwn) {
  // These give neither an entry nor an issue. Among them, "44x" must not be read as port 44, an id
  // of spaces counts as missing, and a space inside the address rules it out.
  for (const char* ob : {
           R"({"protocol":"vless"})",
           R"({"protocol":"vless","settings":{"vnext":[]}})",
           R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,"users":[]}]}})",
           R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":0,"users":[{"id":"u"}]}]}})",
           R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":"44x","users":[{"id":"u"}]}]}})",
           R"({"protocol":"vless","settings":{"vnext":[{"address":"a b","port":443,"users":[{"id":"u"}]}]}})",
           R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,"users":[{"id":"  "}]}]}})",
           R"({"protocol":"freedom","tag":"direct"})",
           R"({"protocol":"trojan","settings":{}})",
       }) {
    const auto r = parseBody(fmt::format(R"({{"outbounds":[{}]}})", ob));
    EXPECT_TRUE(r.entries.empty()) << ob;
    EXPECT_TRUE(r.issues.empty()) << ob;
  }
}

TEST(XrayJson, RoutingRuleCasesAndTheMatcherBound) {
  const auto rulesOf = [](const std::string& rules) {
    return parsePanelRoutingRules(j(R"({"outbounds":[{"tag":"direct","protocol":"freedom"},{"tag":"out","protocol":"vless"},
        {"tag":"out","protocol":"blackhole"}],"routing":{"rules":[)" + rules + "]}}"));
  };
  // Naming both udp and tcp does not narrow the rule, so it is kept. geoip:private is the one
  // matcher counted as ignored, and the IPv4-mapped address is reduced to 10.0.0.1.
  auto r = rulesOf(R"({"outboundTag":"direct","network":"udp,tcp","ip":["geoip:private","1.2.3.4","::ffff:10.0.0.1"]})");
  EXPECT_EQ(r.rules, (std::vector<PanelRule>{{PanelRuleField::ip, {"1.2.3.4", "10.0.0.1"}, RuleAction::direct}}));
  EXPECT_EQ(r.issues, std::vector<std::string>{"routing rule 1: ignored 1 matcher(s) the client cannot use"});

  // The first outbound with a tag decides its action.
  r = rulesOf(R"({"outboundTag":"out","domain":["a.com"]},{"outboundTag":"nowhere","domain":["b.com"]},
                 {"outboundTag":"out","domain":["ext:x.dat:y", "geosite:private", "", 7]})");
  // "out" belongs to a vless and a later blackhole outbound, so the action is vpn and not block.
  // Rule 2 names an unknown tag and is reported; rule 3 has no usable matcher and leaves neither a
  // rule nor an issue.
  EXPECT_EQ(r.rules, (std::vector<PanelRule>{{PanelRuleField::domain, {"a.com"}, RuleAction::vpn}}));
  EXPECT_EQ(r.issues, std::vector<std::string>{"routing rule 2 skipped: outbound is not direct, block or proxy"});

  // The first rule's 4000 matchers fit, but 2000 more would make 6000, over the bound of 5000. The
  // second rule is then dropped whole, not cut to the 1000 that would fit, and the single-matcher
  // rule after it goes too.
  std::string big = R"({"outboundTag":"direct","domain":[)";
  for (int i = 0; i < 4000; ++i) big += fmt::format("{}\"d{}.example\"", i ? "," : "", i);
  big += "]}";
  std::string second = R"({"outboundTag":"direct","domain":[)";
  for (int i = 0; i < 2000; ++i) second += fmt::format("{}\"e{}.example\"", i ? "," : "", i);
  second += "]}";
  r = rulesOf(big + "," + second + R"(,{"outboundTag":"direct","domain":["late.example"]})");
  ASSERT_EQ(r.rules.size(), 1u);
  EXPECT_EQ(r.rules[0].values.size(), 4000u);
  EXPECT_EQ(r.issues, std::vector<std::string>{"routing rule 2 and later dropped: over 5000 matchers"});

  // Containers of the wrong type are taken as no routing: an object in place of the rule list
  // gives no rules, an array in place of routing gives no issues.
  EXPECT_TRUE(parsePanelRoutingRules(j(R"({"routing":{"rules":{}}})")).rules.empty());
  EXPECT_TRUE(parsePanelRoutingRules(j(R"({"routing":[]})")).issues.empty());
}

TEST(XrayJson, SharedRoutingIsReadOnceAndCarriedByEveryRow) {
  const std::string config = R"({"outbounds":[{"tag":"d","protocol":"freedom"},{"protocol":"vless","settings":{"vnext":[
      {"address":"a.example","port":443,"users":[{"id":"u"}]}]}}],
      "routing":{"rules":[{"outboundTag":"d","port":"53"},{"outboundTag":"d","ip":["10.0.0.0/8"]}]}})";
  // The same config twice: both rows stay and both carry the ip rule, but the skipped port rule is
  // reported once, under config 1.
  const auto r = parseBody("[" + config + "," + config + "]");
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.issues, std::vector<std::string>{"xray-json config 1 routing rule 1 skipped: matches on port"});
  for (const auto& e : r.entries) {
    EXPECT_EQ(e.panelRules, (std::vector<PanelRule>{{PanelRuleField::ip, {"10.0.0.0/8"}, RuleAction::direct}}));
  }
}

TEST(XrayJson, PanelRoutingLog) {
  // Lines left by an earlier test would break the exact comparisons below.
  resetAppLogForTests();
  LocationEntry a;
  a.name = "a";
  LocationEntry b = a;
  b.panelRules = {{PanelRuleField::ip, {"10.0.0.0/8", "1.2.3.4"}, RuleAction::direct},
                  {PanelRuleField::domain, {"ads.example"}, RuleAction::block}};
  // When no host has panel rules, nothing is logged at all.
  logPanelRouting(5, {a, a});
  EXPECT_TRUE(appLogLinesSnapshot().empty());
  // Hosts with equal rules share one line, so the two copies of b count as 2 hosts. Once some host
  // has rules, those without are logged as "none".
  logPanelRouting(5, {b, a, b});
  std::vector<std::string> lines;
  for (const auto& line : appLogLinesSnapshot()) lines.push_back(line.level + " " + line.message);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "info [vpn-routing] sub 5: panel routing on 2 host(s): direct ip[10.0.0.0/8 1.2.3.4], block "
                       "domain[ads.example]",
                       "info [vpn-routing] sub 5: panel routing on 1 host(s): none"}));
}

}  // namespace
}  // namespace qv
