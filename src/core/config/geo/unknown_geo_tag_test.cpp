/*
 * Checks the unknown-tag finding from the whole rule down to the distance function beneath it. A
 * small catalogue supplies the known names, and tables pair rules with the expected tag and
 * suggestion. Further tests fix the cases where nothing may be judged, the order of the reported
 * rules and the exact edit limits.
 */
#include "core/config/geo/unknown_geo_tag.h"

#include "core/config/geo/test_printing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// "PRIVATE" is in both sets; "CN" is only a geosite tag and "RU" only a geoip tag, so looking in
// the wrong set would show up.
GeoTagCatalog sampleCatalog() {
  return GeoTagCatalog::of(GeoTagSet{"CN", "CATEGORY-ADS-ALL", "PRIVATE", "GOOGLE", "YOUTUBE"},
                           GeoTagSet{"RU", "PRIVATE", "US"});
}

TEST(FindUnknownGeoTagTest, Findings) {
  struct Case {
    const char* rule;
    UnknownGeoTag expected;
  };
  // Two-letter tags allow one edit: "rv" reaches "RU", but "de" is two edits from both "RU" and
  // "US" and gets no suggestion. "netflix" may use three edits and still reaches no name.
  const Case cases[] = {
      {"geosite:category-ads-al", {true, "category-ads-al", "geosite:category-ads-all"}},
      {"geosite:category-ads-all@ads", {}},
      {"GEOSITE:CN", {}},
      {"geosite:youtub", {true, "youtub", "geosite:youtube"}},
      {"geosite:netflix", {true, "netflix", std::nullopt}},
      {"geosite:zz@cn", {true, "zz", std::nullopt}},
      {"geoip:ru", {}},
      {"geoip:rv", {false, "rv", "geoip:ru"}},
      {"geoip:de", {false, "de", std::nullopt}},
      {"geosite:@ads", {}},  // an empty tag is nothing to report
      {"geosite:", {}},
      {"example.com", {}},
      {"10.0.0.0/8", {}},
  };
  const auto catalog = sampleCatalog();
  for (const auto& c : cases) EXPECT_EQ(findUnknownGeoTag(catalog, c.rule), c.expected) << c.rule;
}

TEST(FindUnknownGeoTagTest, EmptySetsJudgeNothingOfTheirKind) {
  const auto noGeoip = GeoTagCatalog::of(GeoTagSet{"CN"}, GeoTagSet{});
  EXPECT_TRUE(findUnknownGeoTag(noGeoip, "geoip:zz").empty());
  EXPECT_FALSE(findUnknownGeoTag(noGeoip, "geosite:zz").empty());

  EXPECT_TRUE(findUnknownGeoTag(GeoTagCatalog{}, "geosite:zz").empty());
  // Not loaded: nothing is judged, whatever the sets hold.
  GeoTagCatalog notLoaded{GeoTagSet{"CN"}, GeoTagSet{"RU"}, false};
  EXPECT_TRUE(findUnknownGeoTag(notLoaded, "geosite:zz").empty());
}

TEST(RulesWithUnknownGeoTagsTest, TrimmedTextsInOrder) {
  // The known and the non-geo rule drop out between the two findings, whose order stays that of
  // the input.
  EXPECT_THAT(rulesWithUnknownGeoTags(sampleCatalog(), {" geoip:zz ", "geosite:cn", "example.com", "geosite:qq"}),
              ElementsAre("geoip:zz", "geosite:qq"));
  EXPECT_THAT(rulesWithUnknownGeoTags(GeoTagCatalog{}, {"geoip:zz"}), IsEmpty());
}

TEST(ClosestGeoTagTest, AllowsAThirdOfTheLengthBetweenOneAndThreeEdits) {
  const GeoTagSet names{"AB", "ABCDEF", "CATEGORY-GAMES", "CATEGORY-GAMES-CN"};
  EXPECT_EQ(closestGeoTag("AC", names), "AB");                // 2 letters: 1 edit allowed
  EXPECT_EQ(closestGeoTag("XY", names), std::nullopt);        // 2 edits needed
  EXPECT_EQ(closestGeoTag("ABCXYF", names), "ABCDEF");        // 6 letters: 2 edits allowed
  EXPECT_EQ(closestGeoTag("AXXXEF", names), std::nullopt);    // 3 edits needed
  // The 16 letters would allow 6 edits without the cap. Turning "ZZZ" into "S" takes exactly 3, so
  // this sits on the boundary.
  EXPECT_EQ(closestGeoTag("CATEGORY-GAMEZZZ", names), "CATEGORY-GAMES");  // capped at 3
  // The nearer of two candidates wins, whatever their order.
  EXPECT_EQ(closestGeoTag("CATEGORY-GAMES-C", names), "CATEGORY-GAMES-CN");
  // Two substitutions are needed where one is allowed, hence callers must upper-case the tag
  // first.
  EXPECT_EQ(closestGeoTag("ab", names), std::nullopt);  // case-sensitive
}

TEST(BoundedEditDistanceTest, ExactWithinTheLimitAndTheLimitBeyond) {
  EXPECT_EQ(boundedEditDistance("kitten", "sitting", 10), 3u);
  // The true distance is 3. A result equal to the limit therefore means "this many or more".
  EXPECT_EQ(boundedEditDistance("kitten", "sitting", 2), 2u);
  EXPECT_EQ(boundedEditDistance("", "abc", 5), 3u);
  EXPECT_EQ(boundedEditDistance("abc", "abc", 0), 0u);
  // The lengths differ by 5, so the limit comes back before any table row is computed.
  EXPECT_EQ(boundedEditDistance("a", "abcdef", 2), 2u);
  EXPECT_EQ(boundedEditDistance("ä", "a", 5), 1u);  // one code point, not two bytes
}

}  // namespace
}  // namespace qv
