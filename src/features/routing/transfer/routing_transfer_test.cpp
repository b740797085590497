// The import guard and texts as pure rules; the import and the export over the real routing
// store, a settings file of its own, tag catalogues read from fixture databases and real
// file-system failures.
#include "features/routing/transfer/routing_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/config/geo/geo_providers.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/file_faults.h"
#include "support/geo_fixture_databases.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using Strings = std::vector<std::string>;

// The name is fixed to "C", and the preset link and exit that follow the domains in the aggregate
// stay at their defaults, so a case differs only in what the guard is given.
RoutingCategory category(std::string id, RuleAction action, Strings domains, OrderedSet<std::string> apps = {}) {
  return RoutingCategory{std::move(id), "C", action, std::move(apps), std::move(domains)};
}
// Domains come first here, although the category itself holds its apps before its domains.
RoutingProfile direct(Strings domains, OrderedSet<std::string> apps = {}) {
  return RoutingProfile{{category("d", RuleAction::direct, std::move(domains), std::move(apps))}};
}
Strings slash16s(int count) {
  Strings out;
  for (int i = 0; i < count; ++i) out.push_back(fmt::format("{}.{}.0.0/16", 1 + i / 256, i % 256));
  return out;
}

TEST(DirectRuleCidr, CountsOnlyPrefixesOutsideSpecialUse) {
  struct Case {
    const char* rule;
    std::optional<std::string> prefix;
  };
  // For a mapped prefix the first 96 bits are the fixed ::ffff: part, so /104 leaves 104 - 96 = 8
  // bits of IPv4, and the groups 800:0 are the bytes 8.0.0.0. The expected texts also pin the
  // trimming of blanks around a rule and lower-case hex digits.
  const Case cases[] = {
      {"0.0.0.0/0", "0.0.0.0/0"},
      {" 8.8.0.0/16 ", "8.8.0.0/16"},
      {"::/0", "::/0"},
      {"2001:DB8::/32", "2001:db8::/32"},
      {"::ffff:800:0/104", "8.0.0.0/8"},
      {"::ffff:a00:0/104", std::nullopt},  // 10.0.0.0/8 mapped
      {"8.8.8.8", std::nullopt},          // a bare address is not counted
      {"10.0.0.0/8", std::nullopt},       // special use
      {"192.168.4.0/24", std::nullopt},
      {"fe80::/16", std::nullopt},
      {"fe00::/8", "fe00::/8"},           // wider than fe80::/10, so not inside it
      {"example.org", std::nullopt},
      {"1.2.3.4/33", std::nullopt},
  };
  // Compared as text, with an absent prefix kept as nullopt, so a mismatch prints something
  // readable next to the rule.
  for (const auto& c : cases) {
    const auto prefix = directRuleCidr(c.rule);
    EXPECT_EQ(prefix ? std::optional<std::string>(cidrPrefixText(*prefix)) : std::nullopt, c.prefix) << c.rule;
  }
}

TEST(IsCatchAllKeywordRule, OnlyAKeywordEveryNameContains) {
  struct Case {
    const char* rule;
    bool catchAll;
  };
  // Blanks of any number and a single dot count as catch-alls in both spellings. "**" has nothing
  // between its stars and is let through, and "*..*" asks for two dots in a row, which ordinary
  // names do not contain.
  const Case cases[] = {{"*.*", true},        {"*   *", true},     {"keyword:.", true},  {"keyword: ", true},
                        {"**", false},        {"*bank*", false},   {"keyword:bank", false}, {"example.org", false},
                        {"*..*", false}};
  for (const auto& c : cases) EXPECT_EQ(isCatchAllKeywordRule(c.rule), c.catchAll) << c.rule;
}

TEST(DirectRulesTooBroad, RefusesWhatSendsAllOrMostTrafficAround) {
  struct Case {
    const char* what;
    RoutingProfile profile;
    Strings refused;
  };
  // Only direct categories send traffic around the tunnel, so the same entries under block must
  // come back unrefused.
  const auto withBlock = [](Strings domains) {
    return RoutingProfile{{category("b", RuleAction::block, std::move(domains))}};
  };
  Strings broad16 = slash16s(256);
  Strings broadWithFirst = {"0.0.0.0/0"};
  broadWithFirst.insert(broadWithFirst.end(), broad16.begin(), broad16.end());
  Strings all256 = slash16s(256);
  all256.insert(all256.begin(), "*.*");
  const Case cases[] = {
      {"the whole IPv4 space", direct({"0.0.0.0/0", "example.org"}), {"0.0.0.0/0"}},
      {"the whole IPv6 space", direct({"::/0"}), {"::/0"}},
      {"a /8", direct({"8.0.0.0/8", "9.0.0.0/9"}), {"8.0.0.0/8"}},
      {"special use", direct({"10.0.0.0/8", "192.168.0.0/16"}), {}},
      {"255 /16 prefixes", direct(slash16s(255)), {}},
      {"256 /16 prefixes, named after the others", direct(all256), [] {
         Strings s{"*.*"};
         Strings p = slash16s(256);
         s.insert(s.end(), p.begin(), p.end());
         return s;
       }()},
      {"a catch-all keyword", direct({"*.*", "*  *", "**"}), {"*.*", "*  *"}},
      {"the same in a block category", withBlock({"*.*", "0.0.0.0/0"}), {}},
      {"bare roots as apps", direct({}, {"/", "C:\\", "steam", "//", "/usr/bin/x"}), {"/", "C:\\", "//"}},
      {"IPv6 prefixes adding up to 2^112", direct({"2001:db8::/17", "2001:db8:8000::/17"}),
       {"2001:db8::/17", "2001:db8:8000::/17"}},
  };
  // ElementsAreArray also checks the order, which the refusal text shows to the user.
  for (const auto& c : cases) EXPECT_THAT(directRulesTooBroad(c.profile), ElementsAreArray(c.refused)) << c.what;
}

TEST(DirectRulesTooBroad, AHugeListSaturatesInsteadOfWrappingAround) {
  // 2^17 /17 prefixes of IPv6 add up to 2^128: a 128-bit sum would wrap to 0.
  Strings many(1 << 17, "2001:db8::/17");
  // Each copy counts and each is returned, with no merging of duplicates. A sum wrapped to 0 would
  // fall below the limit and give an empty list instead.
  EXPECT_EQ(directRulesTooBroad(direct(many)).size(), many.size());
}

TEST(ImportResultText, NamesWhatWasSkipped) {
  struct Case {
    AppLanguage language;
    std::size_t apps, entries;
    const char* text;
  };
  // Each language has four forms: nothing skipped, apps only, entries only, and both. The rows
  // with both use the different counts 1 and 2, so swapped arguments would show.
  const Case cases[] = {
      {AppLanguage::en, 0, 0, "Routing settings imported"},
      {AppLanguage::en, 3, 0,
       "Imported. 3 app name(s) from another platform were skipped — they cannot match anything here. Domains and "
       "modes came across."},
      {AppLanguage::en, 0, 2, "Imported. Entries with xray prefixes skipped: 2."},
      {AppLanguage::en, 1, 2, "Imported. Skipped apps from another platform: 1; entries with xray prefixes: 2."},
      {AppLanguage::ru, 0, 0, "Настройки маршрутизации импортированы"},
      {AppLanguage::ru, 4, 0,
       "Импортировано. Пропущено приложений с другой платформы: 4 — их имена здесь ни с чем не совпадут. Домены и "
       "режимы перенесены."},
      {AppLanguage::ru, 0, 5, "Импортировано. Пропущено записей с префиксами xray: 5."},
      {AppLanguage::ru, 1, 2, "Импортировано. Пропущено приложений с другой платформы: 1, записей с префиксами xray: 2."},
  };
  for (const auto& c : cases) EXPECT_EQ(importResultText(c.language, c.apps, c.entries), c.text);
}

TEST(ParseRoutingImport, RefusesWhatIsNoObject) {
  struct Case {
    const char* text;
    const char* description;
  };
  // The third row gives only the prefix, because the rest of that message is the JSON parser's own
  // wording.
  const Case cases[] = {{"[1, 2]", "FormatException: Expected a JSON object"},
                        {"\"text\"", "FormatException: Expected a JSON object"},
                        {"not json", "FormatException: "}};
  for (const auto& c : cases) {
    // Kept as an exception_ptr because the description is made from one; it stays null if nothing
    // is thrown, which the assertion below catches before the pointer is used.
    std::exception_ptr error;
    try {
      parseRoutingImport(c.text);
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error) << c.text;
    EXPECT_THAT(rulesTransferFailureDescription(error), testing::StartsWith(c.description)) << c.text;
  }
  // A field of the wrong kind is no format error: its type is named.
  std::exception_ptr wrongKind;
  try {
    // The text is a valid object, so it passes the format check and fails later, at the numeric id
    // where a string is expected.
    parseRoutingImport(R"({"categories": [{"id": 1}]})");
  } catch (...) {
    wrongKind = std::current_exception();
  }
  ASSERT_TRUE(wrongKind);
  EXPECT_EQ(rulesTransferFailureDescription(wrongKind), "JsonTypeError");
  // Any object is accepted.
  EXPECT_EQ(parseRoutingImport(R"({"hello": 1})").profile.categories.size(), 0u);
}

// The location and global differ from those in the export imported below, so a value wrongly taken
// from the file would show.
constexpr const char* kCurrent = R"({"categories": [
    {"id": "cat-old", "name": "Old", "action": "direct", "apps": ["steam"], "domains": ["old.test"]}],
  "selectedServer": "🇯🇵 Tokyo", "global": true, "defaultDirect": false, "platform": "linux"})";

// Runs imports against a container whose settings store and geo catalogue are replaced by local
// ones. SetUp must fill the store before the container exists, because the notifier loads its
// profile and remembered exits from there.
class RoutingImportTest : public testing::Test {
 protected:
  void SetUp() override {
    resetAppLogForTests();
    // These are the only known tags: geosite:youtube passes, in spite of its lower case, while
    // geosite:nosuch and geoip:zz are unknown.
    test::writeGeoFixtureDatabases(geoDir_.path(), {"YOUTUBE", "GOOGLE"}, {"RU"});
    prefs_ = prefs::PrefsStore::openNow(dir_.path() / "shared_preferences.json", "qv");
    ASSERT_TRUE(async::runUntil(prefs_->setString(settings::routingProfile.key, kCurrent)));
    ASSERT_TRUE(async::runUntil(
        prefs_->setString(settings::categoryExitsBySub.key, R"({"7": {"cat-old": "🇩🇪 Frankfurt"}})")));
    const fs::path geo = geoDir_.path();
    container_ = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        routingSettingsStoreProvider.overrideWithValue(prefs_),
        geoTagCatalogProvider.overrideWith([geo] { return std::make_shared<test::FixtureGeoCatalog>(geo); })});
    // Loading is asynchronous, so the tests must not look at the profile or the memory before it
    // has finished.
    async::runUntil(notifier()->ready());
    // Without this check the later test that the exits are forgotten would also pass if they had
    // never been loaded.
    ASSERT_FALSE(notifier()->memory().categoryExits.empty());
  }
  std::shared_ptr<RoutingProfileNotifier> notifier() { return container_->read(routingProfileProvider.notifier()); }
  RoutingProfile profile() { return container_->read(routingProfileProvider); }
  // Reads the saved text again instead of the notifier's state, so that a change kept only in
  // memory is noticed.
  RoutingProfile storedProfile() {
    return parseRoutingProfile(json::parseOrdered(*prefs_->getString(settings::routingProfile.key)));
  }
  // Parsing runs first, so a malformed text throws here before the container is touched. A refusal
  // is no exception: it comes back as the answer.
  std::string apply(std::string_view text, AppLanguage language = AppLanguage::en) {
    return async::runUntil(applyRoutingImport(*container_, language, parseRoutingImport(text)));
  }

  // Members are destroyed in reverse order: the container goes first, then this reference to the
  // store, and the folders they use last.
  files::TempDir dir_{"routing-import-"};
  files::TempDir geoDir_{"routing-import-geo-"};
  std::shared_ptr<prefs::PrefsStore> prefs_;
  std::unique_ptr<state::ProviderContainer> container_;
};

TEST_F(RoutingImportTest, ThisPlatformsExportReplacesTheRulesAndKeepsLocationAndGlobal) {
  // Carries a preset link, an exit, another location and global off, so the checks below can tell
  // which of them an import takes over.
  RoutingProfile exported{{RoutingCategory{"cat-new", "Video", RuleAction::vpn, {"mpv"}, {"geosite:youtube", "v.test"},
                                           "video", 3, "🇩🇪 Frankfurt"},
                           RoutingCategory{"cat-banks", "Banks", RuleAction::direct, {}, {"bank.test"}}},
                          "Elsewhere", false, true};
  EXPECT_EQ(apply(encodeRoutingExport(exported)), "Routing settings imported");
  const RoutingProfile now = profile();
  ASSERT_EQ(now.categories.size(), 2u);
  EXPECT_EQ(now.categories[0].id, "cat-new");
  // The preset "video" at version 3 is in the file, but the import cuts the link.
  EXPECT_EQ(now.categories[0].presetId, std::nullopt);
  EXPECT_EQ(now.categories[0].presetVersion, std::nullopt);
  EXPECT_EQ(now.categories[0].exit, "🇩🇪 Frankfurt");
  EXPECT_EQ(now.categories[0].apps, OrderedSet<std::string>{"mpv"});
  // The file says "Elsewhere" and global off; both are ignored in favour of the current values.
  EXPECT_EQ(now.selectedServer, "🇯🇵 Tokyo");
  EXPECT_TRUE(now.global);
  // The file's traffic mode is taken without a question.
  EXPECT_TRUE(now.defaultDirect);
  EXPECT_EQ(storedProfile(), now);
  // Exits remembered for the old categories are forgotten.
  EXPECT_TRUE(notifier()->memory().categoryExits.empty());
  // Either outcome will do: the key is gone, or it holds an empty object.
  const auto exits = prefs_->getString(settings::categoryExitsBySub.key);
  EXPECT_TRUE(!exits || json::parseOrdered(*exits).empty()) << exits.value_or("");
}

TEST_F(RoutingImportTest, AnotherPlatformsExportKeepsDomainsAndCountsTheSkippedApps) {
  // The platform differs from this one, so both app names are dropped and counted. "full:x.test"
  // is matcher syntax and makes the one skipped entry, which leaves w.test.
  const std::string windows = R"({"platform": "windows", "defaultDirect": false, "categories": [
      {"id": "w", "name": "W", "action": "direct", "apps": ["chrome.exe", "steam.exe"], "domains": ["w.test", "full:x.test"]}]})";
  EXPECT_EQ(apply(windows), "Imported. Skipped apps from another platform: 2; entries with xray prefixes: 1.");
  ASSERT_EQ(profile().categories.size(), 1u);
  EXPECT_TRUE(profile().categories[0].apps.empty());
  EXPECT_EQ(profile().categories[0].domains, Strings{"w.test"});
  // A second import on top of the first: the category "w" is replaced, not added to.
  EXPECT_EQ(apply(R"({"platform": "android", "categories": [
      {"id": "a", "name": "A", "action": "vpn", "apps": ["org.telegram.messenger"], "domains": ["t.test"]}]})",
                  AppLanguage::ru),
            "Импортировано. Пропущено приложений с другой платформы: 1 — их имена здесь ни с чем не совпадут. Домены и "
            "режимы перенесены.");
}

TEST_F(RoutingImportTest, RefusalsChangeNothing) {
  const RoutingProfile before = profile();
  // The raw text is kept as well, because even a rewrite with equal content would count as a
  // change.
  const std::string beforeText = *prefs_->getString(settings::routingProfile.key);
  struct Case {
    std::string file;
    std::string answer;
  };
  // The first answer names both refused entries in the order of the file. The second uses a vpn
  // category, so the guard for direct rules has nothing to refuse and the geo check is reached;
  // the known geosite:youtube is not named.
  const std::vector<Case> cases = {
      {R"({"categories": [{"id": "x", "name": "X", "action": "direct", "apps": [], "domains": ["0.0.0.0/0", "*.*"]}]})",
       "Import rejected — a “Direct” rule would send all or most of your traffic around the VPN: 0.0.0.0/0, *.*. If "
       "that is what you want, add it by hand."},
      {R"({"categories": [{"id": "x", "name": "X", "action": "vpn", "apps": [], "domains": ["geosite:youtube", "geosite:nosuch", "geoip:zz"]}]})",
       "Import rejected — unknown geo tags: geosite:nosuch, geoip:zz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply(c.file), c.answer);
    EXPECT_EQ(profile(), before);
    EXPECT_EQ(*prefs_->getString(settings::routingProfile.key), beforeText);
  }
  // The file names no platform, so its app "/" is not dropped as foreign and reaches the guard.
  EXPECT_THAT(apply(R"({"categories": [{"id": "x", "name": "X", "action": "direct", "apps": ["/"], "domains": []}]})",
                    AppLanguage::ru),
              HasSubstr("Импорт отклонён — правило «Напрямую» пустило бы мимо VPN весь трафик или большую его часть: /. "));
  // 255 prefixes of /16 and a special-use /8 are let through.
  nlohmann::json narrow{{"categories", {{{"id", "n"}, {"name", "N"}, {"action", "direct"}, {"apps", Strings{}},
                                         {"domains", [] {
                                            Strings s = slash16s(255);
                                            // On its own this /8 has 2^24 addresses and would be
                                            // refused, but as a special-use range it is not
                                            // counted. The sum stays at 255 * 2^16.
                                            s.push_back("10.0.0.0/8");
                                            return s;
                                          }()}}}}};
  EXPECT_EQ(apply(narrow.dump()), "Routing settings imported");
  // 255 + 1 entries: the special-use prefix is kept in the profile, only left out of the sum.
  EXPECT_EQ(profile().categories[0].domains.size(), 256u);
}

TEST(RoutingExportFile, APrettyExportThatReadsBackAndLeavesNoStagingFile) {
  files::TempDir dir("routing-export-");
  const RoutingProfile profile{{RoutingCategory{"cat-1", "Банки", RuleAction::direct, {"bank"}, {"bank.test"}, "banks", 2}},
                               "🇯🇵 Tokyo", false, false};
  const std::string text = encodeRoutingExport(profile);
  // Pins the indentation at two spaces a level and the id as the first key of a category.
  EXPECT_THAT(text, HasSubstr("\n  \"categories\": [\n    {\n      \"id\": \"cat-1\""));
  EXPECT_THAT(text, HasSubstr("\"platform\": \"linux\""));
  EXPECT_THAT(text, HasSubstr("Банки"));
  const fs::path file = dir.path() / "quorvane-routing.json";
  // The target exists already, so the export has to replace a file and not just create one.
  files::writeFileAtomically(file, "the user's old file");
  writeRoutingExportFile(file, text);
  EXPECT_EQ(files::readFile(file), text);
  // Equality covers the preset link too: parsing keeps it, and it is cut only when the import is
  // applied. The app survives because the export names this platform.
  EXPECT_EQ(parseRoutingImport(readRoutingImportFile(file)).profile, profile);
  // One entry means the staging file written next to the target has been renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RoutingExportFile, AFailedWriteLeavesTheOldFileAndNoHalfFile) {
  files::TempDir dir("routing-export-fail-");
  const fs::path file = dir.path() / "quorvane-routing.json";
  files::writeFileAtomically(file, "the user's old file");
  const std::string big(1 << 20, 'x');
  {
    // The fault is limited to this block, so the checks after it run with normal writes again.
    test::NoRoomToWrite full;
    ASSERT_TRUE(full.active());
    EXPECT_THROW(writeRoutingExportFile(file, big), files::FileError);
  }
  EXPECT_EQ(files::readFile(file), "the user's old file");
  // The staging file of the failed write must be removed too, not only the target left alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // Now the folder refuses new entries, so the staging file cannot even be created. Declared after
  // the folder object, the lock is released before the folder is deleted.
  test::ImmutableWhileAlive locked(dir.path());
  ASSERT_TRUE(locked.active()) << "the test needs the right to make a folder immutable";
  std::exception_ptr error;
  try {
    writeRoutingExportFile(file, "new");
  } catch (...) {
    error = std::current_exception();
  }
  ASSERT_TRUE(error);
  // The system's error number has to be in the description, so that the log tells a full disk from
  // a missing permission.
  EXPECT_THAT(rulesTransferFailureDescription(error), testing::MatchesRegex(R"(FileSystemException: .*\(.*, errno [0-9]+\))"));
  EXPECT_EQ(files::readFile(file), "the user's old file");
}

TEST(RoutingImportFile, MalformedUtf8IsAFormatError) {
  files::TempDir dir("routing-import-file-");
  const fs::path file = dir.path() / "bad.json";
  // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF next; 0x28 is a plain "(",
  // so the text is not UTF-8.
  files::writeFileAtomically(file, "{\"name\": \"\xC3\x28\"}");
  EXPECT_THROW(readRoutingImportFile(file), RoutingImportFormatError);
  // A file that cannot be read is a different error from one with bad content, and callers can
  // tell them apart by type.
  EXPECT_THROW(readRoutingImportFile(dir.path() / "missing.json"), files::FileError);
}

TEST(LogRulesTransferFailure, OneWarningUnderTheRoutingTag) {
  // The log is shared by the whole process, so lines left by other tests would break the count
  // below.
  resetAppLogForTests();
  logRulesTransferFailure("import", std::make_exception_ptr(RoutingImportFormatError("Expected a JSON object")));
  const auto lines = appLogLinesSnapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "[vpn-routing] rules import failed: FormatException: Expected a JSON object");
  EXPECT_EQ(lines[0].level, "warning");
}

}  // namespace
}  // namespace qv
