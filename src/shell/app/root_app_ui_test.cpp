/*
 * Runs the whole application root in a real window and checks where it leads, which tabs it shows
 * and which colours it draws. The fixture's build() starts the container, loads the stored
 * settings, sets the session and shows the root; the tests then change providers, tap tabs or
 * deliver input events. Changes arrive through microtasks and GTK events, so settle() or
 * pumpUntil() comes between an action and its check. The PNG files are written for people to look
 * at: a test checks that they could be written, not what they contain.
 */
#include <gtest/gtest.h>
#include "qv_build_paths.h"
#include <gtkmm.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/async/async.h"
#include "shell/app/data_folder_banner.h"
#include "auth/email/sign_in_screen.h"
#include "shell/app/root_app.h"
#include "shell/app/self_test_action.h"
#include "shell/app/shell_inputs.h"
#include "shell/app/tab_shell.h"
#include "shell/l10n/formatters.h"
#include "shell/log_viewer/tech_log_screen.h"
#include "shell/log/app_log.h"
#include "shell/nav/history_shortcuts.h"
#include "shell/routes/desktop_router.h"
#include "shell/routes/route_pages.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/locale_setting.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "auth/controls/auth_layout.h"
#include "shell/settings/settings_list.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/palette_labels.h"
#include "support/widget_lookup.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/pushed_page_frame.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/status_views.h"
#include "ui/settings/screen/settings_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string artefactDir() {
  // The pictures go under the build directory. create_directories accepts a directory that already
  // exists, so every caller may ask for the path.
  const std::string dir = fmt::format("{}/test-artefacts/shell-app", QV_BINARY_DIR);
  fs::create_directories(dir);
  return dir;
}

// A mapped (visible) pending screen, i.e. the one on show.
PendingScreen* shownScreen(Gtk::Widget& root) {
  if (auto* screen = dynamic_cast<PendingScreen*>(&root)) return screen->get_mapped() ? screen : nullptr;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children())
      if (auto* hit = shownScreen(*child)) return hit;
  }
  return nullptr;
}

// The members are public because leaveEveryPushedPage drives the fixture from outside the class.
// They are destroyed in reverse order, so the window goes first and the private display last.
class RootAppTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The English flag is shared by the whole process, so a Russian test would otherwise pass its
    // value on to the next one.
    resetUiIsEnglishForTests();
    // The static makes the fonts load once per process; later tests reuse the result, and a failed
    // load fails each of them here.
    static const bool fonts = test::useAppFonts();
    ASSERT_TRUE(fonts);
  }
  void TearDown() override {
    // The root goes before the container stops, because its destructor still reaches into the
    // router and cancels its subscriptions. If a test ended before creating it, root is null and
    // the delete does nothing.
    delete root;
    root = nullptr;
    container.stop();
  }

  void build(std::optional<AuthState> auth, std::vector<state::Override> extra = {}) {
    // The system's preference is pinned to light, so a dark desktop theme on the machine running
    // the test cannot change the expected brightness.
    extra.insert(extra.begin(), {isTvProvider.overrideWithValue(false),
                                 systemPrefersDarkProvider.overrideWithValue(SystemPrefersDark([] { return false; }))});
    container.start(std::move(extra));
    // The stored settings are read before the root, as the start-up's preload does.
    async::runUntil(container->read(themeModeProvider.future()));
    // The root treats a setting that has not loaded as unset. Without these waits it could start
    // in the system's language and theme and switch later.
    async::runUntil(container->read(localeSettingProvider.future()));
    async::runUntil(container->read(noAnimationsSettingProvider.future()));
    // Without a value the session provider is left alone, so a test that overrides it can keep the
    // restore pending.
    if (auth) container->read(sessionProvider.notifier())->setAuthState(*auth);
    root = new RootApp(*container);
    window.setChild(GTK_WIDGET(root->gobj()));
    ASSERT_TRUE(window.showAndWait());
    settle();
  }
  void settle() {
    // Microtasks run first because their continuations change widgets and queue the GTK work that
    // the second call then handles.
    async::drainMicrotasks();
    test::pumpPending();
  }
  // The placeholder lets a comparison fail with a readable text when the router has no location.
  std::string where() { return root->router().location().value_or("(nothing)"); }
  // Looked up afresh on each call, and null while no tab shell is in the tree, as on the sign-in
  // page. tabLabels() therefore needs a session that has tabs.
  TabShell* shell() { return test::findDescendant<TabShell>(*root); }
  std::vector<std::string> tabLabels() {
    std::vector<std::string> out;
    for (const auto& tab : shell()->tabBar().tabs()) out.push_back(tab.label);
    return out;
  }
  void shoot(const std::string& name) {
    // The predicate is never true, so this pumps events for the full 400 ms, twice the length of
    // the 200 ms theme fade.
    test::pumpUntil([] { return false; }, std::chrono::milliseconds(400));  // let transitions land
    const std::string path = artefactDir() + "/" + name + ".png";
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path)) << path;
  }

  // The Theme menu grabs the pointer: on the shared display another test's grab could keep it shut.
  test::PrivateDisplay display;
  // The preferences can be written before build() starts the container, which is how the Russian
  // tests store their language.
  test::AppContainer container{"qv-root-app-", {.package = test::testPackage("1.4.2", "57")}};
  RootApp* root = nullptr;
  test::TestWindow window{480, 900, "qv-root-app"};
};

// A restore of the session that answers only when the test says so.
class HeldRestore : public SessionController {
 public:
  // The future stays open until a test completes pending, which holds the application in its
  // restoring state for as long as needed.
  async::Future<AuthState> build() override { return pending.future(); }
  async::Completer<AuthState> pending;
};

TEST_F(RootAppTest, SignedOutGoesFromTheSplashToSignIn) {
  // Shared between the test and the provider, so the test can complete the very restore that the
  // application is waiting for.
  auto held = std::make_shared<HeldRestore>();
  build(std::nullopt, {sessionProvider.overrideWith([held] { return held; })});
  // While the session is restored the splash shows.
  EXPECT_EQ(where(), "/splash");
  auto* splash = test::findDescendant<SplashScreen>(*root);
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->get_mapped());
  EXPECT_NE(test::findDescendant<BrandMark>(*splash), nullptr);
  EXPECT_FALSE(splash->showSpinner());
  shoot("splash-light");
  held->pending.complete(AuthState{SignedOutAuthState{}});
  // The completed restore reaches the router asynchronously, so the test waits for the new
  // location instead of reading it at once.
  ASSERT_TRUE(test::pumpUntil([&] { return where() == "/login"; }));
  settle();
  auto* signIn = test::findDescendant<SignInScreen>(*root);
  ASSERT_NE(signIn, nullptr);
  EXPECT_TRUE(signIn->get_mapped());
  // Signing in happens outside the tabs, so no tab shell may exist at this point.
  EXPECT_EQ(shell(), nullptr);
  EXPECT_EQ(root->language(), "en");
  shoot("login-light");
}

TEST_F(RootAppTest, SignedInShowsFourTabsInBothThemes) {
  build(AuthState{SignedInAuthState{}});
  EXPECT_EQ(where(), "/");
  ASSERT_NE(shell(), nullptr);
  EXPECT_EQ(tabLabels(), (std::vector<std::string>{"Connection", "Subs", "Support", "Settings"}));
  EXPECT_EQ(shell()->tabBar().index(), 0);
  EXPECT_EQ(root->theme().brightness, Brightness::light);
  EXPECT_EQ(paletteOf(*shell()), AppPalette::light());
  shoot("tabs-signed-in-light");

  async::runUntil(container->read(themeModeProvider.notifier())->setMode(ThemeMode::dark));
  settle();
  // The theme holds its new brightness as soon as the change is applied, while the painted palette
  // takes 200 ms to get there. That is why the palette is awaited below and the brightness is not.
  EXPECT_EQ(root->theme().brightness, Brightness::dark);
  ASSERT_TRUE(test::pumpUntil([&] { return paletteOf(*shell()) == AppPalette::dark(); }));
  shoot("tabs-signed-in-dark");

  // A tap on Settings moves the branch and the bar with it.
  shell()->tapTab(3);
  settle();
  EXPECT_EQ(where(), "/settings");
  EXPECT_EQ(shell()->tabBar().index(), 3);
  auto* settingsTab = test::findDescendant<SettingsScreen>(*root);
  ASSERT_NE(settingsTab, nullptr);
  EXPECT_TRUE(settingsTab->get_mapped());
  shoot("tabs-settings-dark");
}

// Alpha is masked off because drawn colours are compared as plain RGB: 0xFF102030 becomes
// 0x102030. The set also merges roles that share a colour.
std::set<std::uint32_t> paletteColours(const AppPalette& p) {
  std::set<std::uint32_t> out;
  for (const Argb c : {p.background, p.surface, p.surfaceRaised, p.surfaceHigh, p.textPrimary, p.textSecondary,
                       p.textMuted, p.textFaint, p.border, p.borderStrong, p.inverseFill, p.onInverse, p.overlay,
                       p.success, p.warning, p.danger, p.skeletonBase, p.skeletonHighlight})
    out.insert(c.value & 0xFFFFFFu);
  return out;
}

TEST_F(RootAppTest, EveryTextAndIconTakesANewPaletteAtOnceOnTheHomeAndInSettings) {
  build(AuthState{SignedInAuthState{}});
  ASSERT_NE(shell(), nullptr);
  // Each shown palette label is drawn in its own colour under the palette now in force, and
  // none keeps a colour that only the palette before had (one copied when it was built).
  const auto checkLabels = [&](const AppPalette& before, const AppPalette& now, const std::string& where) {
    const std::set<std::uint32_t> kept = paletteColours(now);
    // Only colours that the old palette has and the new one lacks prove a stale label. With {A, B}
    // before and {B, C} now, just A is stale, since B is right in both.
    std::set<std::uint32_t> stale;
    for (const std::uint32_t c : paletteColours(before))
      if (!kept.contains(c)) stale.insert(c);
    EXPECT_EQ(test::labelsOffPalette(*root, now), std::vector<std::string>{}) << where;
    // Counts the labels really examined; without it, a page with no mapped label would pass
    // unnoticed.
    int checked = 0;
    for (PaletteLabel* label : test::findDescendants<PaletteLabel>(*root)) {
      if (!label->get_mapped()) continue;
      ++checked;
      const auto drawn = test::drawnColour(*label);
      // A label for which no drawn colour is found passes this check, so value_or(0) only keeps
      // the failure text well formed.
      EXPECT_FALSE(drawn && stale.contains(*drawn)) << where << ": \"" << label->plainText() << "\" keeps #"
                                                    << fmt::format("{:06X}", drawn.value_or(0));
    }
    EXPECT_GT(checked, 0) << where;
  };
  for (const int tab : {0, 3}) {
    shell()->tapTab(tab);
    settle();
    // Both rounds start from light: build() begins there, and the inner loop ends by switching
    // back to it.
    const AppPalette* before = &AppPalette::light();
    for (const auto& [mode, palette] : {std::pair{ThemeMode::dark, &AppPalette::dark()},
                                        std::pair{ThemeMode::light, &AppPalette::light()}}) {
      async::runUntil(container->read(themeModeProvider.notifier())->setMode(mode));
      settle();
      // Colours in mid-fade belong to neither palette, so the labels are checked only after the
      // shell has the exact target.
      ASSERT_TRUE(test::pumpUntil([&] { return paletteOf(*shell()) == *palette; }));
      settle();
      const std::string name = fmt::format("live-{}-{}", tab == 0 ? "home" : "settings",
                                           palette == &AppPalette::dark() ? "dark" : "light");
      checkLabels(*before, *palette, name);
      shoot(name);
      if (tab == 3) {
        // The Theme choice's menu, opened after the change: its items in the palette now in force,
        // over a ground of that palette (its window is drawn by the theme's sheet).
        ChoiceRowBase* themeRow = nullptr;
        for (ChoiceRowBase* row : test::findDescendants<ChoiceRowBase>(*root)) {
          // The first mapped choice row is taken; rows on pages that are not on show are passed
          // over.
          if (row->get_mapped() && themeRow == nullptr) themeRow = row;
        }
        ASSERT_NE(themeRow, nullptr);
        themeRow->tap();
        ASSERT_TRUE(test::pumpUntil([&] { return themeRow->menuOpen() && themeRow->items().back()->get_mapped(); }));
        // An open menu may not have drawn yet, and the colours below are read from what was drawn.
        ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(themeRow->menu().get_toplevel()->gobj())));
        for (Gtk::MenuItem* item : themeRow->items()) {
          for (PaletteLabel* label : test::findDescendants<PaletteLabel>(*item)) {
            // The expected colour is the label's own style resolved against the new palette, so an
            // item that kept a colour from before the change fails.
            EXPECT_EQ(test::drawnColour(*label), label->textStyle().colour.resolve(*palette).value & 0xFFFFFFu)
                << label->plainText();
          }
        }
        // A GTK menu lives in a popup window of its own, so a picture of the main window would not
        // contain it.
        EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(themeRow->menu().get_toplevel()->gobj()),
                                         artefactDir() + "/" + name + "-menu.png"));
        // And where it opened, over its row, on the screen.
        EXPECT_TRUE(test::writeScreenPng(artefactDir() + "/" + name + "-menu-screen.png", display.name()));
        // An open menu keeps its pointer grab, so it must be closed before the next theme change
        // or tab tap.
        themeRow->menu().popdown();
        ASSERT_TRUE(test::pumpUntil([&] { return !themeRow->menuOpen(); }));
      }
      before = palette;
    }
  }
}

TEST_F(RootAppTest, GuestModeShowsTwoTabsAndLeavingItFourAgain) {
  build(AuthState{GuestAuthState{}});
  EXPECT_EQ(where(), "/");
  EXPECT_EQ(tabLabels(), (std::vector<std::string>{"Connection", "Settings"}));
  shoot("tabs-guest-light");
  shell()->tapTab(1);
  settle();
  EXPECT_EQ(where(), "/settings");
  // Guests have only two tabs, so Settings is at index 1 here and at index 3 for a signed-in user.
  EXPECT_EQ(shell()->tabBar().index(), 1);
  // Guests are kept away from the account's pages.
  EXPECT_TRUE(root->router().go("/settings/notifications"));
  settle();
  // go() reports success although the guest ends up at "/", so only the location shows that the
  // page was refused.
  EXPECT_EQ(where(), "/");

  // The same root stays in place, so the tabs must follow the session without being built anew by
  // the test.
  container->read(sessionProvider.notifier())->setAuthState(AuthState{SignedInAuthState{}});
  settle();
  EXPECT_EQ(tabLabels(), (std::vector<std::string>{"Connection", "Subs", "Support", "Settings"}));
}

TEST_F(RootAppTest, SupportBadgeFollowsTheUnreadCountOutsideGuestMode) {
  build(AuthState{SignedInAuthState{}});
  container->read(supportUnreadCountInputProvider.notifier())->setState(3);
  settle();
  // Index 2 is Support in the signed-in order of Connection, Subs, Support, Settings.
  EXPECT_TRUE(shell()->tabBar().tabs()[2].attention);
  EXPECT_FALSE(shell()->tabBar().tabs()[0].attention);
  shoot("tabs-support-badge");
  // The unread count is still 3 here, so the mark can go away only because of the guest session.
  container->read(sessionProvider.notifier())->setAuthState(AuthState{GuestAuthState{}});
  settle();
  for (const auto& tab : shell()->tabBar().tabs()) EXPECT_FALSE(tab.attention) << tab.label;
}

TEST_F(RootAppTest, RussianLanguageTranslatesTabsAndClearsTheEnglishFlag) {
  // Written before build(), whose preload then reads it, so the root starts in Russian instead of
  // switching to it.
  async::runUntil(container.prefs()->setString(settings::locale.key, "ru"));
  build(AuthState{SignedInAuthState{}});
  EXPECT_EQ(root->language(), "ru");
  EXPECT_FALSE(uiIsEnglish());
  EXPECT_EQ(tabLabels(), (std::vector<std::string>{"Подключение", "Подписки", "Поддержка", "Настройки"}));
  shoot("tabs-russian");
}

TEST_F(RootAppTest, NoAnimationsSettingSwitchesToTheReducedMotionVariant) {
  build(AuthState{SignedInAuthState{}});
  EXPECT_EQ(root->theme().pageTransition, PageTransitionKind::desktop);
  EXPECT_FALSE(animationsDisabled(*shell()));
  async::runUntil(container->read(noAnimationsSettingProvider.notifier())->setValue(true));
  settle();
  EXPECT_TRUE(root->reduceMotion());
  // The brightness has not changed, but the page transition is part of the theme, so applyTheme
  // sees a difference and applies the new variant.
  EXPECT_EQ(root->theme().pageTransition, PageTransitionKind::still);
  EXPECT_TRUE(animationsDisabled(*shell()));
  // Theme changes are instant now: the dark palette is in place without a frame passing.
  async::runUntil(container->read(themeModeProvider.notifier())->setMode(ThemeMode::dark));
  // Only microtasks run here, with no GTK events pumped, so a fade that waits for frames could not
  // have reached the dark palette.
  async::drainMicrotasks();
  EXPECT_EQ(paletteOf(*shell()), AppPalette::dark());
}

TEST_F(RootAppTest, SelfTestActionExistsExactlyWhileConnected) {
  build(AuthState{SignedInAuthState{}});
  // The action is looked up from the shell, a descendant of the scope that the root wraps around
  // the routed view.
  EXPECT_FALSE(selfTestActionOf(*shell()).has_value());
  container->read(connectionConnectedProvider.notifier())->setState(true);
  settle();
  auto action = selfTestActionOf(*shell());
  ASSERT_TRUE(action.has_value());
  (*action)();
  settle();
  EXPECT_EQ(where(), "/support/self-test");
  // The connection ends while the self-test page is still open, so the action must go whatever
  // page is on show.
  container->read(connectionConnectedProvider.notifier())->setState(false);
  settle();
  EXPECT_FALSE(selfTestActionOf(*shell()).has_value());
}

TEST_F(RootAppTest, HistoryKeysAndMouseButtonGoBackThroughTheRouteTable) {
  build(AuthState{SignedInAuthState{}});
  ASSERT_TRUE(root->router().push("/news/5"));
  settle();
  EXPECT_EQ(where(), "/news/5");

  auto sendKey = [&](GdkEventType type) {
    // GDK_MOD1_MASK is the Alt modifier, which makes this Alt+Left, the usual key for going back.
    test::deliverKey(window.window(), type, GDK_KEY_Left, GDK_MOD1_MASK);
    settle();
  };
  sendKey(GDK_KEY_PRESS);
  sendKey(GDK_KEY_RELEASE);
  ASSERT_TRUE(test::pumpUntil([&] { return where() == "/"; }));

  ASSERT_TRUE(root->router().push("/subscriptions/12"));
  settle();
  EXPECT_EQ(where(), "/subscriptions/12");
  // Button 8 on the shortcuts' own input window, where GTK hands presses to them first.
  auto* shortcuts = test::findDescendant<HistoryShortcuts>(*root);
  ASSERT_NE(shortcuts, nullptr);
  // This may be a window shared with the parent widget, so its children are searched for one whose
  // user data is the shortcuts widget. If none matches, the press goes to the window found here.
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(shortcuts->gobj()));
  // GDK keeps ownership of a peeked list, so it is walked without being freed.
  for (GList* l = gdk_window_peek_children(target); l != nullptr; l = l->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
    if (owner == shortcuts->gobj()) target = GDK_WINDOW(l->data);
  }
  test::deliverButtonPress(target, 8, 100, 100);
  settle();
  // The way back from "/subscriptions/12" ends at "/" and not at "/news/5", since the key press
  // above had already left that page.
  ASSERT_TRUE(test::pumpUntil([&] { return where() == "/"; }));
}

// The back control the page on show offers: the frame's arrow, or the page's own arrow's button.
Gtk::Button* shownBackControl(Gtk::Widget& root) {
  for (PushedPageFrame* frame : test::findDescendants<PushedPageFrame>(root)) {
    if (frame->get_mapped() && frame->showsBackArrow()) return &frame->backButton();
  }
  // The arrow glyph is itself no button, so the search climbs from it to the nearest enclosing
  // button. A glyph outside any button is passed over.
  for (IconGlyph* glyph : test::findDescendants<IconGlyph>(root)) {
    if (glyph->plainText() != "arrow_back" || !glyph->get_mapped()) continue;
    for (Gtk::Widget* w = glyph; w != nullptr; w = w->get_parent()) {
      if (auto* button = dynamic_cast<Gtk::Button*>(w)) return button;
    }
  }
  // Null also covers a page that is not mapped yet, so callers poll instead of asking once.
  return nullptr;
}

// Each page pushed over the home and over the settings tab, left once by its back arrow and once
// by Escape; in Russian, the arrows are named in Russian. The settings pages are shot.
void leaveEveryPushedPage(RootAppTest& t, bool darkRussian);

TEST_F(RootAppTest, EveryPagePushedOverTheTabsIsLeftByItsBackArrowAndByEscape) {
  build(AuthState{SignedInAuthState{}});
  leaveEveryPushedPage(*this, false);
}

TEST_F(RootAppTest, EveryPagePushedOverTheTabsIsLeftByItsBackArrowAndByEscapeInDarkRussian) {
  async::runUntil(container.prefs()->setString(settings::locale.key, "ru"));
  build(AuthState{SignedInAuthState{}});
  async::runUntil(container->read(themeModeProvider.notifier())->setMode(ThemeMode::dark));
  // Waits for the fade to end, so that the pictures show the dark palette and not a blend.
  ASSERT_TRUE(test::pumpUntil([&] { return paletteOf(*shell()) == AppPalette::dark(); }));
  leaveEveryPushedPage(*this, true);
}

// Visits 21 pages from two tabs, leaving each in two ways, which makes 84 round trips in one
// window. Every trip must end where it began, because the next push starts from there.
void leaveEveryPushedPage(RootAppTest& t, bool darkRussian) {
  auto* root = t.root;
  auto& window = t.window;
  const auto where = [&] { return t.where(); };
  const auto settle = [&] { t.settle(); };
  const auto shell = [&] { return t.shell(); };
  const std::vector<std::string> pushed = {
      "/settings/advanced", "/settings/proxy", "/settings/system", kTechLogRoute, "/update", "/notifications",
      "/settings/notifications", "/settings/routing", "/news", "/news/5", "/profile", "/referrals", "/tariffs",
      "/gifts", "/withdrawals", "/balance", "/change-password", "/support/self-test", "/subscriptions/12",
      "/subscriptions/12/devices", "/join-subscription"};
  for (const int tab : {0, 3}) {
    shell()->tapTab(tab);
    settle();
    // Holds "/" for the first tab and "/settings" for the last, read from the router after the
    // tap.
    const std::string home = where();
    for (const std::string& path : pushed) {
      // Every failure inside this scope names the page and the tab it was opened from, which the
      // shared loop body could not tell.
      SCOPED_TRACE(fmt::format("{} over {}", path, home));
      for (const bool byEscape : {false, true}) {
        ASSERT_TRUE(root->router().push(path));
        ASSERT_TRUE(test::pumpUntil([&] { return where() == path; }));
        ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
        settle();
        // The tab bar is not there to lead back: the page itself does, once it is on show (after
        // its entrance).
        Gtk::Button* back = nullptr;
        EXPECT_TRUE(test::pumpUntil([&] { return (back = shownBackControl(*root)) != nullptr; }));
        // Ends the helper here, because the steps below use the button.
        ASSERT_NE(back, nullptr) << "no back arrow";
        EXPECT_EQ(back->get_tooltip_text(), darkRussian ? "Назад" : "Back");
        // Pictures are taken only over the settings tab and only in the arrow round, so each page
        // is shot once. "/settings/proxy" in light English, for example, becomes
        // "pushed-proxy-light-en".
        if (tab == 3 && !byEscape && (path.starts_with("/settings/") || path == kTechLogRoute)) {
          t.shoot(fmt::format("pushed-{}-{}", path == kTechLogRoute ? "logs" : path.substr(path.rfind('/') + 1),
                              darkRussian ? "dark-ru" : "light-en"));
        }
        if (byEscape) {
          // Press and release are both delivered, as a real keystroke would be, so no key is left
          // held down for the next round.
          test::deliverKey(window.window(), GDK_KEY_PRESS, GDK_KEY_Escape);
          test::deliverKey(window.window(), GDK_KEY_RELEASE, GDK_KEY_Escape);
        } else {
          back->clicked();
        }
        // The page must lead back to the tab it was opened from; reaching some other page counts
        // as a failure.
        EXPECT_TRUE(test::pumpUntil([&] { return where() == home; })) << (byEscape ? "Escape" : "arrow") << ": at "
                                                                       << where();
        settle();
      }
    }
  }
}

TEST_F(RootAppTest, DataFolderBannerShowsOnlyWhenTheFolderFailed) {
  build(AuthState{SignedInAuthState{}});
  {
    // An empty push function is accepted, and the inner scope destroys this banner, ending its
    // subscription, before the failing case begins.
    DataFolderBanner hidden(*container, {}, {.bottom = 16});
    EXPECT_FALSE(hidden.shown());
    EXPECT_FALSE(hidden.get_visible());
  }

  class Failed : public DataRootFailedNotifier {
    async::Future<bool> build() override { return async::makeReady(true); }
  };
  // A second container with this one override gives the failed state to the new banner alone. It
  // is declared before bannerWindow, so it outlives the window during clean-up.
  state::ProviderContainer failing({dataRootFailedProvider.overrideWith([] { return std::make_shared<Failed>(); })},
                                   &*container);
  std::string pushed;
  // The banner starts listening while it has no parent, so it may be told to show before any texts
  // can be found.
  auto* banner = Gtk::manage(new DataFolderBanner(failing, [&](const std::string& to) { pushed = to; }, {.bottom = 16}));
  auto* host = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  host->get_style_context()->add_class("qv-background");
  host->set_border_width(16);
  host->pack_start(*banner, false, false);
  // The scope must be set before the host enters the window, because that is when the banner looks
  // for its texts again.
  setAppLScope(*host, appLRu());
  test::TestWindow bannerWindow{480, 320, "qv-data-folder-banner"};
  bannerWindow.setChild(GTK_WIDGET(host->gobj()));
  ASSERT_TRUE(bannerWindow.showAndWait());
  settle();
  EXPECT_TRUE(banner->shown());
  EXPECT_EQ(banner->action().get_label(), "Технический журнал");
  EXPECT_EQ(banner->get_margin_bottom(), 16);
  banner->action().clicked();
  EXPECT_EQ(pushed, "/debug/logs");
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(bannerWindow.window()), artefactDir() + "/data-folder-banner-ru.png"));
}

}  // namespace
}  // namespace qv
