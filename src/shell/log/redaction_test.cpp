/*
 * Pins the exact output of text masking at the three levels, of home path and user name
 * replacement, and of host tagging. A table of inputs runs through applyRedaction once per level,
 * so a changed rule shows up as a difference between whole strings. The path tests give
 * UserPathMatcher a made-up environment, so the result does not depend on who runs them. Host tags
 * depend on a random key, so those tests ask the redactor itself for the expected tag.
 */
#include "shell/log/redaction.h"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

// One input with its expected text per level. The name becomes part of the gtest name, so it must
// be unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  std::string input;
  std::string atRest;
  std::string exportText;
  std::string crash;
};

class RedactionTable : public testing::TestWithParam<Case> {};

TEST_P(RedactionTable, MasksAtEachLevel) {
  const auto& c = GetParam();
  EXPECT_EQ(applyRedaction(c.input, RedactionLevel::atRest), c.atRest);
  EXPECT_EQ(applyRedaction(c.input, RedactionLevel::export_), c.exportText);
  EXPECT_EQ(applyRedaction(c.input, RedactionLevel::crash), c.crash);
}

// Near misses mark the edges of the rules: pass=pw is masked, but bypass=on and the count in
// "pass: 3 of 4" stay, api_key: 1.5ms stays as a duration, and an eight-group IPv6 address is not
// taken for a MAC. A masked "publicKey: k1" comes out with "=" and no blank. The base64 run is
// masked at export alone, the sub link at crash alone.
INSTANTIATE_TEST_SUITE_P(
    Rules, RedactionTable,
    testing::Values(
        Case{"plain", "connected in 120 ms", "connected in 120 ms", "connected in 120 ms", "connected in 120 ms"},
        Case{"userFolder", "read /home/alice/.config/x.json", "read /home/alice/.config/x.json",
             "read /home/<user>/.config/x.json", "read /home/[REDACTED]/.config/x.json"},
        Case{"shareLink", "import vless://uuid@host:443?pbk=abc#name done",
             "import [REDACTED-PROXY-URI] done", "import <proxy-uri redacted> done", "import [REDACTED] done"},
        Case{"serviceHostPath", "GET https://api.quorvane.com/v1/devices/77 ok",
             "GET https://api.quorvane.com/[REDACTED] ok", "GET https://api.quorvane.com/<redacted> ok",
             "GET https://api.quorvane.com/[REDACTED] ok"},
        Case{"secretLink", "fetch https://cdn.example.org/sub/abc failed",
             "fetch https://cdn.example.org/sub/abc failed", "fetch https://cdn.example.org/sub/abc failed",
             "fetch [REDACTED] failed"},
        Case{"linkUserInfo", "proxy http://bob:pw@10.1.1.1:3128/", "proxy http://[REDACTED]@10.1.1.1:3128/",
             "proxy http://<redacted>@10.1.1.1:3128/", "proxy http://[REDACTED]@10.1.1.1:3128/"},
        Case{"jwt", "got eyJhbGciOiJI.eyJzdWIiOiIx.c2lnbmF0dXJl", "got [REDACTED-JWT]", "got <redacted>",
             "got [REDACTED]"},
        Case{"authorizationBearer", "Authorization: Bearer abc.def", "Authorization: [REDACTED]",
             "Authorization: <redacted>", "Authorization: [REDACTED]"},
        Case{"bearer", "sent bearer abcdef", "sent Bearer [REDACTED]", "sent Bearer <redacted>", "sent [REDACTED]"},
        Case{"cookie", "Set-Cookie: sid=1; path=/", "Set-Cookie: [REDACTED]", "Set-Cookie: <redacted>",
             "Set-Cookie: [REDACTED]"},
        Case{"jsonSecrets", R"({"password":"p\"w","shortIds":["a1","b2"],"port":443})",
             R"({"password":"[REDACTED]","shortIds":"[REDACTED]","port":443})",
             R"({"password":"<redacted>","shortIds":"<redacted>","port":443})",
             R"({"password":"[REDACTED]","shortIds":"[REDACTED]","port":443})"},
        Case{"locationJsonCamelCase", R"({"obfsPassword":"h2","publicKey":"k1","shortId":"ab"})",
             R"({"obfsPassword":"[REDACTED]","publicKey":"[REDACTED]","shortId":"[REDACTED]"})",
             R"({"obfsPassword":"<redacted>","publicKey":"<redacted>","shortId":"<redacted>"})",
             R"({"obfsPassword":"[REDACTED]","publicKey":"[REDACTED]","shortId":"[REDACTED]"})"},
        Case{"keyValueCamelCase", "obfsPassword=h2 publicKey: k1 shortId=ab pass=pw bypass=on",
             "obfsPassword=[REDACTED] publicKey=[REDACTED] shortId=[REDACTED] pass=[REDACTED] bypass=on",
             "obfsPassword=<redacted> publicKey=<redacted> shortId=<redacted> pass=<redacted> bypass=on",
             "obfsPassword=[REDACTED] publicKey=[REDACTED] shortId=[REDACTED] pass=[REDACTED] bypass=on"},
        Case{"passAsACount", "config pass: 3 of 4 handed over", "config pass: 3 of 4 handed over",
             "config pass: 3 of 4 handed over", "config pass: 3 of 4 handed over"},
        Case{"passJoinedToAKey", "proxy_pass: pw pass_word=x pass =y",
             "proxy_pass=[REDACTED] pass_word=[REDACTED] pass=[REDACTED]",
             "proxy_pass=<redacted> pass_word=<redacted> pass=<redacted>",
             "proxy_pass=[REDACTED] pass_word=[REDACTED] pass=[REDACTED]"},
        Case{"keyValueKeepsDuration", "password=hunter2 timeout=5s api_key: 1.5ms",
             "password=[REDACTED] timeout=5s api_key: 1.5ms", "password=<redacted> timeout=5s api_key: 1.5ms",
             "password=[REDACTED] timeout=5s api_key: 1.5ms"},
        Case{"configPassCount", "config pass: 2 of 3 answered; pass: pw1 Config pass=pw2",
             "config pass: 2 of 3 answered; pass=[REDACTED] Config pass=[REDACTED]",
             "config pass: 2 of 3 answered; pass=<redacted> Config pass=<redacted>",
             "config pass: 2 of 3 answered; pass=[REDACTED] Config pass=[REDACTED]"},
        Case{"uuid", "id 123e4567-e89b-12d3-a456-426614174000 ok", "id [REDACTED-UUID] ok", "id <uuid> ok",
             "id [REDACTED] ok"},
        Case{"mac", "iface 00:1a:2b:3c:4d:5e up, v6 fe80:0:0:0:1:2:3:4", "iface [REDACTED-MAC] up, v6 fe80:0:0:0:1:2:3:4",
             "iface <mac> up, v6 fe80:0:0:0:1:2:3:4", "iface [REDACTED] up, v6 fe80:0:0:0:1:2:3:4"},
        Case{"email", "mail to a.b@example.com", "mail to [REDACTED-EMAIL]", "mail to <email>", "mail to [REDACTED]"},
        Case{"base64AtExportOnly", "blob QUJDREVGR0hJSktMTU5PUFFSU1RVVldY done",
             "blob QUJDREVGR0hJSktMTU5PUFFSU1RVVldY done", "blob <redacted> done",
             "blob QUJDREVGR0hJSktMTU5PUFFSU1RVVldY done"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A text masked at rest may be masked again at export, and the second pass must leave the first
// one's marks alone: password=[REDACTED] must not become password=<redacted>.
TEST(Redaction, MaskedTextIsStableAcrossLevels) {
  const auto stored = applyRedaction("user a@b.org password=x", RedactionLevel::atRest);
  EXPECT_EQ(stored, "user [REDACTED-EMAIL] password=[REDACTED]");
  EXPECT_EQ(applyRedaction(stored, RedactionLevel::export_), stored);
}

TEST(Redaction, HostileInputNeverFails) {
  // Long runs of one character can drive a backtracking pattern to its limits. The check asks only
  // that nothing is thrown, not what comes out.
  std::string big(200000, 'a');
  big += "=";
  big.append(100000, '"');
  big.push_back('\0');
  EXPECT_NO_THROW(applyRedaction(big, RedactionLevel::export_));
  // The explicit length keeps both NULs in the input; from the bare literal the string would end
  // after "a".
  EXPECT_EQ(stripNulChars(std::string("a\0b\0", 4)), "ab");
  EXPECT_EQ(toString(RedactionLevel::export_), "RedactionLevel.export");
}

files::EnvLookup envOf(std::map<std::string, std::string> vars) {
  // The lambda holds its own copy of the map, so the lookup outlives the argument. An absent name
  // gives nullopt, not an empty string.
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UserPaths, HomeAndNames) {
  // The trailing slash of HOME must not change the result: the path still becomes ~/x.log. alice2
  // stays because it merely begins with the name.
  const UserPathMatcher alice(envOf({{"HOME", "/home/alice/"}, {"USER", "alice"}}));
  EXPECT_EQ(alice.apply("open /home/alice/x.log by alice, not alice2"), "open ~/x.log by <user>, not alice2");
  // With USER absent the name comes from LOGNAME. As root is also an ordinary word, it is replaced
  // after user= and in the brackets after uid=0, while "root owns it" stays.
  const UserPathMatcher root(envOf({{"HOME", "/root"}, {"LOGNAME", "root"}}));
  EXPECT_EQ(root.apply("root owns it; user=root uid=0(root)"), "root owns it; user=<user> uid=0(<user>)");
  // With no home and no name known, even a path that looks like a home folder passes unchanged.
  const UserPathMatcher none(envOf({}));
  EXPECT_EQ(none.apply("/home/x"), "/home/x");
}

TEST(HostRedactor, TagsStableWithinAndDifferentAcrossReports) {
  HostRedactor one;
  const auto a = one.redactHosts("tcp:example.com:443 and udp:[::1]:53 and tcp:192.168.1.4:80");
  // Asking in another case shows that case does not affect the tag. It has to be the same
  // redactor, since the key belongs to the object.
  const auto tag = one.tag("EXAMPLE.com");
  EXPECT_EQ(a, "tcp:" + tag + ":443 and udp:[::1]:53 and tcp:192.168.1.4:80");
  // The closing full stop stays outside the tag, so the host gets the same tag as without it.
  EXPECT_EQ(one.redactHosts("sniffed domain: example.com."), "sniffed domain: " + tag + ".");
  EXPECT_EQ(tag.size(), std::string("<host#01234567>").size());
  HostRedactor two;
  // Eight hex digits leave two random keys roughly one chance in 4.3 billion of giving the same
  // tag, so the inequality holds in practice.
  EXPECT_NE(two.tag("example.com"), tag);
  // The same destination was tagged above; here the words before it keep it from being replaced,
  // so context decides, not the host alone.
  EXPECT_EQ(one.redactHosts("from x via tcp:example.com:443"), "from x via tcp:example.com:443");
  HostRedactor pass(true);
  EXPECT_EQ(pass.redactHosts("tcp:example.com:443"), "tcp:example.com:443");
}

TEST(HostRedactor, OtherPasses) {
  HostRedactor r;
  const auto t = r.tag("8.8.8.8");
  EXPECT_EQ(r.redactHosts("remote endpoint 8.8.8.8:53"), "remote endpoint " + t + ":53");
  EXPECT_EQ(r.redactHosts("got answer: a.com -> [8.8.8.8, 10.0.0.1 x]"),
            "got answer: " + r.tag("a.com") + " -> [" + t + " 10.0.0.1 x]");
  // A host in brackets keeps its port beside the tag, while a URL is hidden whole.
  EXPECT_EQ(r.redactHosts("Host [8.8.8.8:80] with URL [http://x/y]"),
            "Host [" + t + ":80] with URL [<url hidden>]");
  EXPECT_EQ(r.redactHosts("stats\n  -> 8.8.8.8:443: 12 packets"), "stats\n  -> " + t + ":443: 12 packets");
}

TEST(HostRedactor, LocalAndPrivate) {
  for (auto h : {"localhost", "10.2.3.4", "127.0.0.1", "100.64.1.1", "172.20.0.1", "198.19.0.1", "[::1]", "fe80::1",
                 "fd00::2", "ff02::1", "239.1.1.1"})
    EXPECT_TRUE(isLocalOrPrivateHost(h)) << h;
  for (auto h : {"8.8.8.8", "172.32.0.1", "2001:db8::1", "example.com"}) EXPECT_FALSE(isLocalOrPrivateHost(h)) << h;
}

}  // namespace
}  // namespace qv
