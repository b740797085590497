// The category editor's rules without a display: the rule input's check over a tag catalogue
// read from fixture databases, how entries are shown, the prefix chips, the collapsed list, the
// name a new category settles on, the offered locations and the ping badge.
#include "features/routing/editor/editor_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/geo/geo_tag_catalog.h"
#include "locations/model/location_entry.h"
#include "locations/model/location_samples_testing.h"
#include "platform/files/files.h"
#include "probes/readings/location_reading.h"
#include "support/geo_fixture_databases.h"

namespace qv {
namespace {

// A reference, so nothing is copied from the texts during static initialisation, when an object
// defined in another translation unit may not be set up yet.
const RuleInputTexts& en = ruleInputTexts.en;

// Gives each test its own folder and a catalogue read back from it, so the checks run against
// really parsed databases and not a hand-filled structure. The tags are written in capitals while
// the cases type them in lower case, so the known-tag cases also cover matching across case.
class DomainEntryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeGeoFixtureDatabases(dir.path(), {"YOUTUBE", "GOOGLE", "TELEGRAM"}, {"RU", "PRIVATE"});
    catalog = readGeoTagCatalogNow(dir.path());
    // An unloaded catalogue would let every tag through, and the accepting cases would then pass
    // for the wrong reason. A fatal failure here keeps the test body from running.
    ASSERT_TRUE(catalog.loaded);
  }
  files::TempDir dir{"qv-geo-fixture-"};
  GeoTagCatalog catalog;
};

// Runs one table through the whole check, with a loaded catalogue, so that all three refusals and
// the fall-through to acceptance are covered.
TEST_F(DomainEntryCheck, RefusesWhatTheCoreWouldMisreadAndAcceptsTheRest) {
  // The messages are spelled out in full instead of being joined from the same pieces as the code,
  // so a lost space or a changed example domain shows up here.
  const std::string xray = "No xray prefixes here: type the domain as is (example.com), a keyword as *word*.";
  const std::string ip = "There is a mistake in the IP address or subnet. Example: 192.168.1.0/24.";
  struct Case {
    std::string entry;
    std::optional<RuleInputIssue> issue;
  };
  // The near misses matter most: /8 passes and /33 does not, "geoip:" with no tag is accepted, and
  // "@ads" after a known tag does no harm. "youtub" and "rux" are each one letter away from a
  // known tag and bring a suggestion; "nothingclose" is refused without one.
  const std::vector<Case> cases = {
      {"domain:bank.example", RuleInputIssue{xray, std::nullopt}},
      {"FULL:bank.example", RuleInputIssue{xray, std::nullopt}},
      {"regexp:.*", RuleInputIssue{xray, std::nullopt}},
      {"10.0.0.300", RuleInputIssue{ip, std::nullopt}},
      {"10.0.0.0/33", RuleInputIssue{ip, std::nullopt}},
      {"fe80::zz", std::nullopt},  // not address-like: accepted as typed
      {"10.0.0.0/8", std::nullopt},
      {"fe80::1", std::nullopt},
      {"localhost", std::nullopt},
      {"bank.example", std::nullopt},
      {"*bank*", std::nullopt},
      {"geoip:", std::nullopt},
      {"geosite:youtube", std::nullopt},
      {"geosite:youtube@ads", std::nullopt},
      {"geoip:ru", std::nullopt},
      {"geosite:youtub", RuleInputIssue{"Tag geosite:youtub was not found in the bundled database", "geosite:youtube"}},
      {"geosite:nothingclose", RuleInputIssue{"Tag geosite:nothingclose was not found in the bundled database", std::nullopt}},
      {"geoip:rux", RuleInputIssue{"Tag geoip:rux was not found in the bundled database", "geoip:ru"}},
  };
  for (const auto& c : cases) {
    // The whole issue is compared, suggestion included, and the entry is printed so a failing row
    // can be told apart.
    EXPECT_EQ(validateDomainEntry(c.entry, &catalog, en), c.issue) << c.entry;
  }
}

TEST_F(DomainEntryCheck, UnknownTagsPassWhileTheCatalogueIsNotThereAndTextsFollowTheLanguage) {
  EXPECT_EQ(validateDomainEntry("geosite:youtub", nullptr, en), std::nullopt);
  // A default-constructed catalogue must behave like the null one above: the misspelt tag passes.
  const GeoTagCatalog empty;
  EXPECT_EQ(validateDomainEntry("geosite:youtub", &empty, en), std::nullopt);
  // Only the message changes with the language. The suggestion is an entry to put in the field, so
  // it stays the same.
  EXPECT_EQ(validateDomainEntry("geosite:youtub", &catalog, ruleInputTexts.ru),
            (RuleInputIssue{"Тег geosite:youtub не найден во встроенной базе", "geosite:youtube"}));
  EXPECT_EQ(validateDomainEntry("10.0.0.300", &catalog, ruleInputTexts.ru)->message,
            "В IP-адресе или подсети ошибка. Пример: 192.168.1.0/24.");
}

// Covers the six kinds and what is cut from the text: asterisks and geo prefixes go, while a
// leading "*." stays because that entry is a domain.
TEST(RuleEntryDisplay, EachKindHasItsIconTagAndShownText) {
  struct Case {
    std::string entry;
    RuleEntryKind kind;
    std::optional<std::string> tag;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"bank.example", RuleEntryKind::domain, std::nullopt, "bank.example"},
      {"*.bank.example", RuleEntryKind::domain, std::nullopt, "*.bank.example"},
      {"*casino*", RuleEntryKind::keyword, "KEYWORD", "casino"},
      {"192.168.1.0/24", RuleEntryKind::address, "IP", "192.168.1.0/24"},
      {"fe80::1", RuleEntryKind::address, "IP", "fe80::1"},
      {"geoip:ru", RuleEntryKind::geoip, "geoip", "ru"},
      {"geosite:youtube", RuleEntryKind::geosite, "geosite", "youtube"},
      {"localhost", RuleEntryKind::other, std::nullopt, "localhost"},
      {"regexp:.*", RuleEntryKind::other, std::nullopt, "regexp:.*"},
  };
  for (const auto& c : cases) {
    const RuleEntryDisplay shown = ruleEntryDisplay(c.entry, en);
    EXPECT_EQ(shown.kind, c.kind) << c.entry;
    EXPECT_EQ(shown.tag, c.tag) << c.entry;
    EXPECT_EQ(shown.text, c.text) << c.entry;
  }
  // The keyword tag is the one that follows the language; "IP", "geoip" and "geosite" are fixed in
  // the code.
  EXPECT_EQ(ruleEntryDisplay("*casino*", ruleInputTexts.ru).tag, "СЛОВО");
  // Icons are compared with each other, not by name, so an icon can be swapped freely as long as
  // unclassified entries look like domains and the two geo kinds stay apart.
  EXPECT_EQ(ruleEntryDisplay("localhost", en).icon, ruleEntryDisplay("bank.example", en).icon);
  EXPECT_NE(ruleEntryDisplay("geoip:ru", en).icon, ruleEntryDisplay("geosite:youtube", en).icon);
}

TEST(RuleInputShortcuts, ChipsLeaveTheirFormWithTheCaretInsideAndLongListsCollapse) {
  EXPECT_EQ(rulePrefixEdit(RulePrefix::geosite), (RulePrefixEdit{"geosite:", 8}));
  EXPECT_EQ(rulePrefixEdit(RulePrefix::geoip), (RulePrefixEdit{"geoip:", 6}));
  EXPECT_EQ(rulePrefixEdit(RulePrefix::keyword), (RulePrefixEdit{"**", 1}));
  // 11 is the first length that collapses and 10 the last that does not. A change to either
  // constant must be matched here.
  EXPECT_EQ(shownRuleRows(11, false), 8u);
  EXPECT_EQ(shownRuleRows(11, true), 11u);
  EXPECT_EQ(shownRuleRows(10, false), 10u);
  EXPECT_EQ(shownRuleRows(0, false), 0u);
}

RoutingCategory named(std::string name) {
  RoutingCategory c;
  // The id is built before `name` is moved from on the next line; swapping the two would leave the
  // id with an unspecified remainder.
  c.id = "id-" + name;
  c.name = std::move(name);
  return c;
}

TEST(SettledCategoryName, TakesTheFirstDefaultNameNoCategoryBears) {
  const std::string d(categoryEditorTexts.en.defaultName);
  // The empty name stands for the category still without one. It goes into the set of taken names
  // but blocks no candidate.
  EXPECT_EQ(settledCategoryName({named(""), named("Banks")}, d), "New category");
  // The surrounding spaces are trimmed before comparing, so this name counts as taken and the
  // number 2 is used.
  EXPECT_EQ(settledCategoryName({named(""), named(" New category ")}, d), "New category 2");
  EXPECT_EQ(settledCategoryName({named("New category"), named("New category 2"), named("")}, d), "New category 3");
  // A gap is filled from the start: "New category 2" alone leaves the plain name free.
  EXPECT_EQ(settledCategoryName({named("New category 2"), named("")}, d), "New category");
  EXPECT_EQ(settledCategoryName({named("Новая категория")}, categoryEditorTexts.ru.defaultName), "Новая категория 2");
}

// Builds on a sample that is otherwise offered and alters the address and port, so that its
// rejection comes from those and not from a half-filled entry.
LocationEntry placeholder(std::string name) {
  LocationEntry e = testing_samples::realityLocation(std::move(name), "0.0.0.0");
  e.port = 1;
  return e;
}

LocationEntry undialable(std::string name) {
  LocationEntry e = testing_samples::realityLocation(std::move(name), "nl.example.net");
  // Plain vless towards a public host: the core is never handed one.
  e.security = "none";
  e.flow.clear();
  return e;
}

// Uses a single list with one entry of each rejected sort between two good ones, and puts it
// through the filter, the lookup by name and the exit check, which must agree with one another.
TEST(OfferedLocations, PlaceholdersAndRowsTheCoreCannotDialAreNeitherOfferedNorPresent) {
  const std::vector<LocationEntry> entries = {
      testing_samples::realityLocation("🇩🇪 Frankfurt", "de.example.net"), placeholder("Renew your plan"),
      undialable("🇳🇱 Amsterdam"), testing_samples::realityLocation("Tokyo", "jp.example.net")};
  const auto offered = connectableLocationsOf(&entries);
  ASSERT_TRUE(offered.has_value());
  std::vector<std::string> names;
  for (const auto& e : *offered) names.push_back(e.name);
  // Checks the order too: the survivors keep their places relative to each other.
  EXPECT_EQ(names, (std::vector<std::string>{"🇩🇪 Frankfurt", "Tokyo"}));
  EXPECT_EQ(connectableLocationsOf(nullptr), std::nullopt);

  EXPECT_TRUE(isLocationOffered("Tokyo", entries));
  EXPECT_FALSE(isLocationOffered("Renew your plan", entries));
  EXPECT_FALSE(isLocationOffered("🇳🇱 Amsterdam", entries));
  // Names match exactly, so a difference in case alone makes a location absent.
  EXPECT_FALSE(isLocationOffered("tokyo", entries));

  // Tokyo is both listed and recorded as fallen back, which gets past the missing check and
  // reaches the second one. Amsterdam is in the list but cannot be dialled, and so counts as
  // missing.
  const std::set<std::string> fellBack = {"Tokyo"};
  EXPECT_EQ(categoryExitProblem(std::nullopt, &entries, fellBack), CategoryExitProblem::none);
  EXPECT_EQ(categoryExitProblem("🇳🇱 Amsterdam", &entries, fellBack), CategoryExitProblem::missing);
  EXPECT_EQ(categoryExitProblem("Tokyo", &entries, fellBack), CategoryExitProblem::fellBack);
  EXPECT_EQ(categoryExitProblem("🇩🇪 Frankfurt", &entries, fellBack), CategoryExitProblem::none);
  // While the list is not known nothing is missing.
  EXPECT_EQ(categoryExitProblem("Gone", nullptr, {}), CategoryExitProblem::none);
}

// Walks the badge through both sides of each tone limit, then through failures that leave a mark
// and failures that leave nothing.
TEST(LocationPingBadgeLook, LatencyColoursAndTheBadSignalMark) {
  const auto success = [](std::int64_t ms) {
    LocationReading r;
    r.available = true;
    r.latencyMs = ms;
    r.measuredAt = async::WallTime{};
    return r;
  };
  // The latency is left unset, since a failed reading is judged by its kind alone.
  const auto failure = [](PingFailureKind kind) {
    LocationReading r;
    r.available = false;
    r.failureKind = kind;
    r.measuredAt = async::WallTime{};
    return r;
  };
  struct Case {
    LocationReading reading;
    std::optional<PingBadgeLook> look;
  };
  // The pairs 99/100 and 249/250 pin the limits from both sides. Zero is a successful reading that
  // still gives no badge.
  const std::vector<Case> cases = {
      {success(0), std::nullopt},
      {success(42), PingBadgeLook{"42 ms", PingTone::success}},
      {success(99), PingBadgeLook{"99 ms", PingTone::success}},
      {success(100), PingBadgeLook{"100 ms", PingTone::warning}},
      {success(249), PingBadgeLook{"249 ms", PingTone::warning}},
      {success(250), PingBadgeLook{"250 ms", PingTone::danger}},
      {failure(PingFailureKind::refused), PingBadgeLook{std::nullopt, PingTone::danger}},
      {failure(PingFailureKind::config), PingBadgeLook{std::nullopt, PingTone::danger}},
      {failure(PingFailureKind::tunnel), PingBadgeLook{std::nullopt, PingTone::danger}},
      {failure(PingFailureKind::timeout), std::nullopt},
      {failure(PingFailureKind::dns), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pingBadgeOf(&c.reading), c.look) << c.reading.toString();
  EXPECT_EQ(pingBadgeOf(nullptr), std::nullopt);
}

}  // namespace
}  // namespace qv
