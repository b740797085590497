/*
 * Checks the entry's JSON round trip, the notice and naming helpers, the normalisers for panel
 * values and the cached location-list document. Small builders make rows and JSON values, and most
 * tests then run a table of inputs with the expected results, printing the input when a case
 * fails. An expected nullopt in these tables means that the value is refused. The document test
 * comes last and builds on the entry conversion checked by the first tests.
 */
#include "locations/model/location_entry.h"
#include "locations/model/location_list_document.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Throws on malformed JSON, so a mistyped literal fails its test instead of passing as an odd
// value.
OrderedJson j(std::string_view text) { return OrderedJson::parse(text); }

LocationEntry row(std::string name, std::string host = "h.example", std::int64_t port = 443) {
  LocationEntry e;
  e.name = std::move(name);
  e.host = std::move(host);
  e.port = port;
  return e;
}

std::vector<std::string> names(const std::vector<LocationEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Gives the fields values other than their defaults, except protocol, so that a key lost on
// writing or reading shows up as an unequal entry. Extras, masks and rules are already in normal
// form, because reading normalises them and equality would fail otherwise.
LocationEntry fullEntry() {
  LocationEntry e;
  e.name = "Амстердам 1";
  e.uuid = "11111111-2222-3333-4444-555555555555";
  e.host = "nl.example.com";
  e.port = 8443;
  e.protocol = "vless";
  e.security = "reality";
  e.flow = "xtls-rprx-vision";
  e.transport = "xhttp";
  e.sni = "www.example.org";
  e.fingerprint = "firefox";
  e.publicKey = "pbk";
  e.shortId = "ab12";
  e.spiderX = "/spx";
  e.path = "/x";
  e.hostHeader = "cdn.example";
  e.alpn = {"h2", "http/1.1"};
  e.mode = "packet-up";
  e.xhttpExtra = j(R"({"xPaddingBytes":"100-1000"})");
  // The packets value is in lower case because that is the form the mask check returns.
  e.tcpMasks = {j(R"({"type":"fragment","settings":{"packets":"tlshello","length":"10-20"}})")};
  e.panelRules = {PanelRule{PanelRuleField::ip, {"10.0.0.0/8"}, RuleAction::direct}};
  e.password = "pw";
  e.obfsType = "salamander";
  e.obfsPassword = "ob";
  e.upMbps = 50;
  e.downMbps = 100;
  return e;
}

TEST(LocationEntryJson, WritesAll25KeysInOrderAndReadsThemBack) {
  const auto e = fullEntry();
  const auto out = e.toJson();
  // Collected by iteration, so the comparison covers the order of the keys as well as their
  // presence.
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "uuid", "host", "port", "protocol", "security", "flow",
                                            "transport", "sni", "fingerprint", "publicKey", "shortId", "spiderX",
                                            "path", "hostHeader", "alpn", "mode", "xhttpExtra", "tcpMasks",
                                            "panelRules", "password", "obfsType", "obfsPassword", "upMbps",
                                            "downMbps"}));
  EXPECT_EQ(out["panelRules"].dump(), R"([{"field":"ip","values":["10.0.0.0/8"],"action":"direct"}])");
  EXPECT_EQ(LocationEntry::fromJson(out), e);
  // Going through text matters: toJson stores 8443 as a signed number, while the parser yields an
  // unsigned one, and both must read the same.
  EXPECT_EQ(LocationEntry::fromJson(OrderedJson::parse(out.dump())), e);
  EXPECT_TRUE(LocationEntry{}.toJson()["xhttpExtra"].is_null());
  EXPECT_EQ(e.withName("B").name, "B");
  EXPECT_EQ(e.withName("B").withName(e.name), e);
  // Shows that the name takes part in the hash.
  EXPECT_NE(e.hash(), e.withName("B").hash());
  // The first 64 characters end inside "protocol", which is enough to pin the type name, the field
  // order and the way an empty text is shown.
  EXPECT_EQ(row("A").toString().substr(0, 64), "LocationEntry(name: A, uuid: , host: h.example, port: 443, proto");
  EXPECT_NE(e.toString().find("xhttpExtra: {\"xPaddingBytes\":\"100-1000\"}, tcpMasks: [{"), std::string::npos);
}

TEST(LocationEntryJson, DefaultsAndTypeFailures) {
  // Each odd value here must fall back quietly: null gives the default, the number inside "alpn"
  // is skipped, and wrong containers for masks and rules, like empty extras, leave those fields
  // empty.
  const auto e = LocationEntry::fromJson(j(R"({"name":"n","host":"h","port":443,"protocol":null,
      "alpn":["h2", 5, "h3"], "tcpMasks": "not a list", "panelRules": {"x":1}, "xhttpExtra": {}})"));
  EXPECT_EQ(e.protocol, "vless");
  EXPECT_EQ(e.security, "none");
  EXPECT_EQ(e.transport, "tcp");
  EXPECT_EQ(e.fingerprint, "chrome");
  EXPECT_EQ(e.alpn, (std::vector<std::string>{"h2", "h3"}));
  EXPECT_TRUE(e.tcpMasks.empty());
  EXPECT_TRUE(e.panelRules.empty());
  EXPECT_EQ(e.xhttpExtra, std::nullopt);
  // Ties the fallbacks in fromJson to the member initialisers of the struct.
  EXPECT_EQ(LocationEntry::fromJson(j("{}")), LocationEntry{});

  // Each object has one member of the wrong type. The fraction 443.5 counts as a type failure too,
  // not as a number out of range.
  for (const char* bad : {R"({"port":"443"})", R"({"port":443.5})", R"({"name":5})", R"({"alpn":"h2"})",
                          R"({"upMbps":true})", R"({"sni":["x"]})"}) {
    try {
      (void)LocationEntry::fromJson(j(bad));
      // Reached only when nothing was thrown; without it a value read by mistake would pass
      // unnoticed.
      ADD_FAILURE() << bad << " read";
    } catch (const std::exception& err) {
      EXPECT_EQ(readFailureReason(err), "a field has an unexpected type") << bad;
    }
  }
}

TEST(LocationEntryJson, ReadFailureReasons) {
  EXPECT_EQ(readFailureReason(json::JsonFormatError("x")), "malformed text encoding");
  EXPECT_EQ(readFailureReason(MalformedTextError("x")), "malformed text encoding");
  EXPECT_EQ(readFailureReason(json::JsonRangeError("port", "x")), "a number out of range");
  // std::runtime_error is the base of MalformedTextError, so this also shows that a plain one is
  // not mistaken for it.
  EXPECT_EQ(readFailureReason(std::runtime_error("x")), "unparseable");
}

TEST(Placeholder, PortAndHostRules) {
  struct Case {
    std::string host;
    std::int64_t port;
    bool placeholder;
  };
  // Port 2 is the lowest that makes a real row. The spellings "0:0::0" and "::0" stand for the
  // same address as "::" but are not matched.
  for (const auto& c : std::vector<Case>{{"1.2.3.4", 1, true},
                                         {"1.2.3.4", 0, true},
                                         {"1.2.3.4", -5, true},
                                         {"::", 443, true},
                                         {"0.0.0.0", 443, true},
                                         {"0:0::0", 443, false},
                                         {"::0", 443, false},
                                         {"1.2.3.4", 2, false}}) {
    EXPECT_EQ(isPanelPlaceholder(row("n", c.host, c.port)), c.placeholder) << c.host << ":" << c.port;
  }
}

TEST(Placeholder, NoticeTexts) {
  // Each row is left out for its own reason: a name equal to its host and port, a blank name, and
  // a row that is no placeholder.
  EXPECT_TRUE(panelPlaceholderTexts({row("0.0.0.0:1", "0.0.0.0", 1), row("  ", "::", 443), row("Real", "a", 443)})
                  .empty());
  // Six rows hold five distinct texts, as " one " and "one" are equal once trimmed. The limit of
  // four then leaves out "five".
  const auto five = panelPlaceholderTexts({row(" one ", "::", 1), row("two", "::", 1), row("one", "x", 0),
                                           row("three", "::", 1), row("four", "::", 1), row("five", "::", 1)});
  EXPECT_EQ(five, (std::vector<std::string>{"one", "two", "three", "four"}));

  // 159 letters, a blank, then more: the cut lands after the blank, which is trimmed away.
  const std::string longText = std::string(159, 'a') + " " + std::string(140, 'b');
  EXPECT_EQ(panelPlaceholderTexts({row(longText, "::", 1)}), (std::vector<std::string>{std::string(159, 'a') + "…"}));
  // An emoji straddling units 160/161 is not split: 159 units are kept.
  const std::string emojiText = std::string(159, 'c') + "\xF0\x9F\x98\x80" + std::string(140, 'd');
  const auto cut = panelPlaceholderTexts({row(emojiText, "::", 1)});
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], std::string(159, 'c') + "…");
  // Exactly 160 units is still within the limit, so no ellipsis is added.
  const std::string exact(160, 'e');
  EXPECT_EQ(panelPlaceholderTexts({row(exact, "::", 1)}), (std::vector<std::string>{exact}));
}

TEST(UniqueNames, Cases) {
  struct Case {
    const char* name;
    std::vector<LocationEntry> rows;
    std::vector<std::string> expected;
  };
  // In the placeholder case the first and third rows are notices, so the second row is the first
  // counted "A" and the fourth becomes "A (2)". In the first case "A (2)" belongs to a row of its
  // own, so the generated numbers start at 3.
  const std::vector<Case> cases = {
      {"suffix taken by an original", {row("A"), row("A (2)"), row("A"), row("A")}, {"A", "A (2)", "A (3)", "A (4)"}},
      {"three alike", {row("X"), row("X"), row("X")}, {"X", "X (2)", "X (3)"}},
      {"placeholder keeps its name and is not counted",
       {row("A", "::", 1), row("A"), row("A", "0.0.0.0", 443), row("A")},
       {"A", "A", "A", "A (2)"}},
      {"case-sensitive", {row("a"), row("A")}, {"a", "A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(uniqueLocationNames(c.rows)), c.expected) << c.name;

  std::vector<LocationEntry> distinct{row("A"), row("B")};
  // The address of the buffer is noted before the move, to show below that a list without repeated
  // names comes back in the same storage, not as a copy.
  const auto* before = distinct.data();
  const auto after = uniqueLocationNames(std::move(distinct));
  EXPECT_EQ(after.data(), before);
}

TEST(HostAndExtras, UsableHostAndTextOrExtra) {
  EXPECT_TRUE(isUsableHostText("example.com"));
  // The letters are encoded in bytes above 0x7F, which must not be taken for control characters.
  EXPECT_TRUE(isUsableHostText("пример.рф"));
  EXPECT_TRUE(isUsableHostText(std::string(253, 'a')));
  // The last text is given its length of 3, because a plain literal would end at the NUL and read
  // as just "a".
  for (const std::string& bad : {std::string(), std::string(254, 'a'), std::string("a b"), std::string("a\tb"),
                                std::string("a\x7F"), std::string("a\0b", 3)}) {
    // Escaping keeps a failure message readable when the text holds control characters.
    EXPECT_FALSE(isUsableHostText(bad)) << text::escapeControlChars(bad);
  }
  // The path has blanks to trim, and the mode is a number, so that it can stand for a member that
  // is not text.
  const auto extras = std::optional<OrderedJson>(j(R"({"path":"  /from-extra ","mode":7})"));
  EXPECT_EQ(textOrExtra(OrderedJson(" /p "), extras, "path"), "/p");
  // A blank value gives way to the extras, and their text is trimmed in turn.
  EXPECT_EQ(textOrExtra(OrderedJson("   "), extras, "path"), "/from-extra");
  EXPECT_EQ(textOrExtra(OrderedJson(nullptr), extras, "mode"), "");
  EXPECT_EQ(textOrExtra(OrderedJson(nullptr), std::nullopt, "path"), "");
}

TEST(PanelRules, CanonicalIpRule) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", "10.0.0.1"},
      {" !!10.0.0.1/8 ", "10.0.0.1/8"},
      {"!10.0.0.0/8", "!10.0.0.0/8"},
      {"[::ffff:10.0.0.1]/120", "10.0.0.1/24"},
      {"::FFFF:0A00:0001", "10.0.0.1"},
      {"::ffff:10.0.0.1/95", std::nullopt},
      {"2001:0DB8:0:0:0:0:0:1/64", "2001:db8::1/64"},
      {"[2001:db8::1]", "2001:db8::1"},
      {"[10.0.0.1]", std::nullopt},
      {"10.0.0.1/", "10.0.0.1"},
      {"010.0.0.1", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"10.0.0.1/33", std::nullopt},
      {"::1/129", std::nullopt},
      {"10.0.0.1/1234567", std::nullopt},
      {"10.0.0.1/+8", std::nullopt},
      {"10.0.0", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
      {"!", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalIpRule(c.in), c.out) << c.in;
}

TEST(PanelRules, NormaliseValues) {
  using F = PanelRuleField;
  struct Case {
    F field;
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {F::ip, "ext-ip:foo.dat:x", std::nullopt},
      {F::domain, "ext:foo.dat:x", std::nullopt},
      {F::domain, "ext-domain:x", std::nullopt},
      {F::domain, "ext-site:x", std::nullopt},
      {F::domain, "EXT:foo", "EXT:foo"},
      {F::ip, "geoip:!!", std::nullopt},
      {F::ip, "geoip:!ru", "geoip:!ru"},
      {F::ip, "geoip:", std::nullopt},
      {F::domain, "geosite:", std::nullopt},
      {F::domain, "geosite:@ads", std::nullopt},
      {F::domain, "geosite:ads@", std::nullopt},
      {F::domain, "geosite:a@@b", std::nullopt},
      {F::domain, "geosite:google@cn", "geosite:google@cn"},
      {F::domain, "regexp:^ab+c$", "regexp:^ab+c$"},
      {F::domain, "regexp:(?=a)b", std::nullopt},
      {F::domain, "regexp:" + std::string(300, 'a'), std::nullopt},
      {F::domain, "dotless:intra_net-1", "dotless:intra_net-1"},
      {F::domain, "dotless:a.b", std::nullopt},
      {F::domain, "full:example.com", "full:example.com"},
      {F::domain, "10.0.0.1", "10.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizePanelRuleValue(c.field, c.in), c.out) << c.in;
}

TEST(PanelRules, ReadPanelRule) {
  EXPECT_EQ(readPanelRule(j(R"({"field":"ip","values":["!!1.2.3.4","ext-ip:x","geoip:!", 5, ""],"action":"block"})")),
            (PanelRule{PanelRuleField::ip, {"1.2.3.4"}, RuleAction::block}));
  // Each input breaks one rule: no value left, a field in capitals, an unknown action, values that
  // are not a list, and a rule that is not an object.
  for (const char* bad : {R"({"field":"ip","values":["ext-ip:x"],"action":"vpn"})",
                          R"({"field":"IP","values":["1.2.3.4"],"action":"vpn"})",
                          R"({"field":"ip","values":["1.2.3.4"],"action":"proxy"})",
                          R"({"field":"ip","values":"1.2.3.4","action":"vpn"})", R"(["ip"])"}) {
    EXPECT_EQ(readPanelRule(j(bad)), std::nullopt) << bad;
  }
  const PanelRule rule{PanelRuleField::domain, {"a.com", "b.com"}, RuleAction::vpn};
  // A rule as toJson writes it must be readable again.
  EXPECT_EQ(readPanelRule(rule.toJson()), rule);
  EXPECT_EQ(rule.toString(), "PanelRule(field: domain, values: [a.com, b.com], action: vpn)");
}

TEST(Normalisers, XhttpExtra) {
  EXPECT_EQ(normalizeXhttpExtra(j(R"({"a":1})")), j(R"({"a":1})"));
  EXPECT_EQ(normalizeXhttpExtra(OrderedJson(R"(  {"a":1} )")), j(R"({"a":1})"));
  EXPECT_EQ(normalizeXhttpExtra(j("{}")), std::nullopt);
  // Valid JSON text is not enough; it has to hold an object.
  EXPECT_EQ(normalizeXhttpExtra(OrderedJson("[1]")), std::nullopt);
  EXPECT_EQ(normalizeXhttpExtra(OrderedJson("{bad")), std::nullopt);
  EXPECT_EQ(normalizeXhttpExtra(OrderedJson(5)), std::nullopt);
  // {"k":"…"} is 8 characters around the value.
  OrderedJson atLimit = OrderedJson::object();
  // 8184 letters and the 8 characters around them make exactly 8192, which is still kept; one
  // letter more is refused.
  atLimit["k"] = std::string(8192 - 8, 'x');
  EXPECT_TRUE(normalizeXhttpExtra(atLimit).has_value());
  atLimit["k"] = std::string(8193 - 8, 'x');
  EXPECT_EQ(normalizeXhttpExtra(atLimit), std::nullopt);
}

TEST(Normalisers, Finalmask) {
  // Written in mixed case so that the result shows the settings returned by the check, not the
  // ones passed in.
  const std::string good = R"({"type":"fragment","settings":{"packets":"TLSHello","length":"10-20"}})";
  // The numbers in the issues are positions in the incoming list, counted from 0. The last item
  // gets past the type test despite its capital letter and is dropped for its settings.
  auto r = sanitizeFinalmask(j(R"({"tcp":[)" + good + R"(, 5, {"type":"noise"}, {"settings":{}},
      {"type":"Fragment","settings":{"packets":"0-3","length":"1"}}]})"));
  ASSERT_EQ(r.masks.size(), 1u);
  EXPECT_EQ(r.masks[0]["type"], "fragment");
  EXPECT_EQ(r.masks[0]["settings"]["packets"], "tlshello");
  EXPECT_EQ(r.issues, (std::vector<std::string>{"finalmask.tcp[1] dropped: not an object",
                                                "finalmask.tcp[2] dropped: type \"noise\" is not supported",
                                                "finalmask.tcp[3] dropped: type missing is not supported",
                                                "finalmask.tcp[4] dropped: packets range starts at 0"}));

  // Ten good masks are passed as text. Eight are kept, the ninth, at index 8, raises the issue,
  // and the tenth gets no line of its own.
  std::string ten = R"({"tcp":[)";
  for (int i = 0; i < 10; ++i) ten += (i ? "," : "") + good;
  ten += "]}";
  r = sanitizeFinalmask(OrderedJson(ten));
  EXPECT_EQ(r.masks.size(), 8u);
  EXPECT_EQ(r.issues, (std::vector<std::string>{"finalmask.tcp[8] and later dropped: over 8 masks"}));

  struct Case {
    OrderedJson in;
    std::vector<std::string> issues;
  };
  // Text is trimmed before it is measured: 4097 blanks and an "x" shrink to one character and fail
  // as JSON, while 4097 letters are over the limit. Blank text, a null or missing "tcp" and a list
  // in place of the object give no masks and no issue.
  for (const auto& c : std::vector<Case>{{OrderedJson(std::string(4097, ' ') + "x"), {"finalmask dropped: not JSON"}},
                                         {OrderedJson(std::string(4097, 'x')), {"finalmask dropped: over 4096 chars"}},
                                         {OrderedJson("{nope"), {"finalmask dropped: not JSON"}},
                                         {OrderedJson("  "), {}},
                                         {j(R"({"tcp":null})"), {}},
                                         {j(R"({"udp":[]})"), {}},
                                         {j(R"([1])"), {}},
                                         {j(R"({"tcp":{}})"), {"finalmask.tcp dropped: not a list"}}}) {
    r = sanitizeFinalmask(c.in);
    EXPECT_EQ(r.issues, c.issues) << c.in.dump().substr(0, 30);
    EXPECT_TRUE(r.masks.empty());
  }
}

TEST(Document, EncodeAndDecode) {
  // The two rows named "A" are there to show that names are unique once the document has been read
  // back.
  const std::vector<LocationEntry> entries{fullEntry(), row("A"), row("A")};
  const auto text = encodeLocationListDocument(entries, 1767225600123);
  // The first 51 characters fix the order of the leading keys and end inside "servers".
  EXPECT_EQ(text.substr(0, 51), R"({"schemaVersion":2,"fetchedAt":1767225600123,"serve)");
  // The first entry's name holds a blank itself, so compact output shows in the absence of a blank
  // after a key's colon.
  EXPECT_EQ(text.find(' ', 60) == std::string::npos || text.find("\": ") == std::string::npos, true);
  const auto pulled = decodeLocationListDocument(OrderedJson::parse(text));
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->entries[0], fullEntry());
  EXPECT_EQ(names(pulled->entries), (std::vector<std::string>{"Амстердам 1", "A", "A (2)"}));
  EXPECT_EQ(pulled->fetchedAt.time_since_epoch().count(), 1767225600123);
  EXPECT_TRUE(pulled->fromCache);
  // Fields that do not come from this document keep their empty values.
  EXPECT_FALSE(pulled->hwidNotSupported);
  EXPECT_EQ(pulled->userinfo, std::nullopt);
  EXPECT_EQ(pulled->title, std::nullopt);

  // A schemaVersion of the wrong type does no harm, a missing fetchedAt reads as 0, and a server
  // that is not an object is skipped.
  const auto other = decodeLocationListDocument(j(R"({"schemaVersion":"x","servers":[5,{"name":"B"}]})"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->fetchedAt.time_since_epoch().count(), 0);
  EXPECT_EQ(names(other->entries), std::vector<std::string>{"B"});

  // An empty or null server list, or a document that is no object, gives no result, whereas the
  // wrong types below throw.
  EXPECT_EQ(decodeLocationListDocument(j(R"({"servers":[]})")), std::nullopt);
  EXPECT_EQ(decodeLocationListDocument(j(R"({"servers":null})")), std::nullopt);
  EXPECT_EQ(decodeLocationListDocument(j(R"([1])")), std::nullopt);
  EXPECT_THROW((void)decodeLocationListDocument(j(R"({"servers":{}})")), json::JsonTypeError);
  EXPECT_THROW((void)decodeLocationListDocument(j(R"({"fetchedAt":"1","servers":[{}]})")), json::JsonTypeError);
  // A badly typed field inside one row fails the whole document; the row is not skipped.
  EXPECT_THROW((void)decodeLocationListDocument(j(R"({"servers":[{"port":"1"}]})")), json::JsonTypeError);
  // One past 8640000000000000 is out of range, while the same figure below zero, checked last, is
  // still read.
  EXPECT_THROW((void)decodeLocationListDocument(j(R"({"fetchedAt":8640000000000001,"servers":[{}]})")),
               json::JsonRangeError);
  EXPECT_TRUE(decodeLocationListDocument(j(R"({"fetchedAt":-8640000000000000,"servers":[{}]})")));
}

}  // namespace
}  // namespace qv
