/*
 * Pins down the JSON form of the routing rules: exact output, round trips, repairs, filters,
 * migration of the older form and the inputs that make a read fail. Most tests feed a raw JSON
 * text through the small read helper and inspect the resulting profile. Several use case tables
 * and print the failing input. The last tests cover the helpers: platform guessing, the lists of
 * dropped entries and the conversion of values to text.
 */
#include "features/routing/profile/routing_profile_json.h"

#include "core/config/geo/test_printing.h"
#include "platform/json/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;
using OrderedJson = nlohmann::ordered_json;

// Parses into the ordered type, so keys and items keep their document order in the comparisons.
OrderedJson doc(std::string_view text) { return json::parseOrdered(text); }
RoutingProfile read(std::string_view text) { return parseRoutingProfile(doc(text)); }

std::vector<std::string> appsOf(const RoutingCategory& category) { return category.apps.items(); }

// Mixes the cases that a round trip could damage: a repeated domain, an empty name, non-Latin
// text, empty lists, and categories with and without the optional fields.
RoutingProfile sampleProfile() {
  RoutingProfile profile;
  profile.categories.push_back(RoutingCategory{"cat-a", "Work", RuleAction::vpn, {"firefox", "thunderbird"},
                                               {"example.com", "*ads*", "geosite:cn", "10.0.0.0/8", "example.com"},
                                               "streaming", 3, "Amsterdam"});
  profile.categories.push_back(RoutingCategory{"tv-apps", "", RuleAction::direct, {}, {}, std::nullopt, std::nullopt, std::nullopt});
  profile.categories.push_back(RoutingCategory{"cat-b", "Блок", RuleAction::block, {"telemetryd"}, {"tracker.test"}});
  profile.selectedServer = "Frankfurt";
  profile.global = false;
  profile.defaultDirect = true;
  return profile;
}

TEST(RoutingProfileJsonTest, WritesTheStoredFormInKeyOrder) {
  RoutingProfile profile;
  profile.categories.push_back(RoutingCategory{"cat-1", "A", RuleAction::direct, {"b", "a"}, {"x.test"}});
  profile.categories.push_back(RoutingCategory{"cat-2", "B", RuleAction::vpn, {}, {}, "p", 2, "Oslo"});
  // Compares whole strings because key order is part of the stored form. The first category has no
  // optional keys at all, while the missing selected location is written as null.
  EXPECT_EQ(json::compact(routingProfileToJson(profile)),
            R"({"categories":[)"
            R"({"id":"cat-1","name":"A","action":"direct","apps":["b","a"],"domains":["x.test"]},)"
            R"({"id":"cat-2","name":"B","action":"vpn","apps":[],"domains":[],"presetId":"p","presetVersion":2,"exit":"Oslo"}],)"
            R"("selectedServer":null,"global":false,"defaultDirect":false,"platform":"linux"})");
  EXPECT_EQ(json::compact(domainRuleToJson({"a.test", RuleAction::vpn, "Oslo"})),
            R"({"pattern":"a.test","action":"vpn","exit":"Oslo"})");
  EXPECT_EQ(json::compact(domainRuleToJson({"a.test", RuleAction::block, std::nullopt})),
            R"({"pattern":"a.test","action":"block"})");
}

TEST(RoutingProfileJsonTest, RoundTripKeepsEveryField) {
  const auto profile = sampleProfile();
  const auto text = json::compact(routingProfileToJson(profile));
  // Holds because the written platform is this one, which keeps all the applications, and because
  // none of the sample's domains use the matcher syntax.
  EXPECT_EQ(parseRoutingProfile(json::parseOrdered(text)), profile);
  // Pretty-printed (the export form) reads the same.
  EXPECT_EQ(parseRoutingProfile(json::parseOrdered(routingProfileToJson(profile).dump(2))), profile);
}

TEST(RoutingCategoryJsonTest, IdsAreMadeForMissingBlankAndRepeatedOnes) {
  const auto profile = read(R"({"categories":[
      {"id":"cat-x","name":"first"},
      {"name":"no id"},
      {"id":"   ","name":"blank id"},
      {"id":" cat-x ","name":"repeat"}]})");
  ASSERT_EQ(profile.categories.size(), 4u);
  EXPECT_EQ(profile.categories[0].id, "cat-x");
  // The last id is " cat-x ", which repeats the first one once trimmed, so it is replaced just
  // like the missing and the blank one.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_THAT(profile.categories[i].id, MatchesRegex("cat-[0-9a-z]+-[0-9a-z]+"));
  // Both ids are generated during the same read, often within one millisecond.
  EXPECT_NE(profile.categories[1].id, profile.categories[2].id);
  EXPECT_NE(profile.categories[3].id, "cat-x");
}

// A category without a usable action falls back to vpn. Action names are case-sensitive, so
// "DIRECT" counts as unknown, and enabled false overrides a valid "direct".
TEST(RoutingCategoryJsonTest, ActionEnabledAndTextFields) {
  struct Case {
    const char* object;
    RuleAction action;
  };
  const Case cases[] = {
      {R"({"action":"direct"})", RuleAction::direct},
      {R"({"action":"block","enabled":true})", RuleAction::block},
      {R"({"action":"direct","enabled":false})", RuleAction::vpn},
      {R"({"action":"DIRECT"})", RuleAction::vpn},
      {R"({"action":7})", RuleAction::vpn},
      {R"({})", RuleAction::vpn},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRoutingCategory(doc(c.object)).action, c.action) << c.object;

  const auto category = parseRoutingCategory(doc(R"({"id":" c1 ","name":"  Games ","presetId":"  ",
      "presetVersion":4.9,"exit":"  Oslo  "})"));
  EXPECT_EQ(category.id, "c1");
  EXPECT_EQ(category.name, "Games");
  // A blank preset id reads as none, while the fractional version next to it is cut to a whole
  // number.
  EXPECT_EQ(category.presetId, std::nullopt);
  EXPECT_EQ(category.presetVersion, 4);
  EXPECT_EQ(category.exit, "Oslo");
  EXPECT_EQ(parseRoutingCategory(doc(R"({"exit":"   "})")).exit, std::nullopt);
  // An exit of the wrong kind is dropped quietly; a numeric id or name would fail the read
  // instead.
  EXPECT_EQ(parseRoutingCategory(doc(R"({"exit":5})")).exit, std::nullopt);
  EXPECT_EQ(parseRoutingCategory(doc(R"({"name":null})")).name, "");
}

TEST(RoutingCategoryJsonTest, AppsFormASetAndDomainsKeepRepeats) {
  const auto category = parseRoutingCategory(doc(R"({"id":"c",
      "apps":["  steam ","steam","",null,42,true,1.0],
      "domains":["a.test"," a.test ","   ",null,"b.test"]})"));
  // "  steam " and "steam" become one entry after trimming, the empty text and the null vanish,
  // and the number, the boolean and the real become text. The real keeps its ".0".
  EXPECT_THAT(appsOf(category), ElementsAre("steam", "42", "true", "1.0"));
  EXPECT_THAT(category.domains, ElementsAre("a.test", "a.test", "b.test"));
}

// The same four applications are read under different source platforms. A stated platform keeps or
// drops all of them together; without one, each name is judged by its shape.
TEST(RoutingProfileJsonTest, ApplicationsArePassedThroughThePlatformTest) {
  const char* apps = R"(["firefox","Game.EXE","com.example.app","org.gnome.Maps"])";
  struct Case {
    const char* platform;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {R"("linux")", {"firefox", "Game.EXE", "com.example.app", "org.gnome.Maps"}},
      {R"(" linux ")", {"firefox", "Game.EXE", "com.example.app", "org.gnome.Maps"}},
      {R"("windows")", {}},
      {R"("android")", {}},
      // Written without a platform: only names that look like another platform's go.
      {nullptr, {"firefox"}},
  };
  for (const auto& c : cases) {
    // The platform values in the table are JSON fragments with their own quotes. A null pointer
    // leaves the key out altogether, which differs from an empty text.
    const std::string platform = c.platform ? std::string(R"(,"platform":)") + c.platform : "";
    const auto text = std::string(R"({"categories":[{"id":"c","apps":)") + apps +
                      R"(,"domains":["a.test"]}],"global":true)" + platform + "}";
    const auto profile = read(text);
    ASSERT_EQ(profile.categories.size(), 1u) << text;
    EXPECT_EQ(appsOf(profile.categories[0]), c.kept) << text;
    // Domains and switches do not depend on the platform and survive even when all applications
    // are dropped.
    EXPECT_THAT(profile.categories[0].domains, ElementsAre("a.test"));
    EXPECT_TRUE(profile.global);
  }
}

// Also covers array elements that are not objects: they are passed over without failing the read,
// so two of the six elements remain.
TEST(RoutingProfileJsonTest, MatcherEntriesAndTheRetiredTorrentPresetAreDropped) {
  const auto profile = read(R"({"platform":"linux","categories":[
      {"id":"c1","domains":["keyword:ads"," Domain:x.test ","*ads*","geosite:cn","10.0.0.0/8","full:a.test"]},
      {"id":"c2","presetId":"torrent-direct","apps":["qbittorrent"]},
      "not an object", 5, null,
      {"id":"c3"}]})");
  ASSERT_EQ(profile.categories.size(), 2u);
  // Matcher prefixes are recognised after trimming and in any letter case, as " Domain:x.test "
  // shows. Wildcards, "geosite:" entries and address ranges are ordinary rules and stay.
  EXPECT_THAT(profile.categories[0].domains, ElementsAre("*ads*", "geosite:cn", "10.0.0.0/8"));
  EXPECT_EQ(profile.categories[1].id, "c3");
}

// Neither the text "true" nor the number 1 turns a switch on, and neither makes the read fail.
TEST(RoutingProfileJsonTest, SwitchesAreOnOnlyForTrue) {
  const auto profile = read(R"({"categories":[],"global":"true","defaultDirect":1,"selectedServer":" Oslo "})");
  EXPECT_FALSE(profile.global);
  EXPECT_FALSE(profile.defaultDirect);
  // The selected location keeps its spaces, unlike a category's exit.
  EXPECT_EQ(profile.selectedServer, " Oslo ");
}

// Puts a usable and an unusable entry into each older list, to show what is carried over and what
// is skipped.
TEST(RoutingProfileJsonTest, OlderFormMigratesIntoTwoCategories) {
  const auto profile = read(R"({
      "perApp":{"telegram":"direct","spyware":"block","browser":"vpn","":"direct","odd":5},
      "perAppDeny":["steam",null,7],
      "domains":[{"pattern":"ads.test","action":"block"},{"pattern":" local.test "},
                 {"pattern":"vpn.test","action":"vpn","exit":"Oslo"},{"pattern":"  "},"skip me"],
      "selectedServer":"Oslo","global":true,"defaultDirect":true})");
  ASSERT_EQ(profile.categories.size(), 2u);
  const auto& direct = profile.categories[0];
  EXPECT_EQ(direct.id, "migrated-direct");
  EXPECT_EQ(direct.name, "Без VPN");
  EXPECT_EQ(direct.action, RuleAction::direct);
  // "telegram" comes from the per-application map, then "steam" and the number 7 as text from the
  // deny list. The empty name, the null and the non-text action are skipped, and "browser" goes
  // because its action is vpn.
  EXPECT_THAT(appsOf(direct), ElementsAre("telegram", "steam", "7"));
  // " local.test " has no action, so it counts as direct, and its pattern is trimmed. The vpn rule
  // and the blank pattern leave no trace.
  EXPECT_THAT(direct.domains, ElementsAre("local.test"));
  const auto& blocked = profile.categories[1];
  EXPECT_EQ(blocked.id, "migrated-block");
  EXPECT_EQ(blocked.name, "Заблокировано");
  EXPECT_EQ(blocked.action, RuleAction::block);
  EXPECT_THAT(appsOf(blocked), ElementsAre("spyware"));
  EXPECT_THAT(blocked.domains, ElementsAre("ads.test"));
  EXPECT_EQ(profile.selectedServer, "Oslo");
  // Both switches are true in the document, yet the migration leaves them off.
  EXPECT_FALSE(profile.global);
  EXPECT_FALSE(profile.defaultDirect);
}

TEST(RoutingProfileJsonTest, OlderFormKeepsWhatOtherPlatformsWrote) {
  // The older form had no platform and no matcher filter: nothing of it is dropped.
  const auto profile = read(R"({"perAppDeny":["Game.exe"],"domains":[{"pattern":"full:a.test"}]})");
  // Just the direct category is made, since nothing in the document is blocked.
  ASSERT_EQ(profile.categories.size(), 1u);
  EXPECT_THAT(appsOf(profile.categories[0]), ElementsAre("Game.exe"));
  EXPECT_THAT(profile.categories[0].domains, ElementsAre("full:a.test"));
}

TEST(RoutingProfileJsonTest, ObjectWithoutRulesIsTheEmptyProfile) {
  // With no categories array the object takes the older-form path, which adds no category when it
  // finds no rules.
  EXPECT_EQ(read("{}"), RoutingProfile{});
  EXPECT_EQ(read(R"({"selectedServer":"Oslo","unknown":[1,2]})").selectedServer, "Oslo");
}

// One bad field anywhere rejects the document; no partial profile comes back. The list covers the
// current form, the older form and a top level that is not an object.
TEST(RoutingProfileJsonTest, WrongKindsFailTheWholeRead) {
  const char* documents[] = {
      R"({"categories":[],"selectedServer":5})",
      R"({"categories":[],"platform":true})",
      R"({"categories":[{"id":1}]})",
      R"({"categories":[{"name":false}]})",
      R"({"categories":[{"presetId":[]}]})",
      R"({"categories":[{"apps":"firefox"}]})",
      R"({"categories":[{"domains":{"a":1}}]})",
      R"({"categories":[{"presetVersion":"3"}]})",
      R"({"selectedServer":["Oslo"]})",
      R"({"domains":[{"pattern":5}]})",
      R"([])",
  };
  for (const auto* text : documents) {
    EXPECT_THROW(read(text), json::JsonReadError) << text;
  }
}

// Older rules default to direct, where categories default to vpn, and keep an exit for the vpn
// action alone.
TEST(DomainRuleJsonTest, OlderRules) {
  EXPECT_EQ(parseDomainRule(doc(R"({"pattern":" a.test "})")), (DomainRule{"a.test", RuleAction::direct, std::nullopt}));
  EXPECT_EQ(parseDomainRule(doc(R"({"pattern":"a.test","action":"vpn","exit":" Oslo "})")),
            (DomainRule{"a.test", RuleAction::vpn, "Oslo"}));
  EXPECT_EQ(parseDomainRule(doc(R"({"pattern":"a.test","action":"block","exit":"Oslo"})")),
            (DomainRule{"a.test", RuleAction::block, std::nullopt}));
  // An unknown action and a missing pattern are not errors here. The empty pattern is returned,
  // and the profile reader is the one that skips such a rule.
  EXPECT_EQ(parseDomainRule(doc(R"({"action":"nope"})")), (DomainRule{"", RuleAction::direct, std::nullopt}));
}

// The near misses mark the limits of the package shape: "com.example" has too few parts,
// "1com.example.app" starts with a digit and "my-app.bin.x" has a hyphen. "org.gnome.Maps" does
// fit, although desktop applications use such names too.
TEST(AppPlatformTest, NamesOfOtherPlatforms) {
  struct Case {
    const char* app;
    std::optional<std::string> platform;
  };
  const Case cases[] = {
      {"Game.EXE", "windows"},     {" steam.exe ", "windows"},     {"com.example.app", "android"},
      {"com.example", std::nullopt}, {"Com.Example.App", "android"}, {"1com.example.app", std::nullopt},
      {"firefox", std::nullopt},   {"org.gnome.Maps", "android"},  {"my-app.bin.x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(appPlatformOf(c.app), c.platform) << c.app;

  // A blank name matches no process, so it is refused even when the platform is this one.
  EXPECT_FALSE(isAppForThisPlatform("  ", "linux"));
  // An empty platform text counts as stated and differs from this platform, so even a plain name
  // is refused.
  EXPECT_FALSE(isAppForThisPlatform("firefox", std::string("")));
  // The same name is accepted from this platform and refused when the source is unknown, because
  // its shape is examined in the second case alone.
  EXPECT_TRUE(isAppForThisPlatform("Game.exe", std::string("linux")));
  EXPECT_FALSE(isAppForThisPlatform("Game.exe", std::nullopt));
  EXPECT_TRUE(isAppForThisPlatform("firefox", std::nullopt));
}

// The last category has text under "apps", which would make the strict reader throw; the lists
// must still be produced from the rest.
TEST(DropCountsTest, CountedFromTheRawDocument) {
  const auto document = doc(R"({"categories":[
      {"apps":[" Game.exe ","firefox",null,"com.a.b"],"domains":["keyword:x"," FULL:y ","a.test",null]},
      "skip",
      {"apps":"not an array","domains":["regexp:z"]}]})");
  EXPECT_THAT(foreignPlatformApps(document), ElementsAre("Game.exe", "com.a.b"));
  // Entries come back trimmed but in their original letter case, ready to be shown.
  EXPECT_THAT(matcherSyntaxRules(document), ElementsAre("keyword:x", "FULL:y", "regexp:z"));

  auto windows = document;
  windows["platform"] = "windows";
  // Once the document states another platform, "firefox" is listed too, though its name alone gave
  // no hint.
  EXPECT_THAT(foreignPlatformApps(windows), ElementsAre("Game.exe", "firefox", "com.a.b"));
  windows["platform"] = "linux";
  EXPECT_THAT(foreignPlatformApps(windows), IsEmpty());
  // An object under "categories" gives an empty list rather than an error.
  EXPECT_THAT(foreignPlatformApps(doc(R"({"categories":{}})")), IsEmpty());
}

TEST(JsonValueTextTest, ScalarsAsWritten) {
  EXPECT_EQ(jsonValueText(OrderedJson("x")), "x");
  EXPECT_EQ(jsonValueText(OrderedJson(42)), "42");
  EXPECT_EQ(jsonValueText(OrderedJson(-7)), "-7");
  // Checks that a whole number stored as a real is told apart from the integer form, which prints
  // without a fraction.
  EXPECT_EQ(jsonValueText(OrderedJson(2.0)), "2.0");
  EXPECT_EQ(jsonValueText(OrderedJson(0.5)), "0.5");
  EXPECT_EQ(jsonValueText(OrderedJson(false)), "false");
  // Values that are not scalars fall through to compact JSON with no added spaces.
  EXPECT_EQ(jsonValueText(doc(R"({"a":[1]})")), R"({"a":[1]})");
}

}  // namespace
}  // namespace qv
