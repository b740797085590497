/*
 * Checks the arithmetic and state behind the home's quick block without opening a window. Traffic
 * samples are turned into formatted readings, and a card model decides, from the connection phase
 * and the samples, which readings are shown and whether they survive. The last test counts the
 * routing entries that are in force for a profile. The traffic tests compare English text, so they
 * run on a fixture that fixes the interface language.
 */
#include <gtest/gtest.h>

#include <limits>

#include "shell/l10n/formatters.h"
#include "ui/home/quick/routing_rules_row.h"
#include "ui/home/quick/traffic_card.h"

namespace qv {
namespace {

// The language is set through a free function and would outlive the test, so TearDown resets it
// even when a test switches it midway.
class EnglishUi : public testing::Test {
 protected:
  void SetUp() override { setUiIsEnglish(true); }
  void TearDown() override { resetUiIsEnglishForTests(); }
};

using TrafficFiguresTest = EnglishUi;
using TrafficCardModelTest = EnglishUi;

TEST_F(TrafficFiguresTest, RatesCarryTheSuffixOfTheInterfaceLanguage) {
  EXPECT_EQ(formatPerSecond(0), "0 B/s");
  // 1536 / 1024 = 1.5; below, the same figure in Russian also takes a decimal comma.
  EXPECT_EQ(formatPerSecond(1536), "1.5 KB/s");
  setUiIsEnglish(false);
  EXPECT_EQ(formatPerSecond(0), "0 Б/с");
  EXPECT_EQ(formatPerSecond(1536), "1,5 КБ/с");
}

// Readings are ordered download, upload, session total, while the samples name the upload first.
// In the second case 1024 + 512 = 1536 bytes gives "1.5 KB". Two totals at the int64 maximum must
// stay at that maximum, since a plain signed sum would overflow.
TEST_F(TrafficFiguresTest, ReadingsOfASample) {
  struct Case {
    const char* what;
    TrafficSample sample;
    TrafficReadings readings;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"zero", TrafficSample{}, {"0 B/s", "0 B/s", "0 B"}},
      {"rates and the two totals summed",
       TrafficSample{.upRate = 2048, .downRate = 3 * 1024 * 1024, .upTotal = 1024, .downTotal = 512},
       {"3.0 MB/s", "2.0 KB/s", "1.5 KB"}},
      {"unreadable counters", TrafficSample{.upRate = 5, .downRate = 5, .valid = false}, {"—", "—", "—"}},
      {"totals at the top of the range do not wrap", TrafficSample{.upTotal = max, .downTotal = max},
       {"0 B/s", "0 B/s", formatByteSize(max)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trafficReadingsOf(c.sample), c.readings) << c.what;
    EXPECT_EQ(readingsUnavailable(trafficReadingsOf(c.sample)), !c.sample.valid) << c.what;
  }
  EXPECT_EQ(zeroTrafficReadings(), (TrafficReadings{"0 B/s", "0 B/s", "0 B"}));
}

// The results of onPhase and onSample tell whether the shown readings or the card's presence
// changed, so a repeated sample or a return from reconnecting gives false.
TEST_F(TrafficCardModelTest, KeepsReadingsThroughReconnectingAndForgetsThemWhenTheSessionEnds) {
  TrafficCardModel model;
  EXPECT_FALSE(model.live());
  const TrafficSample first{.upRate = 1024, .downRate = 2048, .upTotal = 10, .downTotal = 20};
  EXPECT_FALSE(model.onSample(first)) << "no session: samples are not followed";
  EXPECT_FALSE(model.remembered());

  EXPECT_TRUE(model.onPhase(ConnectionStatus::connected));
  EXPECT_EQ(model.shown(), zeroTrafficReadings()) << "a session starts from zero";
  EXPECT_TRUE(model.onSample(first));
  EXPECT_FALSE(model.onSample(first)) << "the same readings change nothing";
  const auto kept = model.shown();
  EXPECT_EQ(kept, (TrafficReadings{"2.0 KB/s", "1.0 KB/s", "30 B"}));

  EXPECT_FALSE(model.onPhase(ConnectionStatus::reconnecting));
  EXPECT_TRUE(model.live());
  EXPECT_FALSE(model.onSample(TrafficSample{})) << "while reconnecting the stream is not followed";
  EXPECT_EQ(model.shown(), kept);

  EXPECT_FALSE(model.onPhase(ConnectionStatus::connected));
  EXPECT_EQ(model.shown(), kept) << "back from reconnecting, the readings wait for the next sample";

  // Each round brings up a session with readings before ending it. The first two results go
  // unchecked because they differ by round: the first round starts on a session that already shows
  // this sample.
  for (auto end : {ConnectionStatus::stopping, ConnectionStatus::disconnected, ConnectionStatus::error}) {
    model.onPhase(ConnectionStatus::connected);
    model.onSample(first);
    EXPECT_TRUE(model.onPhase(end));
    EXPECT_FALSE(model.live());
    EXPECT_FALSE(model.remembered());
    model.onPhase(ConnectionStatus::connected);
    EXPECT_EQ(model.shown(), zeroTrafficReadings()) << "the next session after " << toString(end);
  }
}

// The domains stay a vector, so a repeated one reaches the counter and must be dropped there.
RoutingCategory category(std::string id, RuleAction action, std::vector<std::string> apps,
                         std::vector<std::string> domains, std::optional<std::string> exit = std::nullopt) {
  return RoutingCategory{std::move(id), "", action, OrderedSet<std::string>(apps.begin(), apps.end()),
                         std::move(domains), std::nullopt, std::nullopt, std::move(exit)};
}

// Apps and domains are distinct across categories but counted apart from each other: x, a.test and
// b.test make 3, while "same" as an app and as a domain makes 2. A vpn category adds nothing
// unless the default is direct or it names an exit.
TEST(RuleEntryCountTest, CountsDistinctAppsAndDomainsOfActiveCategories) {
  struct Case {
    const char* what;
    RoutingProfile profile;
    std::size_t count;
  };
  const Case cases[] = {
      {"no categories", RoutingProfile{}, 0},
      {"one domain listed twice counts once",
       RoutingProfile{.categories = {category("d", RuleAction::direct, {}, {"a.test", "a.test"})}}, 1},
      {"apps and domains add up", RoutingProfile{.categories = {category("d", RuleAction::direct, {"x", "y"}, {"a.test"})}},
       3},
      {"the same app and domain in two categories count once",
       RoutingProfile{.categories = {category("d", RuleAction::direct, {"x"}, {"a.test"}),
                                     category("b", RuleAction::block, {"x"}, {"a.test", "b.test"})}},
       3},
      {"a tunnelled category without its own exit is inactive while nothing goes direct",
       RoutingProfile{.categories = {category("v", RuleAction::vpn, {"x"}, {"v.test"}),
                                     category("d", RuleAction::direct, {}, {"a.test"})}},
       1},
      {"it counts once the rest goes direct",
       RoutingProfile{.categories = {category("v", RuleAction::vpn, {"x"}, {"v.test"})}, .defaultDirect = true}, 2},
      {"or with an exit of its own",
       RoutingProfile{.categories = {category("v", RuleAction::vpn, {"x"}, {"v.test"}, "Oslo")}}, 2},
      {"an app name is not a domain text",
       RoutingProfile{.categories = {category("d", RuleAction::direct, {"same"}, {"same"})}}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(countRuleEntries(c.profile), c.count) << c.what;
}

}  // namespace
}  // namespace qv
