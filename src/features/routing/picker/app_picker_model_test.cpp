/*
 * Checks the picker's model without any widget: the process rows through the same chain of key
 * cache, filter and ordering that a search goes through, then the items laid around them, the name
 * checks and the package arrangement. The process tests share one constant list whose entries each
 * stand for a case, and compare titles or item kinds rather than whole rows. The two caches are
 * checked through their build counters, which tell a reused result from a recomputed one.
 */
#include "features/routing/picker/app_picker_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Kind = PickerItem::Kind;

// The defaults give an ordinary program, so a call spells out only what makes its entry special.
ScannedApp app(std::string process, std::string title, bool system = false,
               std::optional<std::string> interpreter = std::nullopt, bool viaScript = false) {
  ScannedApp a;
  a.processName = std::move(process);
  a.displayName = std::move(title);
  a.system = system;
  a.interpreter = std::move(interpreter);
  a.viaScript = viaScript;
  return a;
}

// Titles of the rows the picker would list, "*" marking the ticked ones.
std::vector<std::string> shown(const std::vector<ScannedApp>& list, bool showSystem, const std::string& field,
                               const OrderedSet<std::string>& selection) {
  // A fresh cache for each call, so no keys carry over from another list.
  SearchKeyCache cache;
  const auto ordered =
      orderProcessRows(list, filterScannedApps(list, cache.keysFor(list), showSystem, pickerQueryOf(field)), selection);
  std::vector<std::string> out;
  // Positions below ordered.ticked are the ticked ones, hence the star depends on k and not on the
  // entry.
  for (std::size_t k = 0; k < ordered.rows.size(); ++k) out.push_back(list[ordered.rows[k]].displayName + (k < ordered.ticked ? "*" : ""));
  return out;
}

// Two entries have an empty process name and an interpreter, one of them started via a script;
// "Background" is the only system entry; "Browser" can be found by "fire" only through its process
// name.
const std::vector<ScannedApp> kList{
    app("", "Backup tool", false, "python3"),
    app("firefox", "Firefox"),
    app("firefox-bin", "Browser"),
    app("gimp", "GIMP"),
    app("plain", "Background", true),
    app("", "Launcher", false, "sh", true),
    app("Telegram", "Telegram"),
};

TEST(ProcessPickerRows, TheQueryTheSystemSwitchAndTheTickedRowsFirst) {
  using Titles = std::vector<std::string>;
  // Only "Background" is missing while the switch is off; turning it on puts the entry back in its
  // place in the list, between GIMP and Launcher.
  EXPECT_EQ(shown(kList, false, "", {}), (Titles{"Backup tool", "Firefox", "Browser", "GIMP", "Launcher", "Telegram"}));
  EXPECT_EQ(shown(kList, true, "", {}),
            (Titles{"Backup tool", "Firefox", "Browser", "GIMP", "Background", "Launcher", "Telegram"}));
  // Trimmed and lower-cased: the title Firefox and the process firefox-bin both hold "fire".
  EXPECT_EQ(shown(kList, false, "  Fire ", {}), (Titles{"Firefox", "Browser"}));
  EXPECT_EQ(shown(kList, false, "nothing like it", {}), Titles{});
  // Ticked by exact process name; case counts; an interpreter-run row is never ticked.
  EXPECT_EQ(shown(kList, false, "", {"telegram", "gimp", "Telegram", ""}),
            (Titles{"GIMP*", "Telegram*", "Backup tool", "Firefox", "Browser", "Launcher"}));
  // A ticked row hidden by the switch stays hidden.
  EXPECT_EQ(shown(kList, false, "", {"plain"}), (Titles{"Backup tool", "Firefox", "Browser", "GIMP", "Launcher", "Telegram"}));
}

TEST(ProcessPickerRows, SearchKeysAreMadeOncePerList) {
  SearchKeyCache cache;
  // A reference into the cache, so it must be read before the cache is asked for another list.
  const auto& keys = cache.keysFor(kList);
  // Title first, then process name, both lower-cased: "Firefox" and "firefox" give the same word
  // twice.
  EXPECT_EQ(keys[1], "firefox\nfirefox");
  cache.keysFor(kList);
  cache.keysFor(kList);
  EXPECT_EQ(cache.builds(), 1);
  const std::vector<ScannedApp> other{app("x", "X")};
  // The other list has a different address and length, so its single key replaces the seven held
  // before.
  EXPECT_EQ(cache.keysFor(other).size(), 1u);
  EXPECT_EQ(cache.builds(), 2);
}

TEST(ProcessPickerRows, TheListsNotesHeadersAndFooter) {
  const auto items = [](const std::vector<ScannedApp>& list, const OrderedSet<std::string>& selection, bool note) {
    // Every position goes in, as if neither the query nor the switch had hidden a row.
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < list.size(); ++i) all.push_back(i);
    std::vector<Kind> kinds;
    // Only the kinds are kept; which row stands where is left to the ordering test.
    for (const auto& item : pickerItems(list, orderProcessRows(list, all, selection), note)) kinds.push_back(item.kind);
    return kinds;
  };
  const std::vector<ScannedApp> plain{app("firefox", "Firefox"), app("gimp", "GIMP")};
  // firefox ticked: the selected header, its row, the other header, the rest, the footer.
  EXPECT_EQ(items(plain, {"firefox"}, false),
            (std::vector<Kind>{Kind::selectedHeader, Kind::row, Kind::otherHeader, Kind::row, Kind::footer}));
  // All ticked: no "Other apps"; none ticked: neither header.
  EXPECT_EQ(items(plain, {"firefox", "gimp"}, false),
            (std::vector<Kind>{Kind::selectedHeader, Kind::row, Kind::row, Kind::footer}));
  // The tab note comes before everything else, even when no header follows it.
  EXPECT_EQ(items(plain, {}, true), (std::vector<Kind>{Kind::tabNote, Kind::row, Kind::row, Kind::footer}));
  // The scripts note comes with an interpreter-run row, not with a script-started one alone.
  EXPECT_EQ(items({app("", "Launcher", false, "sh", true)}, {}, false), (std::vector<Kind>{Kind::row, Kind::footer}));
  EXPECT_EQ(items({app("", "Tool", false, "python3")}, {}, false),
            (std::vector<Kind>{Kind::scriptsNote, Kind::row, Kind::footer}));
  // Nothing left: the note and the footer, the empty text between them.
  EXPECT_EQ(items({}, {}, true), (std::vector<Kind>{Kind::tabNote, Kind::footer}));

  // "gimp" is at position 1 and the only one ticked. Without a tab note or a scripts note, the
  // selected header is the first item, and its number is 1.
  const auto header = pickerItems(plain, orderProcessRows(plain, {0, 1}, {"gimp"}), false).front();
  EXPECT_EQ(header.count, 1u);
}

TEST(ProcessPickerRows, ManagedRuntimesAndTitlesTypedForNames) {
  for (const char* name : {"java", "Java", "dotnet", "idea", "studio", "rustrover"}) EXPECT_TRUE(isManagedRuntimeName(name)) << name;
  // The whole name has to match: "javaw" only begins with a listed name.
  for (const char* name : {"javaw", "firefox", "", "code"}) EXPECT_FALSE(isManagedRuntimeName(name)) << name;
  EXPECT_TRUE(looksLikeAppTitle("My App"));
  EXPECT_TRUE(looksLikeAppTitle("  Visual Studio Code "));
  // The slash decides before the blank is looked at, so a path with a blank in a folder name is no
  // title.
  EXPECT_FALSE(looksLikeAppTitle("/opt/My App/run"));
  EXPECT_FALSE(looksLikeAppTitle("  firefox  "));
  EXPECT_FALSE(looksLikeAppTitle(""));
}

TEST(PackagePicker, SelectedFirstByNameWithPlaceholdersThenTheListsOrder) {
  // Deliberately not in alphabetical order, with one lower-case name, so that sorting by name and
  // keeping the list's order give different results.
  const std::vector<InstalledApp> list{{"org.zeta", "Zeta", std::nullopt},
                                       {"org.alpha", "alpha", std::nullopt},
                                       {"com.bank", "Bank", std::nullopt},
                                       {"org.cinema", "Cinema", std::vector<std::uint8_t>{1}}};
  const auto names = [](const ArrangedInstalledApps& arranged) {
    std::vector<std::string> out;
    for (const auto& a : arranged.apps) out.push_back(a.name);
    return out;
  };
  // "org.gone" is not in the list and has to come back as a placeholder named after its package.
  const OrderedSet<std::string> selection{"org.zeta", "org.gone", "com.bank"};
  auto arranged = arrangeInstalledApps(list, selection, "");
  // The ticked part sorts as "bank", "org.gone", "zeta"; "alpha" and "Cinema" follow in list
  // order.
  EXPECT_EQ(names(arranged), (std::vector<std::string>{"Bank", "org.gone", "Zeta", "alpha", "Cinema"}));
  EXPECT_EQ(arranged.ticked, 3u);
  // The query filters both parts: a package matches too; a placeholder only by its name.
  arranged = arrangeInstalledApps(list, selection, "org.");
  // Bank drops out, since neither "bank" nor "com.bank" holds "org."; Zeta stays through its
  // package. That leaves two ticked.
  EXPECT_EQ(names(arranged), (std::vector<std::string>{"org.gone", "Zeta", "alpha", "Cinema"}));
  EXPECT_EQ(arranged.ticked, 2u);

  InstalledAppsArrangement memo;
  memo.arranged(list, selection, "");
  memo.arranged(list, OrderedSet<std::string>{"com.bank", "org.gone", "org.zeta"}, "");  // the same set
  EXPECT_EQ(memo.builds(), 1);
  // The list and the selection are unchanged, so the new query alone causes the second build.
  memo.arranged(list, selection, "b");
  EXPECT_EQ(memo.builds(), 2);
}

}  // namespace
}  // namespace qv
