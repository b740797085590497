// The settings tab in a real window on a private display, over the updater's real client and
// the fake service, with the fake core as the core: the about row by core output and package,
// the header by session, real clicks on every row (the choices change the application root's
// look and language at once and land in the settings file), and screenshots signed in, as a guest and with an update, in both languages
// and palettes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/scrolledwindow.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "desktop/crash/crash_reporting.h"
#include "desktop/notifications/notification_state.h"
#include "desktop/updater/updater_test_support.h"
#include "features/diagnostics/core_version/core_version.h"
#include "platform/anim/animation_scale.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/router/router.h"
#include "service/api/service_endpoint.h"
#include "shell/app/root_app.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/routes/desktop_router.h"
#include "shell/settings/locale_setting.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "shell/theme/app_theme.h"
#include "shell/theme/theme_settings.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/widget_lookup.h"
#include "support/recording_url_handler.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/toast.h"
#include "ui/settings/screen/settings_screen.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Set for the program that runs the legal rows with no https handler at all.
constexpr const char* kNoHttpsHandler = "QV_SETTINGS_TEST_NO_HTTPS_HANDLER";

// GLib reads the handlers once per process, before any test: https links reach the recording
// handler, except in the program started without one.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart(
    std::getenv(kNoHttpsHandler) ? std::vector<std::string>{"http"} : std::vector<std::string>{"https", "http"});

struct Rig {
  test::PrivateDisplay display;
  files::TempDir data{"qv-settings-"};
  PrefsStorePtr prefs = prefs::PrefsStore::openNow(data.path() / "shared_preferences.json", "qv");
  std::unique_ptr<test::UpdaterHarness> h;
  std::vector<std::string> pushed;
  SettingsScreen* screen = nullptr;
  Gtk::EventBox* scope = nullptr;
  std::unique_ptr<test::TestWindow> window;

  explicit Rig(std::string corePath = QV_FAKE_CORE, std::string version = "1.4.2", std::string build = "57") {
    anim::resetAnimationScaleForTests();
    h = std::make_unique<test::UpdaterHarness>(
        version, build,
        std::vector<state::Override>{
            preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs)),
            coreVersionExecutableProvider.overrideWithValue(corePath),
        });
    h->serve(test::Reply::json(404, "{}"));
  }
  void setSession(AuthState state) { h->container->read(sessionProvider.notifier())->setAuthState(std::move(state)); }

  void mount(const AppPalette& palette = AppPalette::light(), bool ru = false) {
    window = std::make_unique<test::TestWindow>(480, 900);
    // The application's two sheets, its kit's drawn buttons among what they style.
    applyAppTheme(palette.isDark() ? darkTheme() : lightTheme());
    scope = Gtk::manage(new Gtk::EventBox());
    setPaletteScope(*scope, palette);
    // The client's root paints the palette's background under the tab; so does this scope.
    scope->set_app_paintable(true);
    scope->signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) {
          setSourceArgb(cr, paletteOf(*scope).background);
          cr->paint();
          return false;
        },
        false);
    setAppLScope(*scope, ru ? appLRu() : appLEn());
    screen = Gtk::manage(new SettingsScreen(*h->container, [this](const std::string& to) { pushed.push_back(to); }));
    scope->add(*screen);
    window->setChild(GTK_WIDGET(scope->gobj()));
    ASSERT_TRUE(window->showAndWait());
  }
  // Until every watched value has settled (the core's line and the release check have come).
  bool settle() {
    return test::pumpUntil([&] {
      const auto& core = h->container->read(coreVersionProvider);
      const auto& release = h->container->read(latestReleaseProvider);
      return !core.isLoading() && !release.isLoading() && !screen->rebuildPending();
    }, 20s) && test::pumpUntil([&] { return !screen->rebuildPending() && (test::findNamed<Gtk::Widget>(*screen, "AboutRow") ||
                                             test::findNamed<Gtk::Widget>(*screen, "AboutRowUpdate")); });
  }
};

class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::useAppFonts()); }
  void TearDown() override { ::unsetenv("QV_FAKE_CORE_SCRIPT"); }
};

void scriptCore(const std::vector<std::string>& lines) {
  ::setenv("QV_FAKE_CORE_SCRIPT", nlohmann::json{{"stdout", lines}}.dump().c_str(), 1);
}

TEST_F(SettingsScreenTest, ScreenshotsInBothLanguagesAndPalettes) {
  scriptCore({"Xray 1.8.24 (Xray, Penetrates Everything.)"});
  const std::string dir = test::shotsDirectory("settings_screen");
  struct Look {
    const char* name;
    bool dark;
    bool ru;
    int kind;  // 0 signed in, 1 guest, 2 signed in with an update
  };
  for (const Look& l : {Look{"signed_in_light_en", false, false, 0}, Look{"signed_in_dark_ru", true, true, 0},
                        Look{"guest_dark_en", true, false, 1}, Look{"guest_light_ru", false, true, 1},
                        Look{"update_light_en", false, false, 2}, Look{"update_dark_ru", true, true, 2}}) {
    SCOPED_TRACE(l.name);
    Rig rig(QV_FAKE_CORE, "1.4.2", l.kind == 2 ? "50" : "57");
    if (l.kind == 2) rig.h->serve(test::Reply::json(200, R"({"version":"1.5.0","build_number":150})"));
    if (l.kind == 1) {
      rig.setSession(GuestAuthState{});
    } else {
      rig.setSession(SignedInAuthState{UserInfo{.id = 7, .username = "marta", .balance = 1250.5}});
    }
    rig.mount(l.dark ? AppPalette::dark() : AppPalette::light(), l.ru);
    ASSERT_TRUE(rig.settle());
    if (l.kind != 1) {
      ASSERT_TRUE(test::pumpUntil([&] { return !rig.h->container->read(unreadNotificationCountProvider).isLoading(); }, 20s));
      rig.h->container->read(unreadNotificationCountProvider.notifier())->setCount(4);
      ASSERT_TRUE(test::pumpUntil([&] { return test::findNamed<Gtk::Widget>(*rig.screen, "UnreadBadge") != nullptr; }));
    }
    test::pumpPending();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(rig.window->window())));
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(rig.window->window()), fmt::format("{}/{}.png", dir, l.name)));
  }
}

// The navigation row titled `title`, anywhere under `root`.
SettingsNavRow* navRow(Gtk::Widget& root, const std::string& title) {
  if (auto* row = dynamic_cast<SettingsNavRow*>(&root); row && row->layout().title().plainText() == title) return row;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children())
      if (SettingsNavRow* found = navRow(*child, title)) return found;
  }
  return nullptr;
}

std::optional<std::string> subtitleOf(SettingsNavRow& row) {
  if (PaletteLabel* subtitle = row.layout().subtitle()) return subtitle->plainText();
  return std::nullopt;
}

// A click once the widget (perhaps just rebuilt) has been laid out and drawn.
bool click(Gtk::Widget& widget, int nth) {
  if (!test::pumpUntil([&] { return widget.get_allocated_width() > 1 && widget.get_mapped(); })) return false;
  if (!test::waitForFrame(GTK_WIDGET(widget.gobj()))) return false;
  return test::clickNearCentre(widget, nth);
}

// Scrolls the list so that the widget is in view and waits until that is drawn.
void scrollIntoView(Gtk::Widget& widget) {
  Gtk::ScrolledWindow* scroller = nullptr;
  for (Gtk::Widget* p = widget.get_parent(); p && !scroller; p = p->get_parent()) scroller = dynamic_cast<Gtk::ScrolledWindow*>(p);
  ASSERT_NE(scroller, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return widget.get_allocated_width() > 1; }));
  int x = 0, y = 0;
  ASSERT_TRUE(widget.translate_coordinates(*scroller->get_child(), 0, 0, x, y));
  auto adjustment = scroller->get_vadjustment();
  const double top = std::clamp<double>(y - 60, adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
  adjustment->set_value(top);
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(widget.gobj())));
  test::pumpPending();
}

// Opens the choice row's menu with a click and clicks its option `index`.
bool choose(ChoiceRowBase& row, std::size_t index, int nth) {
  if (!click(row, nth)) return false;
  if (!test::pumpUntil([&] { return row.menuOpen() && index < row.items().size() && row.items()[index]->get_mapped(); }))
    return false;
  Gtk::MenuItem& item = *row.items()[index];
  return test::clickWidget(item) && test::pumpUntil([&] { return !row.menuOpen(); });
}

TEST_F(SettingsScreenTest, TheAboutRowShowsTheCoreVersionAndThePackage) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // the core's output; none: no core at all
    bool core;
    std::string version, build;
    std::optional<std::string> subtitle, trailing;
  };
  const std::vector<Case> cases{
      {"version between words", {"Xray 1.8.24 (Xray, Penetrates Everything.) 2d1c3a (go1.22 linux/amd64)"}, true,
       "1.4.2", "57", "xray 1.8.24", "v1.4.2+57"},
      {"suffix kept", {"", "  Xray 25.3.6-beta.1 (custom)  ", "A unified platform"}, true, "1.4.2", "57",
       "xray 25.3.6-beta.1", "v1.4.2+57"},
      {"no dotted number", {"unknown"}, true, "1.4.2", "57", "xray unknown", "v1.4.2+57"},
      {"no core", {}, false, "1.4.2", "57", std::nullopt, "v1.4.2+57"},
      {"no build number", {"Xray 1.8.24"}, true, "1.4.2", "", "xray 1.8.24", "v1.4.2"},
      {"no application version", {"Xray 1.8.24"}, true, "", "", "xray 1.8.24", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptCore(c.lines);
    // A release check that fails keeps the product's form of the row.
    Rig rig(c.core ? QV_FAKE_CORE : "/nonexistent/xray", c.version, c.build);
    rig.h->serve(test::Reply::json(500, "{}"));
    rig.setSession(GuestAuthState{});
    rig.mount();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(test::findNamed<Gtk::Widget>(*rig.screen, "AboutRowUpdate"), nullptr);
    auto* row = test::findNamed<SettingsNavRow>(*rig.screen, "AboutRow");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->layout().title().plainText(), "Quorvane");
    EXPECT_EQ(subtitleOf(*row), c.subtitle);
    auto* version = test::findNamed<PaletteLabel>(*rig.screen, "AppVersion");
    EXPECT_EQ(version ? std::optional<std::string>(version->plainText()) : std::nullopt, c.trailing);
  }
}

// The whole application root around a router that shows the tab, so that the look and the
// language the rows choose are applied as in the client, into a settings file on disk.
struct TabRig {
  test::PrivateDisplay display;
  files::TempDir data{"qv-settings-tab-"};
  std::filesystem::path file = data.path() / "shared_preferences.json";
  PrefsStorePtr prefs = prefs::PrefsStore::openNow(file, "qv");
  std::unique_ptr<test::UpdaterHarness> h;
  std::vector<std::string> pushed;
  std::unique_ptr<test::TestWindow> window;
  RootApp* root = nullptr;

  explicit TabRig(std::optional<AuthState> auth) {
    anim::resetAnimationScaleForTests();
    scriptCore({"Xray 1.8.24"});
    h = std::make_unique<test::UpdaterHarness>(
        "1.4.2", "57",
        std::vector<state::Override>{
            preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs)),
            coreVersionExecutableProvider.overrideWithValue(std::string(QV_FAKE_CORE)),
            localeSettingProvider.overrideWith([]() -> std::shared_ptr<LocaleSetting> { return std::make_shared<LocaleSetting>(); }),
            systemPrefersDarkProvider.overrideWithValue(SystemPrefersDark([] { return false; })),
            routerProvider.overrideWith([this](state::Ref& ref) {
              router::RouterConfig config;
              state::ProviderContainer* container = &ref.container();
              config.routes = {router::Route{.path = "/settings", .builder = [this, container](const router::RouteState&) -> Gtk::Widget* {
                return new SettingsScreen(*container, [this](const std::string& to) { pushed.push_back(to); });
              }}};
              config.initialLocation = "/settings";
              return std::make_shared<router::Router>(std::move(config));
            }),
        });
    h->serve(test::Reply::json(404, "{}"));
    // The stored look and language are read before the root, as the start-up's preload does.
    async::runUntil(h->container->read(themeModeProvider.future()));
    async::runUntil(h->container->read(localeSettingProvider.future()));
    if (auth) h->container->read(sessionProvider.notifier())->setAuthState(*auth);
    window = std::make_unique<test::TestWindow>(480, 900);
    root = new RootApp(*h->container);
    window->setChild(GTK_WIDGET(root->gobj()));
  }
  ~TabRig() {
    window.reset();
    h.reset();
  }
  bool show() {
    return window->showAndWait() && test::pumpUntil([&] {
             return screen() && !screen()->rebuildPending() && test::findNamed<Gtk::Widget>(*screen(), "AboutRow") &&
                    !h->container->read(coreVersionProvider).isLoading() &&
                    !h->container->read(latestReleaseProvider).isLoading();
           }, 20s);
  }
  SettingsScreen* screen() { return test::findNamed<SettingsScreen>(*root, "SettingsScreen"); }
  template <class T>
  T* named(const std::string& name) { return test::findNamed<T>(*screen(), name); }
  // The settings file as a new start would read it.
  PrefsStorePtr reread() {
    async::runUntil(prefs->whenPersisted());
    return prefs::PrefsStore::openNow(file, "qv");
  }
};

TEST_F(SettingsScreenTest, TheHeaderFollowsTheSessionAndTheUnreadCount) {
  {
    SCOPED_TRACE("signed in");
    TabRig rig(AuthState{SignedInAuthState{UserInfo{.id = 7, .username = "marta", .balance = 1250.5}}});
    ASSERT_TRUE(rig.show());
    ASSERT_TRUE(test::pumpUntil([&] { return !rig.h->container->read(unreadNotificationCountProvider).isLoading(); }, 20s));
    auto* header = rig.named<Gtk::Widget>("AccountHeader");
    ASSERT_NE(header, nullptr);
    std::vector<std::string> texts;
    const std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
      if (auto* label = dynamic_cast<PaletteLabel*>(&w)) texts.push_back(label->plainText());
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (Gtk::Widget* child : c->get_children()) collect(*child);
    };
    collect(*header);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "marta"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Balance: " + formatRubles(1250.5)), texts.end());
    // Nothing unread: no badge; then the badge follows the count.
    EXPECT_EQ(rig.named<Gtk::Widget>("UnreadBadge"), nullptr);
    for (int count : {3, 250, 0}) {
      rig.h->container->read(unreadNotificationCountProvider.notifier())->setCount(count);
      ASSERT_TRUE(test::pumpUntil([&] { return !rig.screen()->rebuildPending(); }));
      auto* badge = rig.named<CounterBadge>("UnreadBadge");
      if (count == 0) {
        EXPECT_EQ(badge, nullptr);
      } else {
        ASSERT_NE(badge, nullptr) << count;
        EXPECT_EQ(badge->text(), counterBadgeText(count));
      }
    }
    // The header is one tap target that opens the profile.
    ASSERT_TRUE(click(*rig.named<Gtk::Widget>("AccountHeader"), 0));
    ASSERT_TRUE(test::pumpUntil([&] { return !rig.pushed.empty(); }));
    EXPECT_EQ(rig.pushed, std::vector<std::string>{"/profile"});
  }
  {
    SCOPED_TRACE("guest");
    TabRig rig(AuthState{GuestAuthState{}});
    ASSERT_TRUE(rig.show());
    auto* header = rig.named<Gtk::Widget>("AccountHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(rig.named<Gtk::Widget>("UnreadBadge"), nullptr);
    // A guest sees every section.
    for (const char* title : {"Routing rules", "Advanced", "Local proxy", "Behavior", "Privacy Policy",
                              "Terms of Service", "Connection check", "Collect a bug report", "Technical log"})
      EXPECT_NE(navRow(*rig.screen(), title), nullptr) << title;
    // Signing out takes the header away.
    rig.h->container->read(sessionProvider.notifier())->setAuthState(AuthState{SignedOutAuthState{}});
    ASSERT_TRUE(test::pumpUntil([&] { return !rig.screen()->rebuildPending() && !rig.named<Gtk::Widget>("AccountHeader"); }));
  }
}

TEST_F(SettingsScreenTest, EveryNavigationRowPushesItsRoute) {
  TabRig rig(AuthState{GuestAuthState{}});
  ASSERT_TRUE(rig.show());
  const std::vector<std::pair<std::string, std::string>> rows{
      {"Routing rules", "/settings/routing"}, {"Advanced", "/settings/advanced"},
      {"Local proxy", "/settings/proxy"},     {"Behavior", "/settings/system"},
      {"Quorvane", "/update"},                {"Connection check", "/support/self-test"},
      {"Technical log", "/debug/logs"}};
  int nth = 0;
  for (const auto& [title, route] : rows) {
    SCOPED_TRACE(title);
    SettingsNavRow* row = navRow(*rig.screen(), title);
    ASSERT_NE(row, nullptr);
    scrollIntoView(*row);
    rig.pushed.clear();
    ASSERT_TRUE(click(*row, nth++ % 4));
    ASSERT_TRUE(test::pumpUntil([&] { return !rig.pushed.empty(); }));
    EXPECT_EQ(rig.pushed, std::vector<std::string>{route});
  }
}

TEST_F(SettingsScreenTest, ChoicesChangeTheWindowAtOnceAndAreStored) {
  TabRig rig(AuthState{SignedInAuthState{UserInfo{.id = 7, .username = "marta", .balance = 10}}});
  ASSERT_TRUE(rig.show());
  ASSERT_EQ(rig.root->theme().brightness, Brightness::light);
  const std::string systemLanguage = resolveAppLocale(std::nullopt, systemPreferredLocales());

  // Dark: the root turns dark, the rows with it, and the file keeps the word.
  auto* theme = rig.named<ChoiceRowBase>("ThemeRow");
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->shownLabel(), std::string("System"));
  ASSERT_TRUE(choose(*theme, 2, 0));
  EXPECT_EQ(rig.root->theme().brightness, Brightness::dark);
  ASSERT_TRUE(test::pumpUntil([&] {
    return !rig.screen()->rebuildPending() && paletteOf(*rig.named<Gtk::Widget>("ThemeRow")) == AppPalette::dark();
  }));
  EXPECT_EQ(rig.named<ChoiceRowBase>("ThemeRow")->shownLabel(), std::string("Dark"));
  EXPECT_EQ(rig.reread()->getString(settings::themeMode.key), std::string("dark"));

  // Russian: the whole window speaks it at once.
  auto* language = rig.named<ChoiceRowBase>("LanguageRow");
  ASSERT_TRUE(choose(*language, 1, 1));
  EXPECT_EQ(rig.root->language(), "ru");
  ASSERT_TRUE(test::pumpUntil([&] { return !rig.screen()->rebuildPending() && navRow(*rig.screen(), "Правила маршрутизации"); }));
  EXPECT_EQ(rig.named<ChoiceRowBase>("LanguageRow")->shownLabel(), std::string("Русский"));
  EXPECT_EQ(rig.named<ChoiceRowBase>("ThemeRow")->shownLabel(), std::string("Тёмная"));
  EXPECT_EQ(rig.reread()->getString(settings::locale.key), std::string("ru"));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(rig.window->window())));
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(rig.window->window()),
                                   test::shotsDirectory("settings_screen") + "/chosen_dark_ru.png"));

  // English, then System: the key goes and the row shows System in the system's language.
  ASSERT_TRUE(choose(*rig.named<ChoiceRowBase>("LanguageRow"), 2, 2));
  ASSERT_TRUE(test::pumpUntil([&] { return !rig.screen()->rebuildPending() && navRow(*rig.screen(), "Routing rules"); }));
  EXPECT_EQ(rig.reread()->getString(settings::locale.key), std::string("en"));
  ASSERT_TRUE(choose(*rig.named<ChoiceRowBase>("LanguageRow"), 0, 3));
  ASSERT_TRUE(test::pumpUntil([&] { return !rig.screen()->rebuildPending(); }));
  EXPECT_EQ(rig.root->language(), systemLanguage);
  EXPECT_EQ(rig.named<ChoiceRowBase>("LanguageRow")->shownLabel(),
            std::string(systemLanguage == "ru" ? "Системный" : "System"));
  EXPECT_FALSE(rig.reread()->contains(settings::locale.key));

  // Light again, then the crash-reporting switch, on by default, goes off and is stored.
  ASSERT_TRUE(choose(*rig.named<ChoiceRowBase>("ThemeRow"), 1, 0));
  EXPECT_EQ(rig.root->theme().brightness, Brightness::light);
  EXPECT_EQ(rig.reread()->getString(settings::themeMode.key), std::string("light"));
  ASSERT_TRUE(test::pumpUntil([&] { return !rig.screen()->rebuildPending(); }));
  auto* crash = rig.named<IconSwitchRow>("CrashRow");
  ASSERT_NE(crash, nullptr);
  EXPECT_TRUE(crash->value());
  scrollIntoView(*crash);
  ASSERT_TRUE(test::clickWidgetAt(*crash, 60, crash->get_allocated_height() / 2));
  ASSERT_TRUE(test::pumpUntil([&] {
    return !rig.screen()->rebuildPending() && !rig.named<IconSwitchRow>("CrashRow")->value();
  }));
  EXPECT_EQ(rig.reread()->getBool(settings::crashReportingEnabled.key), std::optional<bool>(false));
}

// The two documents, by the rows' titles, on the account site.
const std::vector<std::pair<std::string, std::string>>& legalRows() {
  static const std::vector<std::pair<std::string, std::string>> rows{
      {"Privacy Policy", accountSiteUrl() + "/docs/privacy-policy"},
      {"Terms of Service", accountSiteUrl() + "/docs/offer-agreement"}};
  return rows;
}

std::string toastText() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : "";
}

TEST_F(SettingsScreenTest, TheLegalRowsOpenTheAccountSitesDocuments) {
  ASSERT_EQ(accountSiteUrl().rfind("https://", 0), 0u) << accountSiteUrl();
  TabRig rig(AuthState{GuestAuthState{}});
  ASSERT_TRUE(rig.show());
  resetToastsForTests();
  kHandler.clear();
  std::vector<std::string> expected;
  int nth = 0;
  for (const auto& [title, url] : legalRows()) {
    SCOPED_TRACE(title);
    SettingsNavRow* row = navRow(*rig.screen(), title);
    ASSERT_NE(row, nullptr);
    scrollIntoView(*row);
    ASSERT_TRUE(click(*row, nth++));
    expected.push_back(url);
    // The tap runs, and the launch goes on, only while the loop runs.
    ASSERT_TRUE(test::pumpUntil([&] { return kHandler.received().size() >= expected.size(); }));
    EXPECT_EQ(kHandler.received(), expected);
  }
  // Opened, so nothing was copied and nothing toasted; no route was pushed either.
  test::pumpPending();
  EXPECT_EQ(toastText(), "");
  EXPECT_TRUE(rig.pushed.empty());
}

TEST_F(SettingsScreenTest, WithoutAnHttpsHandlerALegalRowCopiesItsLinkWithTheToast) {
  // The handlers are read once per process: the case runs in a program of its own.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string output;
  const int code = test::runProgram(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=SettingsScreenTest.DISABLED_NoHttpsHandlerChild"},
      {fmt::format("{}=1", kNoHttpsHandler), "QV_TEST_LABEL=ui", "NO_AT_BRIDGE=1"}, &output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Run only by the test above, in a program whose recording handler takes no https links.
TEST_F(SettingsScreenTest, DISABLED_NoHttpsHandlerChild) {
  ASSERT_NE(std::getenv(kNoHttpsHandler), nullptr) << "run through WithoutAnHttpsHandlerALegalRowCopiesItsLinkWithTheToast";
  TabRig rig(AuthState{GuestAuthState{}});
  ASSERT_TRUE(rig.show());
  int nth = 0;
  for (const auto& [title, url] : legalRows()) {
    SCOPED_TRACE(title);
    // The last toast goes at once: it sits over the top of the list, where the next row is.
    removeToastEntry(currentToastEntry());
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(rig.window->window())));
    SettingsNavRow* row = navRow(*rig.screen(), title);
    ASSERT_NE(row, nullptr);
    scrollIntoView(*row);
    ASSERT_TRUE(click(*row, nth++));
    ASSERT_TRUE(test::pumpUntil([] { return !toastText().empty(); }));
    EXPECT_EQ(toastText(), rig.root->language() == "ru"
                               ? "Не удалось открыть ссылку — она скопирована, вставьте её в браузер."
                               : "Couldn't open the link — it's copied, paste it into a browser.");
    EXPECT_EQ(test::readXClipboard(rig.display.name()), url);
  }
  EXPECT_TRUE(kHandler.received().empty());
  // The shot shows the last toast at rest, fully in.
  ASSERT_TRUE(test::pumpUntil([] {
    auto entry = currentToastEntry();
    return entry && entry->state && !entry->state->visibility().isAnimating() && entry->state->visibility().value() == 1.0;
  }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(rig.window->window())));
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(rig.window->window()),
                                   test::shotsDirectory("settings_screen") + "/legal_copied_toast_en.png"));
  resetToastsForTests();
}

}  // namespace
}  // namespace qv
