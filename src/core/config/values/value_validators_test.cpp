/*
 * Checks the validators mostly through tables: a test lists inputs beside the answers expected,
 * runs them in a loop and streams the input into the assertion, so a failing row names itself. The
 * fragment-mask tests compare dumped settings as text, which makes key order and the difference
 * between a number and a text part of the contract. Error wording is compared exactly too, so
 * changing a message in the validator needs a change here.
 */
#include "core/config/values/value_validators.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using OJson = nlohmann::ordered_json;

struct RegexpCase {
  std::string body;
  bool safe;
};

// The rows follow the branches of the scan. Two products sit close to the limit: a{3,}b{334}
// counts 3 times 334, 1002, and fails, while a{0}b{1000} counts the zero as 1 and stays at 1000.
TEST(IsSafeRegexp, DecidesEachBody) {
  const RegexpCase cases[] = {
      // quantifiers on quantifiers and the lazy marker
      {"a{2}{3}", false}, {"a+?", true}, {"a+??", false}, {"a**", false}, {"a{2}?", true},
      {"|*", false}, {"(*)", false}, {"*a", false},
      // groups
      {"(?=x)", false}, {"(?i)", false}, {"(?<n>a)", false}, {"(?:ab)+", true}, {"(a", false},
      {"a)", false}, {"(a|b)$", true}, {"^abc$", true},
      // explicit bounds and their product
      {"a{1,1000}", true}, {"a{1,1001}", false}, {"(a{1,100}){1,20}", false}, {"a{1,100}b{1,20}", false},
      {"a{5,2}", false}, {"a{3,}", true}, {"a{0}b{1000}", true}, {"a{3,}b{334}", false}, {"{3}", false},
      {"a{x}", false}, {"a}", false},
      // classes
      {"[a-z0-9_]", true}, {"[z-a]", false}, {"[\\d-z]", false}, {"[]", false}, {"[^]", false},
      {"[[a]", false}, {"[a", false}, {"[-a]", true}, {"[a-]", true}, {"[^a-c]+", true},
      {"[a-c-e]", false}, {"[\\b]", false}, {"[\\]]", true}, {"a]", false},
      // escapes
      {"\\.", true}, {"\\d+", true}, {"\\n", false}, {"\\1", false}, {"\\x41", false}, {"a\\", false},
      {"\\bword\\b", true}, {"\\ ", false},
      // controls and other characters
      {"a\tb", false}, {std::string("a\x7f"), false}, {"ä+ö", true}, {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeRegexp(c.body), c.safe) << c.body;
}

TEST(IsSafeRegexp, CountsLengthInUtf16Units) {
  EXPECT_TRUE(isSafeRegexp(std::string(256, 'a')));
  EXPECT_FALSE(isSafeRegexp(std::string(257, 'a')));
  // 200 two-byte characters are 200 units, not 400 bytes.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "ж";
  EXPECT_TRUE(isSafeRegexp(wide));
}

TEST(DotlessBody, AcceptsOnlyNameCharacters) {
  EXPECT_TRUE(isValidDotlessBody("router_1-a"));
  EXPECT_TRUE(isValidDotlessBody(""));
  EXPECT_FALSE(isValidDotlessBody("a.b"));
  // In some regex engines a closing $ also matches before a final newline; this row makes sure the
  // full match does not.
  EXPECT_FALSE(isValidDotlessBody("a\n"));
}

TEST(Ipv4Mapped, RecognisesOnlyTheMappedLayout) {
  EXPECT_TRUE(isIpv4MappedAddress(*parseIpAddress("::ffff:1.2.3.4")));
  EXPECT_FALSE(isIpv4MappedAddress(*parseIpAddress("::1")));
  EXPECT_FALSE(isIpv4MappedAddress(*parseIpAddress("1.2.3.4")));
  // The embedded IPv4 tail is not enough: the second byte is already non-zero.
  EXPECT_FALSE(isIpv4MappedAddress(*parseIpAddress("64:ff9b::1.2.3.4")));
}

TEST(FragmentRange, ParsesNumbersAndTexts) {
  struct Case {
    OJson value;
    std::optional<FragmentRange> range;
    // Null is only a filler in rows that expect no range, since toJson is compared after a
    // successful parse.
    OJson json;
  };
  // 2147483647 is the largest number taken and one more fails. The ten-digit text fails earlier,
  // because the pattern allows nine digits.
  const Case cases[] = {
      {10, FragmentRange{10, 10, true, false}, 10},
      {0, FragmentRange{0, 0, true, false}, 0},
      {2147483647, FragmentRange{2147483647, 2147483647, true, false}, 2147483647},
      {2147483648LL, std::nullopt, nullptr},
      {-1, std::nullopt, nullptr},
      {1.5, std::nullopt, nullptr},
      {" 5 - 7 ", FragmentRange{5, 7, false, true}, "5-7"},
      {"42", FragmentRange{42, 42, false, false}, "42"},
      {"7-5", std::nullopt, nullptr},
      {"1234567890", std::nullopt, nullptr},
      {"1-2-3", std::nullopt, nullptr},
      {"a", std::nullopt, nullptr},
      {true, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto got = parseFragmentRange(c.value);
    EXPECT_EQ(got, c.range) << c.value.dump();
    if (got) {
      EXPECT_EQ(got->toJson(), c.json) << c.value.dump();
    }
  }
}

TEST(FragmentMask, NormalisesSettings) {
  auto check = validateFragmentMask(OJson::parse(R"({"delay":10,"length":" 100 - 200 ","packets":"TLSHello"})"));
  ASSERT_FALSE(check.error) << *check.error;
  // Key order is the checker's, not the input's; a number stays a number.
  EXPECT_EQ(check.settings.dump(), R"({"packets":"tlshello","length":"100-200","delay":10})");

  // The trimmed packets range is kept as text, the empty delays list disappears, and the last
  // element of lengths, the number 5, settles the start check without any length key.
  check = validateFragmentMask(OJson::parse(R"({"packets":" 1-3 ","lengths":["1-2",5],"delays":[],"maxSplit":"4"})"));
  ASSERT_FALSE(check.error) << *check.error;
  EXPECT_EQ(check.settings.dump(), R"({"packets":"1-3","maxSplit":"4","lengths":["1-2",5]})");

  // An empty packets text is valid and kept as it is.
  check = validateFragmentMask(OJson::parse(R"({"packets":"","length":3})"));
  ASSERT_FALSE(check.error);
  EXPECT_EQ(check.settings.dump(), R"({"packets":"","length":3})");
}

// Where a row holds two faults, packets 5 with length "x", the message shows which check runs
// first. Settings with no length at all and those starting at 0 share one message.
TEST(FragmentMask, ReportsTheFirstFailure) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "settings is not an object"},
      {R"("x")", "settings is not an object"},
      {R"({"packets":5,"length":"x"})", "packets is not a string"},
      {R"({"packets":"0-3","length":1})", "packets range starts at 0"},
      {R"({"packets":"first","length":1})", "packets is not tlshello or a range"},
      {R"({"length":"1-x"})", "length is not a range"},
      {R"({"length":1,"delay":-1})", "delay is not a range"},
      {R"({"length":1,"maxSplit":"9-1"})", "maxSplit is not a range"},
      {R"({"length":1,"lengths":"1-2"})", "lengths is not a list of ranges"},
      {R"({"length":1,"delays":[1,"z"]})", "delays is not a list of ranges"},
      {R"({})", "the last length starts at 0"},
      {R"(null)", "the last length starts at 0"},
      {R"({"length":"0-9"})", "the last length starts at 0"},
      {R"({"length":5,"lengths":["1-2","0-3"]})", "the last length starts at 0"},
  };
  for (auto [settings, error] : cases) {
    auto check = validateFragmentMask(OJson::parse(settings));
    ASSERT_TRUE(check.error) << settings;
    EXPECT_EQ(*check.error, error) << settings;
    // A failure returns no half-built settings, even when earlier keys were already accepted.
    EXPECT_TRUE(check.settings.empty());
  }
  // The last element of lengths decides, even when length alone would fail.
  EXPECT_FALSE(validateFragmentMask(OJson::parse(R"({"length":0,"lengths":["0-1","2-3"]})")).error);
}

TEST(PrivateHost, SortsHosts) {
  // The rows with second byte 31 and 32 straddle the end of a 12-bit prefix: 16 to 31 share the
  // upper four bits 0001, 32 does not. "x.notlan" ends in the letters of a suffix but not after a
  // dot, while "mytest" passes as a single label.
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.10", true}, {"router.lan", true}, {"nas", true}, {"[fe80::1]", true},
      {"10.1.2.3", true}, {"172.31.0.1", true}, {"172.32.0.1", false}, {"127.0.0.1", true},
      {"169.254.9.9", true}, {"::1", true}, {"fd00::5", true}, {"::ffff:192.168.0.1", true},
      {"8.8.8.8", false}, {"2001:db8::1", false}, {"example.com", false}, {"NAS.", true},
      {" printer.local ", true}, {"box.home.arpa", true}, {"localhost", true}, {"a.test", true},
      {"mytest", true}, {"x.notlan", false}, {"1nas", false}, {"", false}, {"[]", false},
  };
  for (auto [host, expected] : cases) EXPECT_EQ(isPrivateHost(host), expected) << host;
}

TEST(VlessId, AcceptsTheTwoLayouts) {
  // Lengths 30 and 31 mark the upper edge of the free-form ids, and 37 is past the hex layout. The
  // id ending in g is 36 bytes long, so it is judged as hex and cannot count as a free-form id.
  const std::pair<std::string, bool> cases[] = {
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", true},
      {"0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d", true},
      {"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", true},
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", false},
      {"just-twenty-chars-ok", true},
      {std::string(30, 'x'), true},
      {std::string(31, 'x'), false},
      {std::string(37, 'a'), false},
      {"", false},
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c", false},  // 34 bytes, last group short
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(isValidVlessId(id), expected) << id;
}

}  // namespace
}  // namespace qv
