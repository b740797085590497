/*
 * Runs the pruning against a small fixed catalogue and checks three things: the rules that remain,
 * how often the catalogue was asked for, and the warnings logged. The fixture supplies the
 * catalogue through a counting source, and its log is reset before each test so that warnings()
 * sees that test's lines alone.
 */
#include "core/config/geo/panel_geo_prune.h"

#include "core/config/geo/test_printing.h"
#include "platform/async/async.h"
#include "shell/log/app_log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using testing::ElementsAre;

LocationEntry entryWith(std::string name, std::vector<PanelRule> rules) {
  LocationEntry entry;
  entry.name = std::move(name);
  entry.host = "198.51.100.1";
  entry.port = 443;
  entry.panelRules = std::move(rules);
  return entry;
}

class PanelGeoPruneTest : public testing::Test {
 protected:
  void SetUp() override { resetAppLogForTests(); }

  // The lambda reads catalog_ when it is called, so a test may replace the catalogue before
  // calling prune. The counter shows whether, and how often, the source was used.
  GeoTagCatalogSource source() {
    return [this] {
      ++reads_;
      return async::makeReady(catalog_);
    };
  }
  std::vector<LocationEntry> prune(std::vector<LocationEntry> entries) {
    return async::runUntil(pruneUnknownPanelGeoTags(std::move(entries), source()));
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& line : appLogLinesSnapshot()) {
      if (line.level == "warning") out.push_back(line.message);
    }
    return out;
  }

  GeoTagCatalog catalog_ = GeoTagCatalog::of(GeoTagSet{"CN", "CATEGORY-ADS-ALL"}, GeoTagSet{"RU", "PRIVATE"});
  int reads_ = 0;
};

TEST_F(PanelGeoPruneTest, UnknownGeoValuesGoAndEmptiedRulesWithThem) {
  const std::vector<PanelRule> rules = {
      {PanelRuleField::domain, {"geosite:cn", "geosite:category-ads-al", "example.com"}, RuleAction::direct},
      {PanelRuleField::ip, {"geoip:zz"}, RuleAction::block},
      {PanelRuleField::ip, {"geoip:ru", "10.0.0.0/8"}, RuleAction::vpn},
  };
  const auto pruned = prune({entryWith("a", rules), entryWith("b", {})});

  ASSERT_EQ(pruned.size(), 2u);
  EXPECT_THAT(pruned[0].panelRules,
              ElementsAre(PanelRule{PanelRuleField::domain, {"geosite:cn", "example.com"}, RuleAction::direct},
                          rules[2]));
  EXPECT_TRUE(pruned[1].panelRules.empty());
  EXPECT_EQ(pruned[0].name, "a");
  EXPECT_THAT(warnings(), ElementsAre("[vpn-routing] panel routing: dropped 2 geo tag(s) the active geo databases do "
                                      "not have: geosite:category-ads-al, geoip:zz"));
}

TEST_F(PanelGeoPruneTest, WithoutPanelRulesTheCatalogueIsNotRead) {
  const auto entries = std::vector<LocationEntry>{entryWith("a", {}), entryWith("b", {})};
  EXPECT_EQ(prune(entries), entries);
  EXPECT_EQ(reads_, 0);
}

// "geosite:category-ads-all@ads" must pass although the catalogue holds just CATEGORY-ADS-ALL: the
// part from "@" on does not count as part of the category name, and case does not matter.
TEST_F(PanelGeoPruneTest, NothingUnknownChangesNothingAndLogsNothing) {
  const auto entries = std::vector<LocationEntry>{
      entryWith("a", {{PanelRuleField::domain, {"geosite:cn", "geosite:category-ads-all@ads"}, RuleAction::block}})};
  EXPECT_EQ(prune(entries), entries);
  EXPECT_EQ(reads_, 1);
  EXPECT_TRUE(warnings().empty());
}

// With an unloaded catalogue nothing can be called unknown, so even "geoip:zz", which the first
// test drops, has to stay.
TEST_F(PanelGeoPruneTest, UnloadedCatalogueKeepsEveryRule) {
  catalog_ = GeoTagCatalog{};
  const auto entries = std::vector<LocationEntry>{entryWith("a", {{PanelRuleField::ip, {"geoip:zz"}, RuleAction::block}})};
  EXPECT_EQ(prune(entries), entries);
}

// Twelve values on two rows would make 24 if counted per row; the warning must say 12. It lists 00
// to 09, so "unknown-10" is the first name that may not appear.
TEST_F(PanelGeoPruneTest, LogCountsEveryDistinctValueButListsTen) {
  std::vector<std::string> values;
  for (int i = 0; i < 12; ++i) values.push_back(fmt::format("geosite:unknown-{:02}", i));
  const PanelRule rule{PanelRuleField::domain, values, RuleAction::direct};
  // The same list on two rows: pruned once, counted once.
  const auto pruned = prune({entryWith("a", {rule}), entryWith("b", {rule})});
  EXPECT_TRUE(pruned[0].panelRules.empty());
  EXPECT_TRUE(pruned[1].panelRules.empty());

  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::StartsWith("[vpn-routing] panel routing: dropped 12 geo tag(s)"));
  EXPECT_THAT(lines[0], testing::EndsWith("geosite:unknown-08, geosite:unknown-09"));
  EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr("unknown-10")));
}

}  // namespace
}  // namespace qv
