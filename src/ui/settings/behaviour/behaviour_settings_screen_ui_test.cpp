// The Behaviour screen in a real window over a real settings file and a private autostart
// folder: clicks land in the file and the entry, the desktop's "animations off" locks the
// no-animations switch, a refused write puts a switch back, and the screen in both themes and
// both languages for review.
#include "shell/settings/notifiers/behaviour_settings.h"
#include "ui/settings/behaviour/behaviour_settings_screen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "shell/theme/theme_settings.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/prerequisites.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/settings/behaviour/autostart_entry.h"
#include "ui/settings/behaviour/behaviour_texts.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the screen against a settings file and an autostart folder under the test's own folder. A
// test seeds values first, then calls open(), which starts the container and builds the window.
// The members depend on their order: the paths are derived from app, so app has to be declared
// before them.
class BehaviourScreenTest : public ::testing::Test {
 protected:
  // Read by the hook below at each call, so a test can let writes through while it sets up and
  // refuse them later.
  bool refuseWrites = false;
  test::AppContainer app{"qv-behaviour-", {.store = {.beforeRename = [this](const fs::path&) {
                                               if (refuseWrites) throw std::runtime_error("disk full");
                                             }}}};
  fs::path config = app.folder() / "config";
  fs::path entryFile = config / "autostart" / "com.quorvane.app.desktop";
  std::unique_ptr<test::TestWindow> window;
  // Not owned: the screen is managed by the page inside the window, so this pointer is dead once
  // the window is reset.
  BehaviourSettingsScreen* screen = nullptr;

  void TearDown() override {
    // The window goes first because the screen's destructor still cancels its subscriptions, which
    // belong to the container that app.stop() shuts down.
    window.reset();
    app.stop();
  }

  void open(const AppPalette& palette = AppPalette::light(), std::shared_ptr<const AppL> language = appLEn()) {
    AutostartEntry entry;
    // Answers for XDG_CONFIG_HOME alone and reports every other variable as unset, which steers
    // the entry into the test's config folder instead of the user's.
    entry.env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return config.string();
      return std::nullopt;
    };
    app.start({
        autostartServiceProvider.overrideWithValue(std::shared_ptr<const AutostartEntry>(std::make_shared<AutostartEntry>(entry))),
    });
    window = std::make_unique<test::TestWindow>(480, 900);
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    page->get_style_context()->add_class("qv-background");
    // Palette and language are set on the page before it enters the window, so the screen finds
    // them when its hierarchy changes and it picks its texts again.
    setPaletteScope(*page, palette);
    setAppLScope(*page, std::move(language));
    screen = static_cast<BehaviourSettingsScreen*>(behaviourSettingsScreen(*app));
    page->pack_start(*screen, Gtk::PACK_EXPAND_WIDGET);
    window->setChild(GTK_WIDGET(page->gobj()));
    applyPaletteCss(palette);
    ASSERT_TRUE(window->showAndWait());
  }

  // The order is the one on the page, and the test of the titles pairs its expected texts with it
  // by index.
  std::vector<SwitchRow*> rows() {
    return {&screen->launchAtSignInRow(), &screen->autoConnectRow(), &screen->startMinimizedRow(),
            &screen->closeToTrayRow(), &screen->noAnimationsRow()};
  }
  // Stored before the launch, as an earlier run left it.
  void seed(std::string_view key, bool value) { async::runUntil(app.prefs()->setBool(key, value)); }
  // The file as a fresh reader finds it, once every write has landed.
  std::optional<bool> storedInFile(std::string_view key) {
    // Writes may still be on their way, so wait for them before a second store opens the file.
    // That store shares nothing with the app's own, and an absent key comes back as nullopt.
    async::runUntil(app.prefs()->whenPersisted());
    return prefs::PrefsStore::openNow(app.settingsFile(), "qv")->getBool(key);
  }
};

// Two settings are seeded and three are left alone, so both a stored "on" and the default "off"
// are covered.
TEST_F(BehaviourScreenTest, ShowsTheFiveSwitchesWithTheStoredValues) {
  seed(settings::startMinimized.key, true);
  seed(settings::closeToTray.key, true);
  open();
  const auto& en = behaviourTexts.en;
  const std::vector<std::pair<std::string_view, std::string_view>> expected{
      {en.launchAtSignIn, en.launchAtSignInSubtitle}, {en.autoConnect, en.autoConnectSubtitle},
      {en.startMinimized, en.startMinimizedSubtitle}, {en.closeToTray, en.closeToTraySubtitle},
      {en.noAnimations, en.noAnimationsSubtitle}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows()[i]->title(), expected[i].first);
    EXPECT_EQ(rows()[i]->subtitle(), expected[i].second);
  }
  EXPECT_EQ(screen->titleLabel().get_text(), "Behavior");
  // Stored values arrive asynchronously, so the loop has to run until the two seeded rows turn on.
  // The rows expected to be off are checked only after that.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->startMinimizedRow().value() && screen->closeToTrayRow().value(); }));
  EXPECT_FALSE(screen->launchAtSignInRow().value());
  EXPECT_FALSE(screen->autoConnectRow().value());
  EXPECT_FALSE(screen->noAnimationsRow().value());
  for (auto* row : rows()) EXPECT_TRUE(row->enabled()) << row->title();
}

TEST_F(BehaviourScreenTest, AValueOfAnotherTypeShowsOffAndIsLeftAsItIs) {
  // A string under a key that the screen reads as a bool makes the provider fail, which follow()
  // shows as off.
  async::runUntil(app.prefs()->setString(settings::autoConnectOnLaunch.key, "yes"));
  seed(settings::startMinimized.key, true);
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->startMinimizedRow().value(); }));
  EXPECT_TRUE(test::pumpUntil([&] { return app->read(autoConnectOnLaunchProvider).hasError(); }));
  EXPECT_FALSE(screen->autoConnectRow().value());
  async::runUntil(app.prefs()->whenPersisted());
  // Read back as a string: showing the switch as off must not have written false over the value.
  EXPECT_EQ(prefs::PrefsStore::openNow(app.settingsFile(), "qv")->getString(settings::autoConnectOnLaunch.key), "yes");
}

TEST_F(BehaviourScreenTest, ClicksLandInTheSettingsFileAndTheAutostartEntry) {
  // A display of its own: the pointer moved here disturbs no other test's window.
  test::PrivateDisplay display("800x1000x24");
  open();
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  // Each row is paired with the key its click must write. The no-animations row is stored under
  // the reduceMotion key.
  const std::vector<std::pair<SwitchRow*, std::string_view>> stored{
      {&screen->autoConnectRow(), settings::autoConnectOnLaunch.key},
      {&screen->startMinimizedRow(), settings::startMinimized.key},
      {&screen->closeToTrayRow(), settings::closeToTray.key},
      {&screen->noAnimationsRow(), settings::reduceMotion.key}};
  for (const auto& [row, key] : stored) {
    SCOPED_TRACE(std::string(key));
    ASSERT_TRUE(test::clickWidget(row->toggle()));
    ASSERT_TRUE(test::pumpUntil([&] { return row->value(); }));
    // The file is compared with true here and false below, so switching off must store an explicit
    // false; a missing key would fail.
    EXPECT_EQ(storedInFile(key), true);
    // A click on the row's text sends the opposite.
    ASSERT_TRUE(test::clickWidget(row->titleLabel()));
    ASSERT_TRUE(test::pumpUntil([&] { return !row->value(); }));
    EXPECT_EQ(storedInFile(key), false);
  }

  auto& launch = screen->launchAtSignInRow();
  ASSERT_TRUE(test::clickWidget(launch.toggle()));
  // This switch is backed by a file and not by a key, so its effect is the entry appearing and,
  // further down, disappearing.
  ASSERT_TRUE(test::pumpUntil([&] { return fs::exists(entryFile); }));
  test::settleDisplay();
  EXPECT_TRUE(launch.value());
  EXPECT_TRUE(autostartEntryEnabled(files::readFile(entryFile)));
  QV_REQUIRE_OR_SKIP(::access("/usr/bin/desktop-file-validate", X_OK) == 0, "desktop-file-validate (desktop-file-utils)");
  const int status = std::system(("desktop-file-validate '" + entryFile.string() + "'").c_str());
  // std::system() returns a wait status. The exit code in it means something only after a normal
  // exit, hence WIFEXITED first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(test::clickWidget(launch.subtitleLabel()));
  ASSERT_TRUE(test::pumpUntil([&] { return !fs::exists(entryFile); }));
  test::settleDisplay();
  EXPECT_FALSE(launch.value());
  // The private display is a local of this test and is gone before TearDown() runs, so the window
  // that lives on it has to be closed here.
  window.reset();
  screen = nullptr;
}

TEST_F(BehaviourScreenTest, TheDesktopsAnimationsOffLocksNoAnimationsOn) {
  GtkSettings* settings = gtk_settings_get_default();
  // The settings object is shared by the whole process, so the test sets its starting state itself
  // instead of relying on the desktop's.
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  open();
  auto& row = screen->noAnimationsRow();
  EXPECT_TRUE(row.enabled());
  EXPECT_FALSE(row.value());

  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return !row.enabled(); }));
  EXPECT_TRUE(row.value());
  EXPECT_FALSE(row.toggle().get_sensitive());
  EXPECT_EQ(row.subtitle(), "Animations are turned off in your system settings");
  row.tap();  // a locked row takes no taps
  test::pumpPending();
  EXPECT_TRUE(row.value());
  // The forced "on" is display only: neither the lock nor the tap may leave a key in the file.
  EXPECT_EQ(storedInFile(settings::reduceMotion.key), std::nullopt);

  // Lifts the lock and also leaves the shared setting switched on for the tests that follow.
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return row.enabled(); }));
  EXPECT_FALSE(row.value()) << "back to the stored setting";
  EXPECT_EQ(row.subtitle(), "For slower devices: screens and controls change instantly");
}

TEST_F(BehaviourScreenTest, ARefusedWriteShowsTheStoredValueAgain) {
  open();
  // Wait for the first load to deliver false. Otherwise the switch going off later could come from
  // the load and not from the refused write.
  ASSERT_TRUE(async::runUntil(app->read(autoConnectOnLaunchProvider.future())) == false);
  refuseWrites = true;
  screen->autoConnectRow().tap();
  // No loop runs between the tap and this check, so the new value must show before the write has
  // finished.
  EXPECT_TRUE(screen->autoConnectRow().value()) << "shown at once";
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->autoConnectRow().value(); }));
  refuseWrites = false;
  // The key was never stored, so after the refusal it must still be absent, not false.
  EXPECT_EQ(storedInFile(settings::autoConnectOnLaunch.key), std::nullopt);
}

// The screen as it looks in both themes and both languages, for review (beside the build).

class BehaviourScreenLook : public BehaviourScreenTest, public ::testing::WithParamInterface<test::Look> {};

// Runs once per look. The title check proves that the language scope took effect, and the picture
// is written for a person to judge.
TEST_P(BehaviourScreenLook, DrawsInThePalettesColours) {
  const test::Look look = GetParam();
  test::useAppFonts();
  seed(settings::closeToTray.key, true);
  open(look.palette(), look.texts());
  ASSERT_TRUE(test::pumpUntil([&] { return screen->closeToTrayRow().value(); }));
  EXPECT_EQ(screen->launchAtSignInRow().title(),
            look.russian ? "Запускать при входе в систему" : "Launch when you sign in");
  // A frame has to be drawn before the window is captured.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  const fs::path path = fs::path(test::shotsDirectory("behaviour")) / fmt::format("behaviour-{}.png", look.name);
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), path.string()));
  // A rough lower bound on the file size, not a comparison with a reference picture.
  EXPECT_GT(fs::file_size(path), 4000u);
}

// lookName supplies the suffix that tells the runs apart in the test names.
INSTANTIATE_TEST_SUITE_P(Themes, BehaviourScreenLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
