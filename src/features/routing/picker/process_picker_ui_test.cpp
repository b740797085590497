// The process picker in a real 480x900 window over the real routing store and settings file,
// its lists from the real scan of a fixture desktop (entries, icons, programs started from
// it): the layout and texts in both languages and themes, ticks by real clicks, typing into
// the search, the system switch, the Running tab, "Add by process name", Clear with Undo, and
// the category deleted while the picker is open.
#include "features/routing/picker/process_picker_screen.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "features/routing/installed_apps/installed_apps.h"
#include "features/routing/picker/app_icon_view.h"
#include "features/routing/picker/package_picker_screen.h"
#include "features/routing/picker/app_picker_scaffold.h"
#include "features/routing/picker/app_picker_widgets.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/routing/scan/app_scan.h"
#include "features/routing/scan/scan_test_tree.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/prefs/prefs.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/app_container.h"
#include "support/app_log_lines.h"
#include "support/app_look.h"
#include "support/child_io.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The colour is packed as red, green, blue, alpha from the high byte down: 0xE66000FF is E6 red,
// 60 green, 00 blue and FF for fully opaque. The default of 48 matches the 48x48 theme folder the
// icons are written to.
void writePng(const std::string& path, std::uint32_t rgba, int size = 48) {
  // gdk_pixbuf_save does not make folders, so the path must exist first.
  fs::create_directories(fs::path(path).parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgba);
  // The first nullptr leaves out the error report, the second ends the list of save options.
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// One id ties the helpers together: profileWith writes it, the screens open it and storedApps
// looks it up, so all of them must use this constant.
constexpr const char* kCategoryId = "cat-browsers";

// A test seeds the profile, opens the screen, acts on it, and then checks both the widgets and the
// settings file. The seed must come before open(), which loads the profile and builds the screen
// from it.
class PickerScreenTest : public ::testing::Test {
 protected:
  // Emplaced first thing in the tests that click or type, before any window exists. The test that
  // only deletes the category sends no input and leaves it empty.
  std::optional<test::PrivateDisplay> display;
  test::ScanTree tree;
  test::AppContainer app{"qv-picker-"};
  std::unique_ptr<test::TestWindow> window;
  Glib::RefPtr<Gtk::CssProvider> css;
  // Not owned here: the widget is managed and goes with the window, so the pointer must not be
  // used after window.reset().
  ProcessPickerScreen* screen = nullptr;
  // Counts the calls of the back callback that open() hands to the screen.
  int backs = 0;
  // The process id makes the names of the started programs differ between runs of this test that
  // share one machine.
  std::string tag = std::to_string(::getpid());
  std::vector<std::unique_ptr<test::StartedProgram>> programs;

  void SetUp() override {
    // Toasts and the log outlive a single test: without the resets, a toast or a "not saved" line
    // of an earlier test could be taken for one of this test.
    resetToastsForTests();
    resetAppLogForTests();
    ASSERT_TRUE(test::useAppFonts());
    layOutDesktop();
  }
  void TearDown() override {
    // The order matters. The window goes first because its screen works on the container that
    // app.stop() ends, and the display goes last because removing the style provider still needs
    // the default screen.
    window.reset();
    // Null when the test never got as far as showing a window.
    if (css) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
    app.stop();
    resetToastsForTests();
    programs.clear();
    display.reset();
  }

  // Entries of every kind the picker words differently, with icons, and programs to run.
  void layOutDesktop() {
    // Puts the group header and the type in front, so that each entry below spells out only the
    // keys in which it differs.
    const auto entry = [&](const std::string& file, const std::string& body) {
      tree.file("share/applications/" + file, "[Desktop Entry]\nType=Application\n" + body);
    };
    // Files for the Exec lines below to name, found through the PATH that environment() sets to
    // this bin folder.
    for (const char* name : {"firefox", "firefox-bin", "gimp", "telegram-desktop", "thunderbird", "settingsd"})
      tree.elf(std::string("bin/") + name);
    // Backup tool runs a script through this interpreter. Its process would be python3 and not the
    // tool itself, and its row is the one the tests expect without a checkbox.
    tree.elf("bin/python3");
    // A shell wrapper that hands over to a path outside the tree, as opposed to an entry whose
    // Exec names the program directly.
    tree.script("bin/launcher-app", "#!/bin/sh\nexec /nowhere/else \"$@\"\n");
    entry("firefox.desktop", "Name=Firefox\nName[ru]=Firefox\nExec=firefox %u\nIcon=firefox\n");
    // The title and the process share no word here, so a search for "fire" can find this entry
    // only by its process firefox-bin. The Russian name shows whether the scan follows the
    // language it is given.
    entry("browser.desktop", "Name=Web Browser\nName[ru]=Веб-браузер\nExec=firefox-bin\nIcon=browser\n");
    entry("gimp.desktop", "Name=GIMP\nExec=gimp %U\nIcon=gimp\n");
    entry("telegram.desktop", "Name=Telegram\nExec=telegram-desktop -- %u\nIcon=telegram\n");
    entry("thunderbird.desktop", "Name=Thunderbird\nExec=thunderbird\n");
    // NoDisplay makes this the system entry: absent from the list until the system switch is
    // turned on.
    entry("settings.desktop", "Name=System settings\nNoDisplay=true\nExec=settingsd\n");
    entry("backup.desktop", "Name=Backup tool\nExec=python3 /usr/share/backup/main.py\n");
    entry("launcher.desktop", "Name=Game launcher\nExec=launcher-app\n");
    writePng(tree.at("share/icons/hicolor/48x48/apps/firefox.png"), 0xE66000FF);
    writePng(tree.at("share/icons/hicolor/48x48/apps/browser.png"), 0x2F6FD0FF);
    tree.file("share/icons/hicolor/scalable/apps/gimp.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 32 32'><circle cx='16' cy='16' r='14' "
              "fill='#7a5a2f'/></svg>");
    // An icon too large to draw: the glyph stays.
    tree.file("share/icons/hicolor/48x48/apps/telegram.png", std::string((1u << 20) + 10, 'x'));
  }

  // The running programs: java (a managed runtime) and one program from two folders.
  void startPrograms() {
    // A copy of sleep named java is enough: the warning about managed runtimes goes by the file
    // name, not by what the program does.
    programs.push_back(std::make_unique<test::StartedProgram>(test::copyOfSleep(tree.at("home/bin/java"))));
    // The same file name in two folders: the Running tab must join both processes in one row that
    // names both paths.
    programs.push_back(std::make_unique<test::StartedProgram>(test::copyOfSleep(tree.at("home/bin/qvtwo-" + tag))));
    programs.push_back(std::make_unique<test::StartedProgram>(test::copyOfSleep(tree.at("home/.local/opt/qvtwo-" + tag))));
  }

  // Points home, data folders and PATH into the fixture tree, so the installed list holds just the
  // entries laid out above. The running programs are still those of the whole machine. The
  // language picks between Name and Name[ru].
  ScanEnvironment environment(const std::string& lang = "C") const {
    ScanEnvironment env;
    env.home = tree.at("home");
    env.dataDirs = tree.at("share");
    env.lang = lang;
    env.path = tree.at("bin");
    return env;
  }

  void seed(const std::string& profileJson) {
    ASSERT_TRUE(async::runUntil(app.prefs()->setString(settings::routingProfile.key, profileJson)));
    // Waits until the text is on disk, since storedApps reads the file and not the store in
    // memory.
    async::runUntil(app.prefs()->whenPersisted());
  }

  // One category with the given apps. The default action "direct" is what the banner's "Checked
  // apps: direct" comes from, and an empty list gives a category that exists but has no apps.
  static std::string profileWith(const Strings& apps, const std::string& action = "direct", const std::string& name = "Browsers") {
    nlohmann::json category{{"id", kCategoryId}, {"name", name}, {"action", action}, {"apps", apps}, {"domains", {"bank.example"}}};
    return nlohmann::json{{"categories", {category}}, {"selectedServer", nullptr}, {"global", false},
                          {"defaultDirect", false}, {"platform", "linux"}}
        .dump();
  }

  // Starts the container, waits for the profile, builds the screen and shows it, then waits for
  // the scan to fill the tabs. It returns void because the ASSERT macros require that. To open
  // again within one test, reset the window and stop the app first, as the loop over the looks
  // does.
  void open(const AppPalette& palette = AppPalette::light(), bool russian = false, const std::string& lang = "C") {
    // Copied by value into both lambdas below, because the scan can be run again after open() has
    // returned and this local is gone.
    const ScanEnvironment env = environment(lang);
    app.start({
        routingSettingsStoreProvider.overrideWithValue(app.prefs()),
        linuxAppScanProvider.overrideWith(
            [env] { return std::make_shared<LinuxAppScanNotifier>([env] { return scanLinuxAppsIn(env); }); }),
    });
    // With the profile loaded beforehand, the screen finds its category as soon as it is built and
    // does not start on an empty profile.
    async::runUntil(app->read(routingProfileProvider.notifier())->ready());
    screen = Gtk::manage(new ProcessPickerScreen(*app, kCategoryId,
                                                 {.back = [this] { ++backs; }, .canPop = [] { return true; }}));
    window = test::showInAppLook(*screen, palette.isDark(), russian, css);
    ASSERT_NE(window, nullptr);
    // The long limit is for the scan, which really reads the fixture files and the machine's
    // processes.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == ProcessPickerScreen::Body::tabs; }, 20s));
    settleFrame();
  }

  // Lets pending display events finish and then waits for a drawn frame, so that clicks and
  // screenshots meet the layout as it now stands.
  void settleFrame() {
    test::settleDisplay();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  }

  // The apps of the category as the settings file holds them.
  std::optional<Strings> storedApps() {
    // Writes still under way are finished first, otherwise the file could hold the state before
    // the last tick.
    async::runUntil(app.prefs()->whenPersisted());
    // A second store opened on the same file, so the answer proves what reached the disk and not
    // what the running app holds in memory.
    auto disk = prefs::PrefsStore::openNow(app.settingsFile(), "qv");
    const auto text = disk->getString(settings::routingProfile.key);
    // Nothing stored, or no such category, gives nullopt. A category without apps gives an empty
    // list, and so storedAppsBecome({}) does not pass when the whole category is missing.
    if (!text) return std::nullopt;
    const auto profile = parseRoutingProfile(json::parseOrdered(*text));
    for (const auto& c : profile.categories)
      if (c.id == kCategoryId) return c.apps.items();
    return std::nullopt;
  }
  // Reads the file again on each poll until it matches or ten seconds pass. The order counts too:
  // {"firefox", "gimp"} and {"gimp", "firefox"} are different results.
  bool storedAppsBecome(const Strings& apps) {
    return test::pumpUntil([&] { return storedApps() == std::optional<Strings>(apps); }, 10s);
  }

  // The built rows of a tab, top to bottom, "*" marking the ticked ones.
  static Strings rowTitles(ProcessPickerTab& tab) { return rowTitles(tab.list()); }
  // Section headers come out with "# " in front, so one flat list shows order, sections and ticks
  // at once: "# Selected · 1", "Firefox*", "# Other apps" and so on. Rows outside the built window
  // are missing from it.
  static Strings rowTitles(AppPickerList& list) {
    Strings out;
    for (const auto index : list.builtIndices()) {
      auto* widget = list.builtAt(index);
      if (auto* row = dynamic_cast<AppPickerRow*>(widget)) out.push_back(row->title() + (row->ticked() ? "*" : ""));
      if (auto* header = dynamic_cast<PickerSectionHeader*>(widget)) out.push_back("# " + header->plainText());
    }
    return out;
  }
  static AppPickerRow* rowTitled(ProcessPickerTab& tab, const std::string& title) { return rowTitled(tab.list(), title); }
  // Null means that no built row has this title. In a long list the row may merely be out of view,
  // which is why the Running test narrows the list by a search first.
  static AppPickerRow* rowTitled(AppPickerList& list, const std::string& title) {
    for (const auto index : list.builtIndices()) {
      if (auto* row = dynamic_cast<AppPickerRow*>(list.builtAt(index)); row && row->title() == title) return row;
    }
    return nullptr;
  }

  void shot(const std::string& name) { test::shootWindow(*window, "routing-picker", name); }

  // Focuses the field and types into it, key by key.
  bool typeInto(Gtk::Entry& entry, const std::string& text) {
    // A click, as a person gives the field the focus; grab_focus alone leaves the window without it.
    if (!test::clickWidget(entry) || !test::pumpUntil([&] { return entry.has_focus(); })) return false;
    // Keys are added to what the field already holds, so the expected text is the old one plus the
    // new. Waiting for it also covers key events that arrive late.
    const std::string before = entry.get_text();
    const bool typed = test::typeText(entry, text) && test::pumpUntil([&] { return entry.get_text() == before + text; });
    // The caller sees just false, so the text that did arrive is reported here.
    if (!typed) ADD_FAILURE() << "the field holds '" << entry.get_text() << "'";
    return typed;
  }
  // The row once the tab has laid it out.
  AppPickerRow* waitForRow(ProcessPickerTab& tab, const std::string& title) {
    // Being built is not enough for a click: a GTK widget has a width of 1 until it is laid out,
    // and a click needs its real position. The row is looked up anew on each poll, so one replaced
    // meanwhile is not returned. It stays null if no such row appears.
    AppPickerRow* row = nullptr;
    test::pumpUntil([&] {
      row = rowTitled(tab, title);
      return row && row->get_mapped() && row->get_allocated_width() > 1;
    });
    return row;
  }
};

TEST_F(PickerScreenTest, LayoutAndTextsInBothLanguagesAndThemes) {
  display.emplace();
  startPrograms();
  // Seeded once for all looks: stopping the app between the passes leaves the stored profile in
  // place.
  seed(profileWith({"firefox"}));
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    // Two separate settings: the flag translates the app's own texts, while the locale goes to the
    // scan and picks Name[ru]. "Веб-браузер" needs the second, "Выбрано" the first.
    open(look.palette(), look.russian, look.russian ? "ru_RU.UTF-8" : "C");
    auto* scaffold = screen->scaffold();
    EXPECT_EQ(scaffold->title(), "Browsers");
    EXPECT_TRUE(scaffold->clearButton().get_visible());
    ASSERT_NE(scaffold->banner(), nullptr);
    EXPECT_EQ(scaffold->banner()->headline(), look.russian ? "Отмеченные приложения: напрямую" : "Checked apps: direct");
    EXPECT_EQ(scaffold->searchField().get_placeholder_text(),
              look.russian ? "Поиск по названию или процессу" : "Search by name or process");
    // Firefox first under "Selected · 1", then "Other apps"; the system entry hidden.
    const Strings expected =
        look.russian ? Strings{"# Выбрано · 1", "Firefox*", "# Остальные приложения", "Backup tool", "Game launcher",
                               "GIMP", "Telegram", "Thunderbird", "Веб-браузер"}
                     : Strings{"# Selected · 1", "Firefox*", "# Other apps", "Backup tool", "Game launcher", "GIMP",
                               "Telegram", "Thunderbird", "Web Browser"};
    EXPECT_EQ(rowTitles(screen->installedTab()), expected);
    // Icons decode off the main loop; the oversized one keeps the glyph.
    ASSERT_TRUE(test::pumpUntil([&] {
      // Looked up again on each poll, as both the row and its icon may be missing or replaced
      // while the image is being decoded.
      auto* firefox = rowTitled(screen->installedTab(), "Firefox");
      auto* icon = firefox ? test::findDescendant<AppIconView>(*firefox) : nullptr;
      return icon && icon->showsImage();
    }));
    settleFrame();
    shot(std::string("installed-") + look.name);
    ASSERT_TRUE(test::clickWidget(scaffold->tabBar()->tab(1)));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->tabIndex() == 1; }));
    // A condition that is never true turns pumpUntil into a plain wait with the main loop running.
    // Here it lets the slide between the tabs finish before the screenshot.
    test::pumpUntil([] { return false; }, 400ms);
    settleFrame();
    shot(std::string("running-") + look.name);
    // Window before container, as in TearDown, and both before the next open() builds new ones.
    window.reset();
    app.stop();
  }
}

TEST_F(PickerScreenTest, TicksByClicksAreSavedAndListedFirst) {
  display.emplace();
  seed(profileWith({"firefox"}));
  open();
  auto& tab = screen->installedTab();
  AppPickerRow* gimp = waitForRow(tab, "GIMP");
  ASSERT_NE(gimp, nullptr);
  ASSERT_NE(gimp->checkbox(), nullptr);
  ASSERT_TRUE(test::clickWidget(*gimp->checkbox()));
  ASSERT_TRUE(storedAppsBecome({"firefox", "gimp"}));
  // The file and the list are updated separately, so the list gets a wait of its own. Index 0 is
  // the header and 1 is Firefox, so GIMP moves to index 2; the size check comes first to keep the
  // index in range.
  ASSERT_TRUE(test::pumpUntil([&] { return rowTitles(tab).size() > 2 && rowTitles(tab)[2] == "GIMP*"; }));
  EXPECT_EQ(rowTitles(tab), (Strings{"# Selected · 2", "Firefox*", "GIMP*", "# Other apps", "Backup tool", "Game launcher",
                                     "Telegram", "Thunderbird", "Web Browser"}));
  // A press on the row itself flips it too: unticking Firefox.
  AppPickerRow* firefox = waitForRow(tab, "Firefox");
  ASSERT_NE(firefox, nullptr);
  // 120 pixels in at half the height lands on the row beside its checkbox, so the row's own press
  // handling is what gets tested.
  ASSERT_TRUE(test::clickWidgetAt(*firefox, 120, firefox->get_allocated_height() / 2));
  ASSERT_TRUE(storedAppsBecome({"gimp"}));
  // A row that cannot be chosen has no box and a press on it changes nothing.
  AppPickerRow* backup = waitForRow(tab, "Backup tool");
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->checkbox(), nullptr);
  ASSERT_TRUE(test::clickWidget(*backup));
  // Gives a wrong save time to show up; checking at once would pass even if one were on its way.
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(storedApps(), (Strings{"gimp"}));
  EXPECT_TRUE(test::appLogLinesWith("not saved").empty());

  // All filtered rows ticked: the "Selected" header alone.
  ASSERT_TRUE(typeInto(screen->scaffold()->searchField(), "gimp"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->query() == "gimp"; }));
  EXPECT_EQ(rowTitles(tab), (Strings{"# Selected · 1", "GIMP*"}));
}

TEST_F(PickerScreenTest, SearchAndSystemSwitch) {
  display.emplace();
  seed(profileWith({}));
  open();
  auto& tab = screen->installedTab();
  EXPECT_FALSE(screen->scaffold()->clearButton().get_visible()) << "no apps, no Clear";
  // Typed with blanks around it and in another case: trimmed and lower-cased, matching the
  // title Firefox and the process firefox-bin of "Web Browser".
  ASSERT_TRUE(typeInto(screen->scaffold()->searchField(), " Fire "));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->query() == "fire"; }));
  // No header lines here: with nothing ticked the list is not split into sections.
  EXPECT_EQ(rowTitles(tab), (Strings{"Firefox", "Web Browser"}));
  settleFrame();
  shot("search-en-light");
  // Nothing on Running: its note, the empty text and the footer.
  ASSERT_TRUE(test::clickWidget(screen->scaffold()->tabBar()->tab(1)));
  // The query "fire" still holds on this tab, as one search field serves both. No program was
  // started by this test.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->runningTab().showsEmptyText(); }));
  auto* empty = test::findNamedWidget(screen->runningTab(), "EmptyTabText");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(dynamic_cast<PaletteLabel*>(empty)->plainText(),
            "No running apps. Open the app you want and refresh — its exact process name will show up here.");
  EXPECT_NE(test::findDescendant<NoticeBanner>(screen->runningTab()), nullptr);
  EXPECT_NE(test::findNamedWidget(screen->runningTab(), "AddByNameFooter"), nullptr);
  // The clear button empties the field and the query.
  screen->scaffold()->searchField().set_text("");
  ASSERT_TRUE(test::pumpUntil([&] { return screen->query().empty(); }));
  ASSERT_TRUE(test::clickWidget(screen->scaffold()->tabBar()->tab(0)));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->tabIndex() == 0; }));
  // Checked with the query already empty, so the row is missing because of the switch and not
  // because of the search.
  EXPECT_EQ(rowTitled(tab, "System settings"), nullptr);
  ASSERT_TRUE(test::clickWidget(screen->scaffold()->systemSwitch()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->showSystem(); }));
  EXPECT_NE(rowTitled(tab, "System settings"), nullptr);
}

TEST_F(PickerScreenTest, RunningRowsNameTheirPathsAndManagedRuntimes) {
  display.emplace();
  startPrograms();
  seed(profileWith({}));
  open();
  ASSERT_TRUE(test::clickWidget(screen->scaffold()->tabBar()->tab(1)));
  // tabIndex changes before the slide has ended, and rows clicked while moving would be missed, so
  // both are awaited.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->tabIndex() == 1 && !screen->tabMoving(); }));
  auto& tab = screen->runningTab();
  // Walks all the widgets of the row and returns the tooltip of the last label that has one, or an
  // empty string if none does. It is a std::function because a lambda cannot call itself by name.
  const auto tooltipOf = [](AppPickerRow& row) {
    std::string tip;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* label = dynamic_cast<PaletteLabel*>(&w); label && label->get_has_tooltip()) tip = label->get_tooltip_text();
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children()) walk(*child);
    };
    walk(row);
    return tip;
  };
  // The running list is the machine's: other programs, and other runs of this test, share it,
  // so each row is searched for (the list builds only the rows in view).
  const auto search = [&](const std::string& text) {
    // Replaces the whole text at once, so a second search does not add to the first.
    screen->scaffold()->searchField().set_text(text);
    return test::pumpUntil([&] { return screen->query() == text; });
  };

  ASSERT_TRUE(search("qvtwo-" + tag));
  AppPickerRow* two = waitForRow(tab, "qvtwo-" + tag);
  ASSERT_NE(two, nullptr);
  const std::string first = tree.at("home/.local/opt/qvtwo-" + tag), second = tree.at("home/bin/qvtwo-" + tag);
  // The paths are listed in byte order. They differ first after "home/", where "." (0x2E) sorts
  // before "b" (0x62), so the .local path leads. The comparison spells out both orders and does
  // not rest on that.
  EXPECT_EQ(two->subtitle(), (first < second ? first + " · " + second : second + " · " + first));
  EXPECT_EQ(tooltipOf(*two), (first < second ? first + "\n" + second : second + "\n" + first));

  ASSERT_TRUE(search("java"));
  AppPickerRow* java = waitForRow(tab, "java");
  ASSERT_NE(java, nullptr);
  // Another run of this test has a java of its own, listed on the same row.
  const std::string warning = "Java or .NET: the rule won't catch every connection";
  const std::string javaPath = tree.at("home/bin/java");
  EXPECT_TRUE(java->subtitle().starts_with(warning + " · /")) << java->subtitle();
  EXPECT_NE(java->subtitle().find(javaPath), std::string::npos) << java->subtitle();
  const std::string javaTip = tooltipOf(*java);
  EXPECT_TRUE(javaTip.starts_with(warning + "\n/")) << javaTip;
  // The newline in front makes sure the path starts a line of its own in the tooltip, below the
  // warning.
  EXPECT_NE(javaTip.find("\n" + javaPath), std::string::npos) << javaTip;
  // A managed runtime can still be ticked.
  ASSERT_TRUE(test::clickWidget(*java->checkbox()));
  ASSERT_TRUE(storedAppsBecome({"java"}));
}

// The add-by-name dialog's widget of that name, once the dialog is open and at rest.
Gtk::Widget* dialogPart(const std::string& name) {
  Gtk::Widget* found = nullptr;
  test::pumpUntil([&] {
    // The dialog opens some time after the click, so an empty route list means wait, not fail.
    if (ModalRoute::openRoutes().empty()) return false;
    ModalRoute* route = ModalRoute::openRoutes().back();
    // While the dialog opens or closes its widgets are still moving, and a click would go to a
    // place they have left.
    if (route->closing() || route->animation().isAnimating()) return false;
    found = test::findNamedWidget(*route, name);
    return found && found->get_mapped();
  });
  return found;
}

TEST_F(PickerScreenTest, AddByProcessNameWarnsOfTitlesAndStoresTheFileName) {
  display.emplace();
  seed(profileWith({"firefox"}));
  open();
  // A query that matches nothing leaves the footer alone on the tab.
  ASSERT_TRUE(typeInto(screen->scaffold()->searchField(), "zzz"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->installedTab().showsEmptyText(); }));
  // The footer is made again whenever the tab is: found afresh for every opening.
  const auto openDialog = [&]() -> Gtk::Entry* {
    // Null from any step below means the dialog did not open properly; the caller's ASSERT_NE then
    // ends the test before the field is used.
    auto* footer = test::findNamedWidget(screen->installedTab(), "AddByNameFooter");
    auto* footerButton = footer ? test::findDescendant<Gtk::Button>(*footer) : nullptr;
    if (!footerButton) return nullptr;
    // Laid out at the next frame after it was shown.
    if (!test::pumpUntil([&] { return footerButton->get_mapped() && footerButton->get_allocated_width() > 1; })) return nullptr;
    settleFrame();
    if (!test::clickWidget(*footerButton)) return nullptr;
    auto* field = dynamic_cast<Gtk::Entry*>(dialogPart("AddByNameField"));
    // The dialog's focus widget (the window's own focus comes with the first key typed).
    if (!field || !test::pumpUntil([&] { return field->is_focus(); })) return nullptr;
    return field;
  };
  const auto retype = [&](Gtk::Entry& field, const std::string& text) {
    // Waits for the field to be empty before typing, so old and new text cannot mix. An empty text
    // just clears the field.
    return test::pressKeys(field, "ctrl+a BackSpace") && test::pumpUntil([&] { return field.get_text().empty(); }) &&
           (text.empty() || test::typeText(field, text)) && test::pumpUntil([&] { return field.get_text() == text; });
  };
  Gtk::Entry* field = openDialog();
  ASSERT_NE(field, nullptr) << "the field has the focus when the dialog opens";
  EXPECT_EQ(field->get_placeholder_text(), "process name, e.g. firefox");
  // dialogPart is called for its wait alone. It returns only mapped widgets, and the warning is
  // still hidden at this point, so the warning itself is looked up directly.
  auto* warning = dynamic_cast<PaletteLabel*>(dialogPart("AddByNameField") ? test::findNamedWidget(*ModalRoute::openRoutes().back(), "AddByNameWarning") : nullptr);
  ASSERT_NE(warning, nullptr);
  EXPECT_FALSE(warning->get_visible());
  ASSERT_TRUE(retype(*field, "My App"));
  ASSERT_TRUE(test::pumpUntil([&] { return warning->get_visible(); }));
  EXPECT_EQ(warning->plainText(), "Process names rarely contain spaces. Enter the program's file name, not its title.");
  settleFrame();
  shot("add-by-name-en-light");
  // The space is in the folder, not in the file name "run", so the warning must go away again.
  ASSERT_TRUE(retype(*field, "/opt/My App/run"));
  ASSERT_TRUE(test::pumpUntil([&] { return !warning->get_visible(); }));
  // Stored as "FOO": the .exe ending is cut off whatever its case, while the name keeps its
  // capitals.
  ASSERT_TRUE(retype(*field, "FOO.EXE"));
  ASSERT_TRUE(test::clickWidget(*dialogPart("AddByNameAdd")));
  ASSERT_TRUE(storedAppsBecome({"firefox", "FOO"}));
  ASSERT_TRUE(screen->lastPrompt().has_value());
  // The prompt ends only after its save, and the next opening replaces lastPrompt, so it is
  // awaited before going on.
  async::runUntil(*screen->lastPrompt(), 10s);

  // Only blanks, with Enter: nothing stored; Cancel: nothing either.
  field = openDialog();
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(test::typeText(*field, "   ") && test::pumpUntil([&] { return field->get_text() == "   "; }));
  // Enter must close the dialog just as the button does, even when there is nothing to add.
  ASSERT_TRUE(test::pressKeys(*field, "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return ModalRoute::openRoutes().empty(); }));
  async::runUntil(*screen->lastPrompt(), 10s);
  field = openDialog();
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(test::typeText(*field, "vlc") && test::pumpUntil([&] { return field->get_text() == "vlc"; }));
  ASSERT_TRUE(test::clickWidget(*dialogPart("AddByNameCancel")));
  ASSERT_TRUE(test::pumpUntil([&] { return ModalRoute::openRoutes().empty(); }));
  async::runUntil(*screen->lastPrompt(), 10s);
  // Checked after both dialogs have finished, so a late save from either of them would be seen
  // here.
  EXPECT_EQ(storedApps(), (Strings{"firefox", "FOO"}));
  // A name no list shows is stored but not listed here.
  screen->scaffold()->searchField().set_text("");
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->installedTab().showsEmptyText(); }));
  EXPECT_EQ(rowTitled(screen->installedTab(), "FOO"), nullptr);
}

TEST_F(PickerScreenTest, ClearOffersUndoWhichKeepsANameTickedMeanwhile) {
  display.emplace();
  seed(profileWith({"firefox", "gimp"}));
  open();
  ASSERT_TRUE(test::clickWidget(screen->scaffold()->clearButton()));
  // An empty list and not a missing one: the category itself must survive Clear.
  ASSERT_TRUE(storedAppsBecome({}));
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->scaffold()->clearButton().get_visible(); }));
  // Kept in a local because the toast's button is pressed further down, after another tick has
  // been saved.
  auto toast = currentToastEntry();
  ASSERT_TRUE(toast && toast->state);
  EXPECT_EQ(toast->state->message(), "App list cleared");
  ASSERT_NE(toast->state->actionButton(), nullptr);
  // Telegram is ticked before Undo is pressed.
  AppPickerRow* telegram = waitForRow(screen->installedTab(), "Telegram");
  ASSERT_NE(telegram, nullptr);
  ASSERT_TRUE(test::clickWidget(*telegram->checkbox()));
  ASSERT_TRUE(storedAppsBecome({"telegram-desktop"}));
  settleFrame();
  shot("cleared-en-light");
  ASSERT_TRUE(test::clickWidget(*toast->state->actionButton()));
  // Undo puts the cleared names back in front and keeps what was ticked since: {"firefox", "gimp"}
  // joined with {"telegram-desktop"}. Restoring the old list as it was would have lost Telegram.
  ASSERT_TRUE(storedAppsBecome({"firefox", "gimp", "telegram-desktop"}));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->scaffold()->clearButton().get_visible(); }));
}

TEST_F(PickerScreenTest, DeletingTheCategoryClosesThePickerOnce) {
  seed(profileWith({"firefox"}));
  open();
  auto notifier = app->read(routingProfileProvider.notifier());
  async::runUntil(notifier->deleteCategory(kCategoryId));
  // The screen leaves by itself once the profile no longer has its category; nothing was pressed
  // here.
  ASSERT_TRUE(test::pumpUntil([&] { return backs == 1; }));
  EXPECT_FALSE(screen->scaffold()->get_visible());
  // A new category publishes the profile again while the deleted one is still absent, which is the
  // moment a second call of back could happen.
  auto created = notifier->createCategory(RuleAction::vpn);
  async::runUntil(created);
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(backs, 1) << "asked once per screen";
}

// A scan whose provider fails (the Linux scan itself never does): the error view, and Retry
// runs it again.
class FailingScan : public LinuxAppScanNotifier {
 public:
  // The counter lives in the test, so it keeps counting even if Retry makes a new notifier.
  explicit FailingScan(int* runs) : runs_(runs) {}
  async::Future<AppScanResult> build() override {
    // Counted before the throw, so a failed run counts as well.
    ++*runs_;
    throw std::runtime_error("ScanCheckError: Exists failed, path = '/x'");
  }

 private:
  int* runs_;
};

TEST_F(PickerScreenTest, AFailedScanShowsTheLoadErrorWithRetry) {
  display.emplace();
  seed(profileWith({"firefox"}));
  int runs = 0;
  // open() cannot be used here, as it waits for the tabs and this scan never gets that far.
  app.start({
      routingSettingsStoreProvider.overrideWithValue(app.prefs()),
      linuxAppScanProvider.overrideWith([&runs] { return std::make_shared<FailingScan>(&runs); }),
  });
  screen = Gtk::manage(new ProcessPickerScreen(*app, kCategoryId, {}));
  window = test::showInAppLook(*screen, true, true, css);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == ProcessPickerScreen::Body::failed; }));
  ASSERT_NE(screen->loadError(), nullptr);
  // The exception's text must reach the view unchanged.
  EXPECT_EQ(screen->loadError()->detail(), "ScanCheckError: Exists failed, path = '/x'");
  settleFrame();
  shot("load-error-ru-dark");
  ASSERT_TRUE(test::clickWidget(screen->loadError()->retryButton()));
  // One run from opening the screen and one from Retry.
  ASSERT_TRUE(test::pumpUntil([&] { return runs == 2; }));
}

// The other platforms' picker by package, over the VPN channel as their host answers it: the
// selected packages first by name (one the host no longer lists as a placeholder), the system
// switch asking the host again, and a tick by a click saved.
TEST_F(PickerScreenTest, ThePackagePickerListsTheHostsAppsSelectedFirst) {
  display.emplace();
  seed(profileWith({"tv.zeta", "tv.gone"}));
  // Two connected ends: the test answers as the host on one, and the app is given the other in
  // place of its real channel.
  engine::MessengerPair pair;
  engine::MethodChannel host(pair.host(), kVpnChannel);
  std::vector<bool> asked;
  host.setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
    // A missing flag counts as false, the same as an explicit false.
    const auto* flag = call.arguments.find("includeSystem");
    const bool system = flag && *flag == engine::ChannelValue(true);
    // Every request is noted, so the test can tell a new question to the host from a list merely
    // filtered in the app.
    asked.push_back(system);
    engine::ChannelList apps{engine::ChannelMap{{"package", "tv.zeta"}, {"name", "Zeta"}},
                             engine::ChannelMap{{"package", "tv.player"}, {"name", "Player"}}};
    if (system) apps.push_back(engine::ChannelMap{{"package", "tv.launcher"}, {"name", "Launcher"}});
    result.respond(engine::MethodResponse::success(engine::ChannelValue(apps)));
  });
  app.start({routingSettingsStoreProvider.overrideWithValue(app.prefs()),
             vpnChannelMessengerProvider.overrideWithValue(&pair.app())});
  async::runUntil(app->read(routingProfileProvider.notifier())->ready());
  auto* picker = Gtk::manage(new PackagePickerScreen(*app, kCategoryId, {}));
  window = test::showInAppLook(*picker, false, false, css);
  ASSERT_NE(window, nullptr);
  // tv.gone is no longer listed by the host, so its package name stands in for the title. It comes
  // before Zeta because case is ignored: by bytes "Z" (0x5A) would sort before "t" (0x74).
  const Strings first{"# Selected · 2", "tv.gone*", "Zeta*", "# Other apps", "Player"};
  ASSERT_TRUE(test::pumpUntil([&] { return rowTitles(*picker->list()).size() >= first.size(); }, 10s));
  EXPECT_EQ(rowTitles(*picker->list()), first);
  EXPECT_EQ(asked, std::vector<bool>{false});

  ASSERT_TRUE(test::clickWidget(picker->scaffold()->systemSwitch()));
  ASSERT_TRUE(test::pumpUntil([&] { return rowTitled(*picker->list(), "Launcher") != nullptr; }, 10s));
  // Exactly one more request, this time with the system packages.
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));

  AppPickerRow* player = nullptr;
  // The same wait as waitForRow, which takes a tab of the process picker and not a plain list.
  ASSERT_TRUE(test::pumpUntil([&] {
    player = rowTitled(*picker->list(), "Player");
    return player && player->get_mapped() && player->get_allocated_width() > 1;
  }));
  ASSERT_TRUE(test::clickWidget(*player->checkbox()));
  // The new package goes to the end and the rest keep their stored order, with tv.gone still among
  // them: a tick must not drop a package the host does not list.
  ASSERT_TRUE(storedAppsBecome({"tv.zeta", "tv.gone", "tv.player"}));
}

}  // namespace
}  // namespace qv
