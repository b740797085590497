/*
 * Tests the body reader from whole fixture files down to single links, then the warnings and the
 * thread choice around it. Fixture bodies are parsed and compared entry by entry with expected
 * JSON files, while smaller cases give their input and result in place. The log tests share one
 * app log, so they reset it before each step whose lines they compare. The last test checks that a
 * body over the size limit is parsed away from the calling thread with the same result.
 */
#include "locations/location_work.h"
#include "qv_build_paths.h"
#include "locations/subscription_body.h"
#include "locations/xray_json_body.h"

#include "shell/log/app_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qv {
namespace {

// Opened in binary mode so that line ends reach the parser unchanged. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value; a missing file then gives an
// empty text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/src/locations/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Expected files list each entry by its non-default fields; fromJson fills in the rest, so the
// comparison below still covers all 25 fields.
SubscriptionParseResult expected(const std::string& name) {
  const auto doc = OrderedJson::parse(fixture(name));
  SubscriptionParseResult out;
  for (const auto& issue : doc["issues"]) out.issues.push_back(issue.get<std::string>());
  for (const auto& entry : doc["entries"]) out.entries.push_back(LocationEntry::fromJson(entry));
  return out;
}

void expectSameResult(const SubscriptionParseResult& actual, const SubscriptionParseResult& wanted,
                      const std::string& label) {
  EXPECT_EQ(actual.issues, wanted.issues) << label;
  // Stops before the loop indexes past the shorter list. It ends only this helper, so the calling
  // test goes on to its next fixture.
  ASSERT_EQ(actual.entries.size(), wanted.entries.size()) << label;
  for (std::size_t i = 0; i < wanted.entries.size(); ++i) {
    EXPECT_EQ(actual.entries[i], wanted.entries[i])
        << label << " entry " << i << "\n got:  " << actual.entries[i].toString()
        << "\n want: " << wanted.entries[i].toString();
  }
}

std::vector<std::string> names(const std::vector<LocationEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::vector<std::string> logMessages() {
  std::vector<std::string> out;
  // The level is joined to the message so that one comparison covers both.
  for (const auto& line : appLogLinesSnapshot()) out.push_back(line.level + " " + line.message);
  return out;
}

TEST(SubscriptionBody, FixtureBodiesGiveTheirExactRows) {
  // The first three bodies share one expected file: plain, base64 and URL-safe forms have to give
  // equal results.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"links_plain.txt", "links.expected.json"},
      {"links_base64.txt", "links.expected.json"},
      {"links_urlsafe.txt", "links.expected.json"},
      {"links_mixed.txt", "links_mixed.expected.json"},
      {"xray_array.json", "xray_array.expected.json"},
      {"xray_single.json", "xray_single.expected.json"},
      {"hysteria2.json", "hysteria2.expected.json"},
  };
  for (const auto& [body, want] : cases) expectSameResult(parseSubscriptionBody(fixture(body)), expected(want), body);
}

TEST(SubscriptionBody, DuplicateNamesBecomeUniqueOnlyAfterTheParse) {
  const auto parsed = parseSubscriptionBody(fixture("links_mixed.txt"));
  // The parser keeps equal names; the numbering is added by uniqueLocationNames, which leaves the
  // first of them as it is and starts with "(2)".
  EXPECT_EQ(names(uniqueLocationNames(parsed.entries)),
            (std::vector<std::string>{"Dup", "Dup (2)", "Dup (3)", "j.example.com:8080"}));
  const auto configs = parseSubscriptionBody(fixture("xray_array.json"));
  EXPECT_EQ(names(uniqueLocationNames(configs.entries)),
            (std::vector<std::string>{"Netherlands", "Netherlands (2)", "DE-1", "fr.example.com:2053"}));
}

TEST(SubscriptionBody, JsonWithoutRowsFallsThroughKeepingItsIssuesFirst) {
  // The protocol is a number, so the JSON gives an issue and no entry. The link reader then sees
  // one line that is no link and adds nothing.
  const auto r = parseSubscriptionBody(R"({"outbounds":[{"protocol":5}]} )");
  EXPECT_EQ(r.issues, (std::vector<std::string>{"xray-json config 1 outbound 1 dropped: mistyped field(s) protocol"}));
  EXPECT_TRUE(r.entries.empty());
  for (const std::string body : {"", "   \n ", "{", "[1,2,3]", "null", "<html>nope</html>", "\xFF\xFE\x00garbage"}) {
    const auto none = parseSubscriptionBody(body);
    EXPECT_TRUE(none.entries.empty());
    EXPECT_TRUE(none.issues.empty());
  }
}

TEST(Base64Body, Decoding) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The backslash in the expected "<<?\?>>" keeps the compiler from reading a trigraph where those
  // are enabled. "/w" decodes to the single byte FF, which is no UTF-8 and becomes the replacement
  // character. "abcde" and "ab=c" use allowed characters only and fail in the decoder itself.
  const std::vector<Case> cases = {
      {"dmxlc3M6Ly8=", "vless://"},
      {"dmxlc3M6Ly8", "vless://"},
      {" dmxl\nc3M6\r\nLy8 ", "vless://"},
      {"PDw_Pz4-", "<<?\?>>"},
      {"PDw/Pz4+", "<<?\?>>"},
      {"/w", "\xEF\xBF\xBD"},
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {"dmxl*c3M6", std::nullopt},
      {"abcde", std::nullopt},
      {"ab=c", std::nullopt},
      {"vless://x@y:1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64Body(c.in), c.out) << c.in;
}

TEST(BodyLines, DecodingAndLineEnds) {
  EXPECT_TRUE(bodyLines("  \r\n ").empty());
  // The CRLF pair ends one line, while the two LFs leave an empty line between them.
  EXPECT_EQ(bodyLines("a\nb\r\nc\rd\n\ne"), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  // Valid base64 whose text holds no link is read as it stands.
  EXPECT_EQ(bodyLines("aGVsbG8="), (std::vector<std::string>{"aGVsbG8="}));
  EXPECT_EQ(bodyLines("dmxlc3M6Ly8KeA"), (std::vector<std::string>{"vless://", "x"}));
}

TEST(VlessRows, RowsTurnedDownOrRead) {
  struct Case {
    const char* row;
    bool read;
  };
  // Each refused row breaks one rule: the port missing, empty, out of range or not a number, the
  // user id or host missing, a bracket left open, a bad IPv6 address, no "//", or another scheme.
  for (const auto& c : std::vector<Case>{{"vless://u@h.example:443", true},
                                         {"vless://u@h.example", false},
                                         {"vless://u@h.example:", false},
                                         {"vless://u@h.example:0", false},
                                         {"vless://u@h.example:65536", false},
                                         {"vless://u@h.example:44x3", false},
                                         {"vless://@h.example:443", false},
                                         {"vless://h.example:443", false},
                                         {"vless://u@:443", false},
                                         {"vless://u@[::1:443", false},
                                         {"vless://u@[zz::1]:443", false},
                                         {"vless://u@[::1]:443", true},
                                         {"vless:u@h.example:443", false},
                                         {"trojan://u@h.example:443", false}}) {
    EXPECT_EQ(parseVlessUri(c.row, [](std::string) {}).has_value(), c.read) << c.row;
  }
  // Bad encoding throws instead of returning nothing. "%D0" is half a character and "%G1" has no
  // hex digit; the second stands in a parameter nobody reads and still counts.
  EXPECT_THROW((void)parseVlessUri("vless://u@h.example:443#%D0", [](std::string) {}), MalformedTextError);
  EXPECT_THROW((void)parseVlessUri("vless://u@h.example:443?x=%G1", [](std::string) {}), MalformedTextError);
  // The "+" survives in a name, whereas in a query it would become a blank.
  const auto named = parseVlessUri("vless://u@h.example:443#%D0%9F%D1%80%D0%B8+%D0%B2%D0%B5%D1%82", [](std::string) {});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "При+вет");
}

TEST(VlessRows, ParametersAndFallbacks) {
  const auto row = [](const std::string& query) {
    auto e = parseVlessUri("vless://u@Host.Example:8443?" + query, [](std::string) {});
    EXPECT_TRUE(e) << query;
    // An empty entry stands in for a failed parse, so the remaining checks fail one by one instead
    // of reading an empty optional.
    return e.value_or(LocationEntry{});
  };
  EXPECT_EQ(row("type=grpc&serviceName=svc&path=p").path, "svc");
  EXPECT_EQ(row("type=grpc&serviceName=%20&path=%20p%20").path, "p");
  // The extra value decodes to a JSON object with the path "/e". It fills in for a missing path
  // with xhttp, is ignored with ws, and gives way to a path in the query.
  EXPECT_EQ(row("type=xhttp&extra=%7B%22path%22%3A%22%2Fe%22%7D").path, "/e");
  EXPECT_EQ(row("type=ws&extra=%7B%22path%22%3A%22%2Fe%22%7D").path, "");
  EXPECT_EQ(row("type=ws&extra=%7B%22path%22%3A%22%2Fe%22%7D").xhttpExtra, std::nullopt);
  EXPECT_EQ(row("type=xhttp&path=%2Fp&extra=%7B%22path%22%3A%22%2Fe%22%7D").path, "/p");
  // The host is written with capitals above and stored in lower case, which shows in every value
  // derived from it.
  EXPECT_EQ(row("").sni, "host.example");
  EXPECT_EQ(row("").fingerprint, "chrome");
  EXPECT_EQ(row("").transport, "tcp");
  EXPECT_EQ(row("").security, "none");
  EXPECT_EQ(row("").name, "host.example:8443");
  EXPECT_EQ(row("serverName=b&sni=%20").sni, "b");
  EXPECT_EQ(row("security=Reality&type=HTTPUpgrade").security, "reality");
  EXPECT_EQ(row("security=Reality&type=HTTPUpgrade").transport, "httpupgrade");
  // The plus signs decode to blanks and are then trimmed, leaving "x".
  EXPECT_EQ(row("flow=+x+&pbk=+k&sid=s+&spx=%2F").flow, "x");
  EXPECT_EQ(row("alpn=,,h2,,").alpn, std::vector<std::string>{"h2"});
  EXPECT_EQ(row("sni=a&sni=b").sni, "b");

  std::vector<std::string> issues;
  // The value decodes to "{bad"; the row is still read, only its masks are lost.
  const auto masked = parseVlessUri("vless://u@h.example:443?fm=%7Bbad", [&](std::string i) { issues.push_back(i); });
  ASSERT_TRUE(masked);
  EXPECT_EQ(issues, std::vector<std::string>{"finalmask dropped: not JSON"});
}

TEST(VlessRows, RowNumbersCountOnlyVlessLines) {
  // The "ss" line and the upper-case "VLESS" line get no number, since the prefix test is
  // case-sensitive. The links with the ids a, c and d are therefore rows 1, 2 and 3.
  const auto r = parseVlessRows("ss://x\n  vless://a@h:1#%FF\nVLESS://b@h:443\nvless://c@h:443?fm=%5B%5D\nvless://d@h:2#%C3");
  // Port 1 is a notice row, not a parse failure: row 1 fails only on its name. Row 2's finalmask
  // is JSON without "tcp" and leaves no issue.
  EXPECT_EQ(r.issues, (std::vector<std::string>{"vless row 1 dropped: malformed text encoding",
                                                "vless row 3 dropped: malformed text encoding"}));
  EXPECT_EQ(names(r.entries), std::vector<std::string>{"h:443"});
}

TEST(ParseLog, IssueLinesAreCappedAndCounted) {
  resetAppLogForTests();
  std::string body;
  // "%E0" alone is the start of a longer character, so each of these 25 rows is dropped with one
  // issue; the good row after them shows that reading goes on.
  for (int i = 0; i < 25; ++i) body += "vless://u@h:443#%E0\n";
  body += "vless://u@h:443#ok\n";
  const auto r = parseSubscriptionBody(body);
  ASSERT_EQ(r.issues.size(), 25u);
  EXPECT_EQ(r.entries.size(), 1u);
  logParseIssues(42, "/json", r.issues);
  const auto lines = logMessages();
  // Twenty issues and the line counting the other five.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines.front(), "warning [vpn] sub 42 (/json): vless row 1 dropped: malformed text encoding");
  EXPECT_EQ(lines[19], "warning [vpn] sub 42 (/json): vless row 20 dropped: malformed text encoding");
  EXPECT_EQ(lines.back(), "warning [vpn] sub 42 (/json): 5 more malformed entries not listed");

  resetAppLogForTests();
  logParseIssues(42, "bare-url", {});
  EXPECT_TRUE(logMessages().empty());
}

TEST(ParseLog, RowCapAndPlaceholderWarning) {
  resetAppLogForTests();
  std::string body;
  // Every host has its own number, so the last entry kept, h499, proves that the first 500 stayed
  // and not some others.
  for (int i = 0; i < 600; ++i) body += fmt::format("vless://u@h{}.example:443\n", i);
  auto entries = capPulledEntries(-3, "bare-url", parseSubscriptionBody(body).entries);
  EXPECT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.back().host, "h499.example");
  EXPECT_EQ(logMessages(), std::vector<std::string>{
                               "warning [vpn] sub -3 (bare-url): the panel listed 600 locations — keeping the first 500"});
  // Copied out now, because the list is moved away below and this entry is needed again for the
  // mixed case.
  const auto dialable = entries.front();
  resetAppLogForTests();
  // Exactly 500 is within the cap, so nothing is cut or logged.
  EXPECT_EQ(capPulledEntries(-3, "bare-url", std::move(entries)).size(), 500u);
  EXPECT_TRUE(logMessages().empty());

  const auto notices = parseSubscriptionBody(
                           "vless://u@0.0.0.0:1#Subscription%20expired\nvless://u@0.0.0.0:1#Renew%20at%20panel\n"
                           "vless://u@0.0.0.0:1#Three\nvless://u@0.0.0.0:1#Four\nvless://u@0.0.0.0:1#Five\n"
                           "vless://u@0.0.0.0:1")
                           .entries;
  // The warning below counts all six rows but quotes only four texts; the last row has no name of
  // its own.
  ASSERT_EQ(notices.size(), 6u);
  warnIfOnlyPanelPlaceholders(9, notices, true);
  EXPECT_EQ(logMessages(), std::vector<std::string>{
                               "warning [vpn] sub 9: no dialable locations — all 6 rows are panel placeholders. Panel "
                               "says: Subscription expired | Renew at panel | Three | Four [x-hwid-not-supported: the "
                               "panel got no usable HWID from us]"});
  resetAppLogForTests();
  // A lone row without a name leaves no text to quote, so the fallback wording appears.
  warnIfOnlyPanelPlaceholders(9, {notices.back()}, false);
  EXPECT_EQ(logMessages(), std::vector<std::string>{"warning [vpn] sub 9: no dialable locations — all 1 rows are "
                                                    "panel placeholders. Panel says: (no text on the rows)"});
  resetAppLogForTests();
  auto mixed = notices;
  // One entry that can be dialled is enough to keep the warning away.
  mixed.push_back(dialable);
  warnIfOnlyPanelPlaceholders(9, mixed, false);
  warnIfOnlyPanelPlaceholders(9, {}, false);
  EXPECT_TRUE(logMessages().empty());
}

TEST(OffThread, LargeBodiesParseOnAWorkerWithTheSameResult) {
  std::string body;
  while (text::utf16Length(body) <= kInlineWorkLimit) body += "vless://u@h.example:443#Same\n";
  auto small = parseSubscriptionBodyAsync("vless://u@h.example:443#Same\n");
  // At or below the limit the work is done within the call, so the result is there before the loop
  // has run.
  EXPECT_TRUE(small.isReady());
  EXPECT_EQ(async::runUntil(small).entries.size(), 1u);

  auto large = parseSubscriptionBodyAsync(body);
  // Has to be asked before runUntil, which would finish the work; not being ready shows that it
  // was handed to a worker.
  EXPECT_FALSE(large.isReady());
  const auto parsed = async::runUntil(large);
  EXPECT_EQ(parsed, parseSubscriptionBody(body));
  EXPECT_GT(parsed.entries.size(), 2000u);

  // One past the limit goes to a worker, and its exception has to cross back to whoever waits for
  // the result.
  auto failing = runInlineOrInWorker(kInlineWorkLimit + 1, []() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW((void)async::runUntil(failing), std::runtime_error);
  // Inline, the exception is also kept in the result and does not leave the call itself, so
  // callers handle both ways alike.
  auto failingInline = runInlineOrInWorker(1, []() -> int { throw std::runtime_error("boom"); });
  EXPECT_TRUE(failingInline.isReady());
  EXPECT_THROW((void)async::runUntil(failingInline), std::runtime_error);
}

}  // namespace
}  // namespace qv
