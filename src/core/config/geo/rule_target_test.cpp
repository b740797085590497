/*
 * Pins how the text of a routing rule is sorted into target kinds. A table of inputs goes through
 * parseRuleTarget and compares the result in its printed form. Separate tests cover the looser
 * address-shape check and the equality, hash and text of the target types. The tables double as
 * the reference for trimming, lower-casing and which malformed inputs are invalid.
 */
#include "core/config/geo/rule_target.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct TargetCase {
  const char* input;
  RuleTarget expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter.
// The quotes keep the empty and the all-blank input visible.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << "'" << c.input << "'"; }

class ParseRuleTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(ParseRuleTargetTest, Classifies) {
  const auto& c = GetParam();
  // Both sides are compared as text, so a mismatch shows readable values.
  EXPECT_EQ(toString(parseRuleTarget(c.input)), toString(c.expected)) << "input: '" << c.input << "'";
}

// Only the outer pair of stars is taken off: "**" leaves nothing and is invalid, while "***"
// leaves the keyword "*". A name without a dot, such as "localhost", is no domain, with or without
// a leading "*.".
INSTANTIATE_TEST_SUITE_P(
    Kinds, ParseRuleTargetTest,
    testing::Values(
        TargetCase{"", InvalidRuleTarget{}}, TargetCase{"   ", InvalidRuleTarget{}},
        TargetCase{"geosite:CN", GeositeRuleTarget{"geosite:cn"}},
        TargetCase{"  GeoSite:category-ads-all@ads ", GeositeRuleTarget{"geosite:category-ads-all@ads"}},
        TargetCase{"geosite:", InvalidRuleTarget{}}, TargetCase{"geoip:", InvalidRuleTarget{}},
        TargetCase{"geoip:RU", GeoipRuleTarget{"geoip:ru"}},
        TargetCase{"full:Video.Site.TEST", MatcherRuleTarget{"full:", "video.site.test"}},
        TargetCase{"Domain:example.com", MatcherRuleTarget{"domain:", "example.com"}},
        TargetCase{"keyword:ads", MatcherRuleTarget{"keyword:", "ads"}},
        TargetCase{"regexp:^a+$", MatcherRuleTarget{"regexp:", "^a+$"}},
        TargetCase{"dotless:intranet", MatcherRuleTarget{"dotless:", "intranet"}},
        // "ext:" is tried before "ext-domain:", which it cannot prefix: both are matchers.
        TargetCase{"ext:geo.dat:cn", MatcherRuleTarget{"ext:", "geo.dat:cn"}},
        TargetCase{"ext-domain:x", MatcherRuleTarget{"ext-domain:", "x"}},
        TargetCase{"ext-ip:x", MatcherRuleTarget{"ext-ip:", "x"}},
        TargetCase{"10.0.0.1/8", AddressRuleTarget{"10.0.0.1/8"}},
        TargetCase{"192.168.1.1", AddressRuleTarget{"192.168.1.1"}},
        TargetCase{"2001:DB8:0:0::1/64", AddressRuleTarget{"2001:db8::1/64"}},
        // Shaped like an address but not one: never a domain by accident.
        TargetCase{"999.1.1.1", InvalidRuleTarget{}}, TargetCase{"10.0.0.1/33", InvalidRuleTarget{}},
        TargetCase{"*ads*", KeywordRuleTarget{"ads"}}, TargetCase{"**", InvalidRuleTarget{}},
        TargetCase{"***", KeywordRuleTarget{"*"}},
        TargetCase{"*.video.site.test", DomainRuleTarget{"video.site.test"}},
        TargetCase{"Example.COM", DomainRuleTarget{"example.com"}},
        TargetCase{"localhost", InvalidRuleTarget{}}, TargetCase{"*.", InvalidRuleTarget{}},
        TargetCase{"*.localhost", InvalidRuleTarget{}}));

TEST(LooksLikeIpOrCidrTest, JudgesTheAddressPartOnly) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"1.2.3.4", true},  {" 1.2.3.4/24 ", true}, {"999.999.999.999", true}, {"1.2.3", false},
      {"::1", true},      {"FE80::/10", true},    {"fe80::1%eth0", false},   {"/24", false},
      {"", false},        {"a.b.c.d", false},     {"dead:beef", true},       {"example.com:443", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeIpOrCidr(c.text), c.expected) << c.text;
}

TEST(RuleTargetDataTest, EqualityHashAndText) {
  EXPECT_EQ(MatcherRuleTarget({"full:", "a"}), MatcherRuleTarget({"full:", "a"}));
  EXPECT_NE(MatcherRuleTarget({"full:", "a"}).hash(), MatcherRuleTarget({"full:", "b"}).hash());
  // Two kinds holding the same text are different values.
  EXPECT_NE(GeoipRuleTarget{"x"}.hash(), GeositeRuleTarget{"x"}.hash());
  EXPECT_EQ(MatcherRuleTarget({"full:", "a.b"}).toString(), "MatcherRuleTarget(prefix: full:, rest: a.b)");
  // The prefix is recognised after trimming and in any letter case.
  EXPECT_TRUE(isMatcherRuleText(" KEYWORD:x "));
  EXPECT_FALSE(isMatcherRuleText("*x*"));
}

}  // namespace
}  // namespace qv
