/*
 * Tests the regex wrapper through its public calls, from searching, groups and anchored matching
 * to replacement, splitting, escaping and use from several threads. Most checks compile a pattern
 * and compare its result for a fixed subject. The failure checks expect RegexError for a bad
 * pattern or replacement template, and MatchLimitError when backtracking exhausts its budget.
 */
#include "platform/regex/regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::regex {
namespace {

// The whole vector is compared, so an extra, missing or reordered match fails the row, and an
// empty list demands no match at all.
struct SearchCase {
  const char* name;
  const char* pattern;
  Options options;
  std::string subject;
  std::vector<std::string> expected;  // every match of findAll, in order
};

// The x* row expects empty matches at bytes 0, 1 and 3: Ж takes two bytes in UTF-8, and a one-byte
// step would land inside it. The malformed subject is split into two literals because the hex
// escape would otherwise take the following c as another digit.
TEST(Regex, FindAllTable) {
  const Options ci{.caseInsensitive = true};
  const Options ml{.multiLine = true};
  const std::vector<SearchCase> cases = {
      {"negative look-behind skips a preceded word", R"((?<!via )\btcp:\S+)", {},
       "via tcp:1.2.3.4:80 then tcp:5.6.7.8:443", {"tcp:5.6.7.8:443"}},
      {"positive look-behind", R"((?<=\.\.\.)(?:[0-9a-f]{2} ){2}[0-9a-f]{2}(?= \.))", ci,
       "mac ...AA bb 0c . end", {"AA bb 0c"}},
      {"look-behind sees text before the start of a path", R"((?<![\w./-])/home/\w+)", {},
       "/home/ann x/home/bob ./home/cy /home/dee", {"/home/ann", "/home/dee"}},
      {"case-insensitive alternation", R"(\b(?:vless|trojan)://\S+)", ci,
       "a VLESS://id@h:1 b trojan://p@h", {"VLESS://id@h:1", "trojan://p@h"}},
      {"case-sensitive by default", "eyJ[A-Za-z0-9_-]{3,}", {}, "EYJabc eyJabcd", {"eyJabcd"}},
      {"multi-line anchors", R"(^[ \t]*-> \S+)", ml, "x\n -> 1.1.1.1:53\n-> [::1]:53", {" -> 1.1.1.1:53", "-> [::1]:53"}},
      {"without multi-line ^ is the subject start", R"(^-> \S+)", {}, "x\n-> a", {}},
      {"empty matches advance by a whole character", "x*", {}, "aЖ", {"", "", ""}},
      {"ASCII \\w by default", R"(\w+)", {}, "ab Жж cd", {"ab", "cd"}},
      {"Unicode \\w when asked", R"(\w+)", Options{.unicodeClasses = true}, "ab Жж", {"ab", "Жж"}},
      {"case folding covers Cyrillic", "привет", ci, "ПРИВЕТ", {"ПРИВЕТ"}},
      {"malformed bytes never match but do not fail", "a.c", {}, "a\xFF" "c abc", {"abc"}},
  };
  for (const auto& c : cases) {
    const Regex re(c.pattern, c.options);
    std::vector<std::string> got;
    for (const auto& m : re.findAll(c.subject)) got.emplace_back(m.text());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The named group also takes a number, so key is 1, the digits 2 and the word 3. The match starts
// at 3 because the first x is followed by a colon, not an equals sign.
TEST(Regex, GroupsNumberedNamedAndUnset) {
  const Regex re(R"((?<key>[a-z]+)=(?:(\d+)|(\w+)))");
  const std::string subject = "x: port=8080";
  const auto m = re.search(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(re.groupCount(), 3u);
  EXPECT_EQ(m->start(), 3u);
  EXPECT_EQ(m->end(), subject.size());
  EXPECT_EQ(m->group("key"), "port");
  EXPECT_EQ(m->group(2), "8080");
  EXPECT_EQ(m->group(3), std::nullopt);  // the alternative that did not take part
  // Indexing turns an unset group into empty text, while group() keeps it apart as nullopt.
  EXPECT_EQ((*m)[3], "");
  EXPECT_EQ(m->group("nope"), std::nullopt);
  EXPECT_EQ(m->group(9), std::nullopt);
}

TEST(Regex, AnchoredForms) {
  const Regex digits(R"(\d{12,14})");
  EXPECT_TRUE(digits.matchesFully("123456789012"));
  EXPECT_FALSE(digits.matchesFully("123456789012345"));  // a full match may not stop early
  EXPECT_FALSE(digits.matchesFully("x123456789012"));
  const std::string s = "ab12";
  EXPECT_FALSE(Regex(R"(\d+)").matchAt(s, 0));
  const auto at = Regex(R"(\d+)").matchAt(s, 2);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->text(), "12");
  EXPECT_FALSE(Regex("a").search(s, 99));
  // Searching from an offset still lets look-behind see the text before it.
  EXPECT_FALSE(Regex("(?<=a)b").search(s, 1) == std::nullopt);
}

TEST(Regex, ReplaceWithCallbackAndTemplate) {
  // Only the outer parentheses capture the key, prefixes included, which leaves the value as group
  // 2. The value stops at a comma or space, so the comma after abc survives the replacement.
  const Regex kv(R"(((?:[a-z]+[_-])*(?:token|key))\s*[=:]\s*([^\s,]+))", {.caseInsensitive = true});
  EXPECT_EQ(kv.replaceAll("api_key: abc, Token=xyz timeout=5s", "$1=<redacted>"),
            "api_key=<redacted>, Token=<redacted> timeout=5s");
  EXPECT_EQ(kv.replaceAll("a_key=1 b_key=2", [](const Match& m) { return std::string(m[1]) + "#"; }), "a_key# b_key#");
  EXPECT_EQ(kv.replaceFirst("a_key=1 b_key=2", "${1}[x]"), "a_key[x] b_key=2");
  EXPECT_EQ(Regex(R"((?<w>\w+)@)").replaceAll("me@x", "${w}$$"), "me$x");
  EXPECT_EQ(Regex("x*").replaceAll("ab", "-"), "-a-b-");
  EXPECT_EQ(Regex("(a)|b").replaceAll("ab", "[$1]"), "[a][]");
  EXPECT_EQ(Regex("q").replaceAll("none", "z"), "none");
  // The subject x does not match, so these show that a template is checked even when there is
  // nothing to replace.
  EXPECT_THROW(kv.replaceAll("x", "$7"), RegexError);
  EXPECT_THROW(kv.replaceAll("x", "${missing}"), RegexError);
  EXPECT_THROW(kv.replaceAll("x", "cost $"), RegexError);
}

TEST(Regex, SplitAndEscape) {
  EXPECT_EQ(Regex(R"([ \t,]+)").split("a, b\t,c"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(Regex(",").split(",a,"), (std::vector<std::string_view>{"", "a", ""}));
  const std::string literal = "a.b(c)+[d]|$^\\?*{2}";
  const Regex exact(escape(literal));
  EXPECT_TRUE(exact.matchesFully(literal));
  // A dot left unescaped would accept the X here.
  EXPECT_FALSE(exact.contains("aXb(c)+[d]|$^\\?*{2}"));
  EXPECT_TRUE(Regex("(?:" + escape("svc.example") + ")$").contains("api.svc.example"));
}

TEST(Regex, BadPatternReportsOffset) {
  try {
    Regex bad("ab(c");
    FAIL() << "compiled";
  } catch (const RegexError& e) {
    // The pattern is four characters long, so the missing parenthesis is reported at its end.
    EXPECT_EQ(e.offset(), 4u);
    EXPECT_NE(std::string(e.what()).find("ab(c"), std::string::npos);
  }
  EXPECT_THROW(Regex("(?<!a+)b"), RegexError);  // unbounded look-behind
}

TEST(Regex, CatastrophicPatternHitsTheMatchLimit) {
  // The final ! makes attempts fail at $, and the repeated groups can divide the letters in very
  // many ways: (a+)+ cuts n letters in 2^(n-1) ways, already 32768 for 16 letters.
  const std::string hostile = std::string(40, 'a') + "!";
  for (const char* pattern : {R"(^(a+)+$)", R"(^(\w+\s?)*$)", R"((a|aa)+$)"}) {
    const Regex re(pattern);
    EXPECT_THROW(re.search(hostile), MatchLimitError) << pattern;
    EXPECT_THROW(re.findAll(hostile), MatchLimitError) << pattern;
    EXPECT_THROW(re.replaceAll(hostile, "x"), MatchLimitError) << pattern;
  }
  // Ordinary input under the same pattern is unaffected.
  EXPECT_TRUE(Regex(R"(^(a+)+$)").contains("aaaa"));
  // A tighter budget is honoured for smaller inputs too.
  EXPECT_THROW(Regex(R"(^(a+)+$)", {.matchLimit = 1000}).search(std::string(16, 'a') + "!"), MatchLimitError);
}

TEST(Regex, SharedAcrossThreads) {
  const Regex re(R"((?<=id=)\d+)");
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread searches with its own copy and with the shared object, so both must allow
    // concurrent use. Four threads of 500 rounds give 2000 hits when every search succeeds.
    threads.emplace_back([&, copy = re] {
      for (int i = 0; i < 500; ++i) {
        const std::string s = "id=" + std::to_string(i);
        if (copy.search(s) && re.search(s)->text() == std::to_string(i)) ++found;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), 2000);
}

}  // namespace
}  // namespace qv::regex
