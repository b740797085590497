/*
 * Fixes the names and order of the reported problems and the outcome of the repair, first for
 * tweaks with failing fragment texts and noises, then for unusual ones that pass and come back
 * equal.
 */
#include "core/config/core_tweaks_rules.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(CoreTweaksRules, ListsAndRepairsProblems) {
  CoreTweaks t;
  t.fragmentPackets = "0-3";
  t.fragmentLength = "0-50";
  t.fragmentInterval = "soon";
  // Only the middle entry passes, so the reported indices skip 1 and the repaired list holds that
  // entry alone.
  t.noises = {{NoiseType::hex, "abc", "1"}, {NoiseType::str, "hi", "5-9"}, {NoiseType::rand, "10-20", "x"}};
  t.muxEnabled = true;
  EXPECT_EQ(coreTweaksProblems(t),
            (std::vector<std::string>{"fragmentPackets", "fragmentLength", "fragmentInterval", "noises[0]", "noises[2]"}));
  auto fixed = sanitizeCoreTweaks(t);
  EXPECT_EQ(fixed.fragmentPackets, "tlshello");
  EXPECT_EQ(fixed.fragmentLength, "100-200");
  EXPECT_EQ(fixed.fragmentInterval, "10-20");
  EXPECT_EQ(fixed.noises, (std::vector<NoiseEntry>{{NoiseType::str, "hi", "5-9"}}));
  EXPECT_TRUE(fixed.muxEnabled);
  EXPECT_TRUE(coreTweaksProblems(fixed).empty());

  CoreTweaks fine;
  fine.fragmentPackets = "1-0";  // the second bound of packets is not checked
  fine.fragmentLength = "200-100";
  EXPECT_TRUE(coreTweaksProblems(fine).empty());
  EXPECT_EQ(sanitizeCoreTweaks(fine), fine);
}

}  // namespace
}  // namespace qv
