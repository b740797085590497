/*
 * Checks the value types behind the routing rules: partial copies, equality, printed form, hash,
 * id creation and the ordered set. The copy tests start from a filled category or profile, replace
 * some fields and compare the result with the source, so a field that leaks or gets lost shows up.
 * Nullable fields have three cases to cover: left out, given as null and given a value.
 */
#include "features/routing/profile/routing_profile.h"

#include "core/config/geo/test_printing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

// Fills all eight fields, so a copy that loses one no longer compares equal to the original.
RoutingCategory sample() {
  return RoutingCategory{"cat-1", "Games", RuleAction::vpn, {"steam"}, {"a.test"}, "games", 2, "Oslo"};
}

TEST(RoutingCategoryTest, CopyWithReplacesOnlyWhatIsGiven) {
  const auto original = sample();
  // An empty change set must compare equal in all fields, including the nullable ones.
  EXPECT_EQ(original.copyWith({}), original);

  const auto renamed = original.copyWith({.name = "Play", .action = RuleAction::direct});
  EXPECT_EQ(renamed.name, "Play");
  EXPECT_EQ(renamed.action, RuleAction::direct);
  EXPECT_EQ(renamed.exit, "Oslo");
  EXPECT_EQ(renamed.presetId, "games");
}

TEST(RoutingCategoryTest, ExitIsKeptClearedOrTrimmed) {
  const auto original = sample();
  // An explicit null counts as given and clears the exit, unlike leaving the field out, which
  // keeps "Oslo" below.
  EXPECT_EQ(original.copyWith({.exit = std::nullopt}).exit, std::nullopt);
  EXPECT_EQ(original.copyWith({.exit = "   "}).exit, std::nullopt);
  EXPECT_EQ(original.copyWith({.exit = "  Riga "}).exit, "Riga");
  EXPECT_EQ(original.copyWith({.exit = std::optional<std::string>("Riga")}).exit, "Riga");
  EXPECT_EQ(original.copyWith({.name = "x"}).exit, "Oslo");
  EXPECT_EQ(original.copyWith({.presetId = std::nullopt, .presetVersion = std::nullopt}).presetId, std::nullopt);
}

TEST(RoutingProfileTest, CopyWithCanClearTheSelectedLocation) {
  RoutingProfile profile{{sample()}, "Oslo", false, true};
  EXPECT_EQ(profile.copyWith({}).selectedServer, "Oslo");
  EXPECT_EQ(profile.copyWith({.selectedServer = std::nullopt}).selectedServer, std::nullopt);
  EXPECT_EQ(profile.copyWith({.selectedServer = "Riga"}).selectedServer, "Riga");
  const auto global = profile.copyWith({.global = true});
  EXPECT_TRUE(global.global);
  // The source profile has defaultDirect on, so a copy that reset untouched switches to their
  // defaults would fail here.
  EXPECT_TRUE(global.defaultDirect);
  EXPECT_EQ(global.categories, profile.categories);
}

TEST(RoutingProfileTest, EmptyProfileAndPrintedForm) {
  const RoutingProfile empty;
  EXPECT_TRUE(empty.categories.empty());
  EXPECT_EQ(empty.selectedServer, std::nullopt);
  EXPECT_FALSE(empty.global);
  EXPECT_FALSE(empty.defaultDirect);
  EXPECT_EQ(empty.toString(), "RoutingProfile(categories: [], selectedServer: null, global: false, defaultDirect: false)");
  EXPECT_EQ(sample().toString(),
            "RoutingCategory(id: cat-1, name: Games, action: vpn, apps: [steam], domains: [a.test], presetId: games, "
            "presetVersion: 2, exit: Oslo)");
  // Clearing one nullable field must be enough to change the hash.
  EXPECT_NE(sample().hash(), sample().copyWith({.exit = std::nullopt}).hash());
}

TEST(NewCategoryIdTest, DistinctWithinOneMillisecond) {
  std::set<std::string> ids;
  // A loop this short can make many ids in the same millisecond, where the counter alone keeps
  // them apart.
  for (int i = 0; i < 500; ++i) {
    const auto id = newCategoryId();
    EXPECT_THAT(id, MatchesRegex("cat-[0-9a-z]+-[0-9a-z]+"));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 500u);
}

TEST(OrderedSetTest, KeepsFirstInsertionOrder) {
  OrderedSet<std::string> set;
  EXPECT_TRUE(set.insert("b"));
  EXPECT_TRUE(set.insert("a"));
  EXPECT_FALSE(set.insert("b"));
  EXPECT_THAT(set.items(), ElementsAre("b", "a"));
  // Equality depends on order; sameMembers is the comparison that ignores it.
  EXPECT_FALSE(set == (OrderedSet<std::string>{"a", "b"}));
  EXPECT_TRUE(set.sameMembers(OrderedSet<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qv
