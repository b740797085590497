/*
 * Runs the Linux application scan against a small desktop built on disk and checks what comes out,
 * first the finished list and then the pieces behind it: desktop ids, title language, search
 * folders, icon theme and icon lookup. SetUp writes the files first and then an environment whose
 * HOME, data folders and PATH point into that tree. GoogleTest builds the fixture anew for each
 * test, so files added by one test are not seen by another. The assertions lean on exact names,
 * keys and folders from SetUp, so a change there can shift titles, icons or merged rows further
 * down.
 */
#include "features/routing/scan/desktop_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "features/routing/scan/app_scan.h"
#include "features/routing/scan/icon_index.h"
#include "features/routing/scan/scan_test_tree.h"

namespace qv {
namespace {

using test::ScanTree;

// The lambda owns the map, so the lookup stays valid after this function returns. An absent name
// yields nullopt while an empty value is handed on as an empty string; the locale cases need that
// difference for an LC_ALL that is set but empty.
ScanEnvironment environmentOf(std::map<std::string, std::string> vars) {
  return ScanEnvironment::read([vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto at = vars.find(std::string(name));
    if (at == vars.end()) return std::nullopt;
    return at->second;
  });
}

// Puts the group header in front of the keys. Fixture files that need another group first, or raw
// bytes, spell the header out themselves.
std::string entry(const std::string& body) { return "[Desktop Entry]\n" + body; }

// A desktop as the scan reads it: the user's folders under HOME, two system data folders on
// XDG_DATA_DIRS, icon themes, the toolkit's settings, programs on PATH.
class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.folder("home");
    // `Cased` and `cased` are two files, so the fixture needs a case-sensitive file system. No
    // `CASED` exists, so the process name of the entry that asks for it comes from the command
    // word itself.
    for (const char* program : {"firefox", "gimp", "htop", "settingsd", "hiddenapp", "linkapp", "plain",
                                "deepapp", "cased", "Cased", "looped", "viewer"})
      tree.elf(std::string("bin/") + program);
    tree.elf("bin/python3");

    // The user's firefox hides the system's; a loop and a FIFO among the user's entries.
    tree.file("home/.local/share/applications/firefox.desktop",
              entry("Name=Firefox (mine)\nName[ru]=Файрфокс\nName[ru_RU]=Никогда\nExec=firefox %u\nIcon=firefox\n"));
    // Leads to home/.local/share, the parent of the folder being walked; a walk that did not
    // notice this would enter applications again and again.
    tree.link("home/.local/share/applications/loop", "..");
    // The same parent reached from one level deeper, since `../..` counts from deeper/. Through it
    // looped.desktop could turn up a second time under another id.
    tree.link("home/.local/share/applications/deeper/again", "../..");
    tree.file("home/.local/share/applications/deeper/looped.desktop", entry("Name=Looped\nExec=looped\n"));
    // Opening a FIFO for reading blocks until a writer appears, so a scan that opened this one
    // would hang the test. Its name ends in .desktop, so the suffix alone does not rule it out.
    tree.fifo("home/.local/share/applications/pipe.desktop");
    tree.fifo("bin/fifo-runner");
    tree.file("home/.local/share/applications/fifo-runner.desktop",
              entry("Name=Fifo runner\nExec=" + tree.at("bin/fifo-runner") + "\n"));

    const std::string sys = "sys/applications/";
    // Has the same id as the user's file and a title of its own, so a failure to hide it would be
    // visible.
    tree.file(sys + "firefox.desktop", entry("Name=Firefox (system)\nExec=firefox\n"));
    // Subfolders join the id with a dash: kde4/gimp.desktop becomes kde4-gimp.desktop. Name[ru_RU]
    // is not consulted, so the title stays GIMP even under a ru_RU locale.
    tree.file(sys + "kde4/gimp.desktop", entry("Name=GIMP\nName[ru_RU]=Никогда\nExec=gimp %U\nIcon=gimp\n"));
    // Without a Name the title is the id less its suffix, here kde4-tool.
    tree.file(sys + "kde4/tool.desktop", entry("Exec=python3 /usr/share/tool/tool.py\n"));
    tree.file(sys + "other-tool.desktop", entry("Exec=python3 /usr/share/other/other.py\n"));
    tree.file(sys + "htop.desktop", entry("Type=Application\nName=Htop\nTerminal=true\nExec=htop\n"));
    tree.file(sys + "settingsd.desktop", entry("Name=Settings\nCategories=GNOME;Settings;\nExec=settingsd\n"));
    // Upper-case TRUE counts as true. The argument after `plain` does not become part of the
    // process name.
    tree.file(sys + "nodisplay.desktop", entry("Name=Background\nNoDisplay=TRUE\nExec=plain --daemon\n"));
    // hiddenapp exists in bin, so it is the Hidden key and not a missing program that keeps this
    // entry off the list. The link entry below has its program too.
    tree.file(sys + "hidden.desktop", entry("Name=Hidden one\nHidden=true\nExec=hiddenapp\n"));
    tree.file(sys + "link.desktop", entry("Type=Link\nName=Web link\nExec=linkapp\nURL=https://example.org\n"));
    // The byte 0xFF cannot occur in UTF-8. The file is dropped whole rather than listed with a
    // repaired title.
    tree.file(sys + "broken.desktop", std::string("[Desktop Entry]\nName=Bad \xff bytes\nExec=plain\n"));
    tree.file(sys + "nothing.desktop", entry("Name=No command\n"));
    // The groups before and after carry Exec lines of programs that do exist, so reading the wrong
    // group would show up as gimp or htop instead of viewer.
    tree.file(sys + "other-group.desktop", "[Desktop Action New]\nName=Not this\nExec=gimp\n"
                                           "[Desktop Entry]\nName=Viewer\nExec=viewer\nIcon=viewer\n[Desktop Action Open]\nExec=htop\n");
    tree.file("sys/entries/deep.desktop", entry("Name=Deep\nExec=deepapp\n"));
    // The id takes the link's name and not the target folder's: linked-deep.desktop.
    tree.link(sys + "linked", tree.at("sys/entries"));
    tree.file("sys/elsewhere/cased.desktop", entry("Name=Cased system\nNoDisplay=true\nExec=Cased\n"));
    // A link to a file outside the applications folders is read like a file. NoDisplay makes it
    // the system row that cased-b replaces; cased-c then meets a row that is no longer a system
    // one and changes nothing.
    tree.link(sys + "cased-a.desktop", tree.at("sys/elsewhere/cased.desktop"));
    tree.file(sys + "cased-b.desktop", entry("Name=cased user\nExec=cased\n"));
    tree.file(sys + "cased-c.desktop", entry("Name=cased third\nExec=CASED\n"));
    tree.file("sys2/applications/firefox.desktop", entry("Name=Firefox (second)\nExec=firefox\n"));

    // Icons: the user's theme first, hicolor after it; 48x48 before scalable, SVG before PNG.
    tree.file("home/.config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name = Papirus\n");
    tree.file("sys/icons/hicolor/48x48/apps/firefox.png", "png");
    tree.file("sys/icons/hicolor/scalable/apps/firefox.svg", "svg");
    tree.file("sys/icons/hicolor/64x64/apps/gimp.png", "png");
    tree.file("sys/icons/hicolor/64x64/apps/gimp.svg", "svg");
    tree.file("sys/icons/Papirus/512x512/apps/viewer.png", "png");
    tree.file("sys/icons/hicolor/16x16/apps/viewer.svg", "svg");

    // The empty element between the two data folders is skipped, and the blank XDG_DATA_HOME
    // counts as unset, which brings in home/.local/share. LANG selects the titles from Name[ru].
    env = environmentOf({{"HOME", tree.at("home")},
                         {"XDG_DATA_DIRS", tree.at("sys") + "::" + tree.at("sys2")},
                         {"XDG_DATA_HOME", "  "},
                         {"LANG", "ru_RU.UTF-8"},
                         {"PATH", tree.at("bin")}});
  }

  // Returns a pointer into `rows`, valid as long as the caller's vector lives, or nullptr when no
  // row has that title.
  const ScannedApp* installedRow(const std::vector<ScannedApp>& rows, const std::string& title) {
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const ScannedApp& r) { return r.displayName == title; });
    return at == rows.end() ? nullptr : &*at;
  }

  ScanTree tree;
  ScanEnvironment env;
};

TEST_F(DesktopEntries, TheInstalledListOfTheFixtureDesktop) {
  const auto result = scanLinuxAppsIn(env);
  std::vector<std::string> titles;
  for (const auto& row : result.installed) titles.push_back(row.displayName);
  // Sorted by the lower-cased title; the loop, the FIFO, the hidden entry, the link, the
  // undecodable file and the entry without a command are not among them.
  EXPECT_EQ(titles, (std::vector<std::string>{"Background", "cased user", "Deep", "Fifo runner", "GIMP", "Htop",
                                              "kde4-tool", "Looped", "other-tool", "Settings", "Viewer", "Файрфокс"}))
      << ::testing::PrintToString(titles);

  // The user's entry, named in Russian from Name[ru] (never Name[ru_RU]), with the 48x48 PNG.
  const auto* firefox = installedRow(result.installed, "Файрфокс");
  // ASSERT ends the test here, before a null pointer would be dereferenced.
  ASSERT_NE(firefox, nullptr);
  EXPECT_EQ(firefox->processName, "firefox");
  EXPECT_EQ(firefox->iconPath, tree.at("sys/icons/hicolor/48x48/apps/firefox.png"));
  EXPECT_FALSE(firefox->system);
  EXPECT_TRUE(firefox->executablePaths.empty());
  // Same theme and size: the SVG. The user's theme beats a better size of hicolor.
  EXPECT_EQ(installedRow(result.installed, "GIMP")->iconPath, tree.at("sys/icons/hicolor/64x64/apps/gimp.svg"));
  // The walk stopped at the group after the entry's own: its Exec is not the one read.
  EXPECT_EQ(installedRow(result.installed, "Viewer")->processName, "viewer");
  EXPECT_EQ(installedRow(result.installed, "Viewer")->iconPath, tree.at("sys/icons/Papirus/512x512/apps/viewer.png"));

  // Terminal, Settings and NoDisplay make system rows.
  EXPECT_TRUE(installedRow(result.installed, "Htop")->system);
  EXPECT_TRUE(installedRow(result.installed, "Settings")->system);
  EXPECT_TRUE(installedRow(result.installed, "Background")->system);
  EXPECT_EQ(installedRow(result.installed, "Background")->processName, "plain");

  // Interpreter-run entries without a name show their desktop ids and stay apart.
  const auto* tool = installedRow(result.installed, "kde4-tool");
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->interpreter, "python3");
  // A rule on python3 would match both tools alike, so the row has no process name and cannot be
  // selected.
  EXPECT_EQ(tool->processName, "");
  EXPECT_FALSE(tool->selectable());
  ASSERT_NE(installedRow(result.installed, "other-tool"), nullptr);

  // Cased, cased and CASED are one row: the first non-system entry took the system one's place.
  const auto* cased = installedRow(result.installed, "cased user");
  ASSERT_NE(cased, nullptr);
  EXPECT_EQ(cased->processName, "cased");
  EXPECT_FALSE(cased->system);

  // The FIFO as a launch command is read by nobody and names its process.
  EXPECT_EQ(installedRow(result.installed, "Fifo runner")->processName, "fifo-runner");
}

TEST_F(DesktopEntries, DesktopIdsHideLaterFilesOfTheSameId) {
  // The index has to exist first: scanDesktopEntries takes it as an argument.
  const auto icons = buildIconIndex(env);
  const auto entries = scanDesktopEntries(env, icons);
  std::map<std::string, std::string> idToTitle;
  // Assignment overwrites, so a later firefox.desktop that got through would replace the Russian
  // title and fail the check below.
  for (const auto& e : entries) idToTitle[e.desktopId] = e.displayName;
  EXPECT_EQ(idToTitle.at("firefox.desktop"), "Файрфокс");
  EXPECT_EQ(idToTitle.at("kde4-gimp.desktop"), "GIMP");
  EXPECT_EQ(idToTitle.at("linked-deep.desktop"), "Deep");
  EXPECT_EQ(idToTitle.at("deeper-looped.desktop"), "Looped");
  // Counted by title, because a second visit through a link would carry a different id, such as
  // loop-applications-deeper-looped.desktop, and the map lookup above would not notice it.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const DesktopEntryApp& e) {
              return e.displayName == "Looped";
            }),
            1);
  EXPECT_EQ(idToTitle.count("pipe.desktop"), 0u);
  EXPECT_EQ(idToTitle.count("hidden.desktop"), 0u);
  EXPECT_EQ(idToTitle.count("link.desktop"), 0u);
  EXPECT_EQ(idToTitle.count("broken.desktop"), 0u);
}

TEST_F(DesktopEntries, LocalizedNamesFollowTheLocaleVariables) {
  struct Case {
    std::map<std::string, std::string> locale;
    std::optional<std::string> language;
  };
  // LC_ALL goes before LC_MESSAGES and that before LANG, and an empty variable passes the choice
  // on. Blanks, the territory, the encoding and the @ modifier are cut off, so " de@euro " gives
  // "de". C, POSIX and a value without a language part select no translation.
  const std::vector<Case> cases{
      {{{"LANG", "ru_RU.UTF-8"}}, "ru"},
      {{{"LC_ALL", " de@euro "}, {"LANG", "ru_RU.UTF-8"}}, "de"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, "fr"},
      {{{"LANG", "C"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANG", "_RU"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopNameLanguage(environmentOf(c.locale)), c.language);

  // The same tree with LANG=C: the user's entry still wins, but now under its plain Name.
  auto vars = std::map<std::string, std::string>{{"HOME", tree.at("home")}, {"XDG_DATA_DIRS", tree.at("sys")},
                                                 {"LANG", "C"}, {"PATH", tree.at("bin")}};
  const auto plain = scanLinuxAppsIn(environmentOf(vars));
  EXPECT_NE(installedRow(plain.installed, "Firefox (mine)"), nullptr);
  EXPECT_EQ(installedRow(plain.installed, "Файрфокс"), nullptr);
}

TEST_F(DesktopEntries, TheFoldersSearchedAndTheirOrder) {
  // The order decides which file of an id wins: the user's folder, the data folders as listed,
  // then the flatpak and snap exports.
  EXPECT_EQ(desktopEntryDirs(env),
            (std::vector<std::string>{tree.at("home/.local/share/applications"), tree.at("sys/applications"),
                                      tree.at("sys2/applications"),
                                      tree.at("home/.local/share/flatpak/exports/share/applications"),
                                      "/var/lib/flatpak/exports/share/applications",
                                      "/var/lib/snapd/desktop/applications"}));
  // Blanks around XDG_DATA_HOME are trimmed. Without HOME the user's flatpak folder drops out, and
  // without XDG_DATA_DIRS the two /usr defaults step in.
  EXPECT_EQ(desktopEntryDirs(environmentOf({{"XDG_DATA_HOME", " /data "}})),
            (std::vector<std::string>{"/data/applications", "/usr/local/share/applications", "/usr/share/applications",
                                      "/var/lib/flatpak/exports/share/applications",
                                      "/var/lib/snapd/desktop/applications"}));
  EXPECT_EQ(iconBaseDirs(env), (std::vector<std::string>{tree.at("home/.local/share/icons"), tree.at("home/.icons"),
                                                         tree.at("sys/icons"), tree.at("sys2/icons")}));
  // Without HOME no user folder at all, also not XDG_DATA_HOME's icons.
  EXPECT_EQ(iconBaseDirs(environmentOf({{"XDG_DATA_HOME", "/data"}})),
            (std::vector<std::string>{"/usr/local/share/icons", "/usr/share/icons"}));
}

TEST_F(DesktopEntries, TheToolkitsIconThemeFromItsSettingsFiles) {
  EXPECT_EQ(gtkIconThemeName(env), "Papirus");
  tree.file("home/.config/gtk-4.0/settings.ini", "[Settings]\ngtk-icon-theme-name=\ngtk-theme-name=Adwaita\n");
  EXPECT_EQ(gtkIconThemeName(env), "Papirus");  // gtk-4.0 names none: on to gtk-3.0
  // XDG_CONFIG_HOME takes the place of HOME's .config. The key is found without a group header,
  // the first of two values wins, and quotes stay part of the name.
  tree.file("cfg/gtk-4.0/settings.ini", "gtk-icon-theme-name=\"Quoted\"\ngtk-icon-theme-name=Second\n");
  EXPECT_EQ(gtkIconThemeName(environmentOf({{"HOME", tree.at("home")}, {"XDG_CONFIG_HOME", tree.at("cfg")}})),
            "\"Quoted\"");
  EXPECT_EQ(gtkIconThemeName(environmentOf({})), std::nullopt);
}

TEST_F(DesktopEntries, IconValuesResolveThroughTheIndexOrAsFiles) {
  tree.file("abs/icon.png", "png");
  // Differs from the file above only in the case of its suffix, and that is enough for the path
  // not to be accepted as an icon.
  tree.file("abs/icon.PNG", "png");
  const auto icons = buildIconIndex(env);
  EXPECT_EQ(resolveIconPath(icons, " " + tree.at("abs/icon.png") + " "), tree.at("abs/icon.png"));
  // An absolute path of another kind or that is missing falls back to its name in the index.
  EXPECT_EQ(resolveIconPath(icons, tree.at("abs/icon.PNG")), std::nullopt);
  // From a missing absolute path the folder and the suffix are cut and the rest is looked up
  // case-blind: Firefox.xpm finds firefox.
  EXPECT_EQ(resolveIconPath(icons, "/nowhere/Firefox.xpm"), tree.at("sys/icons/hicolor/48x48/apps/firefox.png"));
  EXPECT_EQ(resolveIconPath(icons, "FIREFOX"), tree.at("sys/icons/hicolor/48x48/apps/firefox.png"));
  // A bare name keeps its suffix, so this looks for an icon called firefox.png and finds none.
  EXPECT_EQ(resolveIconPath(icons, "firefox.png"), std::nullopt);
  EXPECT_EQ(resolveIconPath(icons, "  "), std::nullopt);
}

}  // namespace
}  // namespace qv
