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
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/routing/picker/app_icon_view.h"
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
#include "support/app_log_lines.h"
#include "support/child_io.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/fonts.h"
#include "ui/kit/toast.h"

extern char** environ;

// Font caches of Pango and cairo, and what cairo keeps of a closed private display, live for
// the process; they are not leaks of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\nleak:libcairo.so\nleak:swrast_dri.so\n";
}

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A program started for the Running tab, stopped with the test.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& program) {
    std::vector<std::string> argv{program, "300"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    test::waitUntil([&] { return files::tryReadLink("/proc/" + std::to_string(pid_) + "/exe") == program; }, 10s);
  }
  ~RunningProgram() { test::stopChild(pid_); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  pid_t pid_ = -1;
};

void writePng(const std::string& path, std::uint32_t rgba, int size = 48) {
  fs::create_directories(fs::path(path).parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgba);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

std::string copyProgram(const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file("/usr/bin/sleep", to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
  return to;
}

constexpr const char* kCategoryId = "cat-browsers";

// The first widget of the type at or below `root`.
template <class W>
W* findChild(Gtk::Widget& root) {
  if (auto* hit = dynamic_cast<W*>(&root)) return hit;
  if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : box->get_children()) {
      if (auto* hit = findChild<W>(*child)) return hit;
    }
  }
  return nullptr;
}

class PickerScreenTest : public ::testing::Test {
 protected:
  std::optional<test::PrivateDisplay> display;
  test::ScanTree tree;
  files::TempDir dir{"qv-picker-"};
  fs::path prefsFile = dir.path() / "shared_preferences.json";
  std::shared_ptr<prefs::PrefsStore> store;
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<test::TestWindow> window;
  Glib::RefPtr<Gtk::CssProvider> css;
  ProcessPickerScreen* screen = nullptr;
  int backs = 0;
  std::string tag = std::to_string(::getpid());
  std::vector<std::unique_ptr<RunningProgram>> programs;

  void SetUp() override {
    resetToastsForTests();
    resetAppLogForTests();
    registerAppFonts(fmt::format("{}/assets/fonts", QV_SOURCE_DIR));
    layOutDesktop();
  }
  void TearDown() override {
    window.reset();
    if (css) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
    container.reset();
    if (store) async::runUntil(store->whenPersisted());
    resetToastsForTests();
    programs.clear();
    display.reset();
  }

  // Entries of every kind the picker words differently, with icons, and programs to run.
  void layOutDesktop() {
    const auto entry = [&](const std::string& file, const std::string& body) {
      tree.file("share/applications/" + file, "[Desktop Entry]\nType=Application\n" + body);
    };
    for (const char* name : {"firefox", "firefox-bin", "gimp", "telegram-desktop", "thunderbird", "settingsd"})
      tree.elf(std::string("bin/") + name);
    tree.elf("bin/python3");
    tree.script("bin/launcher-app", "#!/bin/sh\nexec /nowhere/else \"$@\"\n");
    entry("firefox.desktop", "Name=Firefox\nName[ru]=Firefox\nExec=firefox %u\nIcon=firefox\n");
    entry("browser.desktop", "Name=Web Browser\nName[ru]=Веб-браузер\nExec=firefox-bin\nIcon=browser\n");
    entry("gimp.desktop", "Name=GIMP\nExec=gimp %U\nIcon=gimp\n");
    entry("telegram.desktop", "Name=Telegram\nExec=telegram-desktop -- %u\nIcon=telegram\n");
    entry("thunderbird.desktop", "Name=Thunderbird\nExec=thunderbird\n");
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
    programs.push_back(std::make_unique<RunningProgram>(copyProgram(tree.at("home/bin/java"))));
    programs.push_back(std::make_unique<RunningProgram>(copyProgram(tree.at("home/bin/qvtwo-" + tag))));
    programs.push_back(std::make_unique<RunningProgram>(copyProgram(tree.at("home/.local/opt/qvtwo-" + tag))));
  }

  ScanEnvironment environment(const std::string& lang = "C") const {
    ScanEnvironment env;
    env.home = tree.at("home");
    env.dataDirs = tree.at("share");
    env.lang = lang;
    env.path = tree.at("bin");
    return env;
  }

  void seed(const std::string& profileJson) {
    auto seeded = prefs::PrefsStore::openNow(prefsFile, "qv");
    ASSERT_TRUE(async::runUntil(seeded->setString(kRoutingProfileKey, profileJson)));
    async::runUntil(seeded->whenPersisted());
  }

  static std::string profileWith(const Strings& apps, const std::string& action = "direct", const std::string& name = "Browsers") {
    nlohmann::json category{{"id", kCategoryId}, {"name", name}, {"action", action}, {"apps", apps}, {"domains", {"bank.example"}}};
    return nlohmann::json{{"categories", {category}}, {"selectedServer", nullptr}, {"global", false},
                          {"defaultDirect", false}, {"platform", "linux"}}
        .dump();
  }

  void open(const AppPalette& palette = AppPalette::light(), bool russian = false, const std::string& lang = "C") {
    store = prefs::PrefsStore::openNow(prefsFile, "qv");
    const ScanEnvironment env = environment(lang);
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        routingSettingsStoreProvider.overrideWithValue(store),
        linuxAppScanProvider.overrideWith(
            [env] { return std::make_shared<LinuxAppScanNotifier>([env] { return scanLinuxAppsIn(env); }); }),
    });
    async::runUntil(container->read(routingProfileProvider.notifier())->ready());
    screen = Gtk::manage(new ProcessPickerScreen(*container, kCategoryId,
                                                 {.back = [this] { ++backs; }, .canPop = [] { return true; }}));
    window = test::showInAppLook(*screen, palette.isDark(), russian, css);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == ProcessPickerScreen::Body::tabs; }, 20s));
    settleFrame();
  }

  void settleFrame() {
    test::settleDisplay();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  }

  // The apps of the category as the settings file holds them.
  std::optional<Strings> storedApps() {
    async::runUntil(store->whenPersisted());
    auto disk = prefs::PrefsStore::openNow(prefsFile, "qv");
    const auto text = disk->getString(kRoutingProfileKey);
    if (!text) return std::nullopt;
    const auto profile = parseRoutingProfile(json::parseOrdered(*text));
    for (const auto& c : profile.categories)
      if (c.id == kCategoryId) return c.apps.items();
    return std::nullopt;
  }
  bool storedAppsBecome(const Strings& apps) {
    return test::pumpUntil([&] { return storedApps() == std::optional<Strings>(apps); }, 10s);
  }

  // The built rows of a tab, top to bottom, "*" marking the ticked ones.
  static Strings rowTitles(ProcessPickerTab& tab) {
    Strings out;
    for (const auto index : tab.list().builtIndices()) {
      auto* widget = tab.list().builtAt(index);
      if (auto* row = dynamic_cast<AppPickerRow*>(widget)) out.push_back(row->title() + (row->ticked() ? "*" : ""));
      if (auto* header = dynamic_cast<PickerSectionHeader*>(widget)) out.push_back("# " + header->plainText());
    }
    return out;
  }
  static AppPickerRow* rowTitled(ProcessPickerTab& tab, const std::string& title) {
    for (const auto index : tab.list().builtIndices()) {
      if (auto* row = dynamic_cast<AppPickerRow*>(tab.list().builtAt(index)); row && row->title() == title) return row;
    }
    return nullptr;
  }

  void shot(const std::string& name) { test::shootWindow(*window, "routing-picker", name); }
};

TEST_F(PickerScreenTest, LayoutAndTextsInBothLanguagesAndThemes) {
  display.emplace();
  startPrograms();
  seed(profileWith({"firefox"}));
  struct Look {
    const char* name;
    bool dark;
    bool russian;
  };
  for (const Look look : {Look{"en-light", false, false}, Look{"en-dark", true, false}, Look{"ru-light", false, true},
                          Look{"ru-dark", true, true}}) {
    SCOPED_TRACE(look.name);
    open(look.dark ? AppPalette::dark() : AppPalette::light(), look.russian, look.russian ? "ru_RU.UTF-8" : "C");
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
      auto* firefox = rowTitled(screen->installedTab(), "Firefox");
      return firefox && findChild<AppIconView>(*firefox) && findChild<AppIconView>(*firefox)->showsImage();
    }));
    settleFrame();
    shot(std::string("installed-") + look.name);
    ASSERT_TRUE(test::clickWidget(scaffold->tabBar()->tab(1)));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->tabIndex() == 1; }));
    test::pumpUntil([] { return false; }, 400ms);
    settleFrame();
    shot(std::string("running-") + look.name);
    window.reset();
    container.reset();
    async::runUntil(store->whenPersisted());
  }
}

}  // namespace
}  // namespace qv
