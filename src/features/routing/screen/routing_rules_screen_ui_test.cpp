// The routing rules screen and the ready-made sets in a real 480x900 window over the real
// routing store and a settings file of their own: the location list and the fell-back set fed
// through their providers, tag catalogues read from fixture databases, the catalog read from a
// file by its loader, GTK's own file chooser answered as a user would, and clicks through a
// private X display.
#include "features/routing/screen/routing_rules_screen.h"
#include "qv_build_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/controller/connection_providers.h"
#include "core/config/geo/geo_providers.h"
#include "features/routing/editor/paste_rules_dialog.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/pieces/rule_action_icon.h"
#include "features/routing/presets/preset_catalog.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/routing/screen/everything_else_section.h"
#include "features/routing/sets/ready_made_sets_screen.h"
#include "features/routing/transfer/routing_menu.h"
#include "features/subscriptions/state/active_subscription.h"
#include "locations/model/location_samples_testing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "probes/readings/active_location_list.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/file_faults.h"
#include "support/geo_fixture_databases.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/buttons.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/motion.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::ElementsAre;
using testing::HasSubstr;

// Stands in for the location list. It starts as loading, so a screen opened before setList behaves
// as if no list had arrived yet. startApp makes activeLocationListProvider watch it, so writing a
// value here reaches the screen the way a real list would.
const auto rulesTestListProvider =
    state::stateProvider([](state::Ref&) { return state::AsyncValue<PulledLocations>::loading(); });

// Builds one category as it lies in the stored profile. The optional arguments add their key only
// when given, so an absent exit or preset is a missing key and not a null. A presetId without
// presetVersion is a case of its own: PresetCardsInstallUpdateAndOpen relies on it counting as
// version 0.
nlohmann::json category(const std::string& id, const std::string& name, const std::string& action, const Strings& apps,
                        const Strings& domains, std::optional<std::string> exit = std::nullopt,
                        std::optional<std::string> presetId = std::nullopt,
                        std::optional<int> presetVersion = std::nullopt) {
  nlohmann::json c{{"id", id}, {"name", name}, {"action", action}, {"apps", apps}, {"domains", domains}};
  if (exit) c["exit"] = *exit;
  if (presetId) c["presetId"] = *presetId;
  if (presetVersion) c["presetVersion"] = *presetVersion;
  return c;
}

// A catalog for the behaviour tests: a set of three presets (one naming an unknown tag), a set
// without a mode, a set whose presets the catalog lacks, and the presets alone.
nlohmann::json fixtureCatalog() {
  // Wraps one preset in the catalog's shape: localized name and description outside, the category
  // to install inside. Here "apps" is an object, while a stored category made by category() holds
  // an array. recommendedDefaultDirect is written only when passed, so only "video" carries it and
  // shows the direct note.
  const auto preset = [](const std::string& id, const std::string& action, const Strings& domains, int version,
                         std::optional<bool> recommendedDirect = std::nullopt) {
    nlohmann::json p{{"presetId", id},
                     {"presetVersion", version},
                     {"name", {{"en", "Preset " + id}, {"ru", "Набор " + id}}},
                     {"description", {{"en", "What " + id + " covers."}, {"ru", "Что покрывает " + id + "."}}},
                     {"category", {{"name", id}, {"action", action}, {"apps", nlohmann::json::object()}, {"domains", domains}}}};
    if (recommendedDirect) p["recommendedDefaultDirect"] = *recommendedDirect;
    return p;
  };
  // The values are picked so that each set ends in a different state. "geosite:nosuch" is in no
  // fixture database and gets skipped on install, while "geosite:youtube" is known. "plain" has a
  // bare string as its name and no defaultDirect, and "ghost" names "missing", which no preset
  // here has, and asks for defaultDirect false.
  return {{"version", 3},
          {"presets",
           {preset("ads", "block", {"ads.test", "geosite:nosuch"}, 2), preset("banks", "direct", {"bank.test"}, 1),
            preset("video", "vpn", {"geosite:youtube"}, 4, true)}},
          {"bundles",
           {{{"bundleId", "selective"},
             {"name", {{"en", "Selective"}, {"ru", "Выборочно"}}},
             {"description", {{"en", "Only video through the VPN."}}},
             {"presetIds", {"ads", "banks", "video"}},
             {"defaultDirect", true}},
            {{"bundleId", "plain"}, {"name", "Простой"}, {"presetIds", {"ads", "banks"}}},
            {{"bundleId", "ghost"}, {"name", "Ghost"}, {"presetIds", {"ads", "missing"}}, {"defaultDirect", false}}}}};
}

class RoutingRulesScreenTest : public ::testing::Test {
 protected:
  // Empty until a test emplaces it. The tests that click do so before opening a screen, and those
  // that only take shots leave it empty. Declared first, it would also be destroyed last, after
  // the window and the style provider.
  std::optional<test::PrivateDisplay> display;
  files::TempDir geoDir{"qv-rules-geo-"};
  files::TempDir files{"qv-rules-files-"};
  test::AppContainer app{"qv-routing-rules-"};
  std::unique_ptr<test::TestWindow> window;
  Glib::RefPtr<Gtk::CssProvider> css;
  // Plain pointers to managed widgets that the window owns. They dangle once the window is closed,
  // so whoever closes it must also null them: click() looks through both to decide what to scroll.
  RoutingRulesScreen* screen = nullptr;
  ReadyMadeSetsScreen* sets = nullptr;
  Strings pushed;
  int backs = 0;

  // Toasts, log lines and catalog sources belong to the process and not to the fixture, so they
  // are put in a known state before each test. The app is not started here, which leaves a test
  // free to seed the settings or swap the catalog first.
  void SetUp() override {
    resetToastsForTests();
    resetAppLogForTests();
    ASSERT_TRUE(test::useAppFonts());
    // These are the only tags the fixture catalogue knows. "geosite:google" and "geosite:youtube"
    // match despite the upper case here, and anything else, such as "geosite:nosuch", counts as
    // unknown.
    test::writeGeoFixtureDatabases(geoDir.path(), {"YOUTUBE", "GOOGLE"}, {"RU", "PRIVATE"});
    useCatalog(fixtureCatalog().dump());
  }
  // The order matters. The window goes first because its widgets use the container, then pending
  // events run while the container still lives, then the app stops. The style provider is removed
  // while the screen it was added to exists, so the display is dropped last.
  void TearDown() override {
    test::closeWindow(window);
    screen = nullptr;
    sets = nullptr;
    test::pumpPending();
    if (css) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
    app.stop();
    resetToastsForTests();
    setPresetCatalogSources(defaultPresetCatalogSources());
    display.reset();
  }

  // The catalog the loader reads: this text as the shipped copy, no cache, no site.
  void useCatalog(const std::string& text) {
    // The path is captured by value because the loader calls these functions long after this one
    // has returned. The cache path names a file that is not created, so the loader finds no cached
    // copy that could win over the asset.
    const fs::path asset = files.path() / "routing_presets.json";
    files::writeFileAtomically(asset, text);
    PresetCatalogSources sources;
    sources.assetFile = [asset] { return asset; };
    sources.cacheFile = [cache = files.path() / "no-cache.json"] { return cache; };
    setPresetCatalogSources(std::move(sources));
  }

  // Writes a whole profile as a JSON string under the routing key, straight into the settings and
  // past the notifier. Call it before open, openSets or startApp, since the profile is loaded
  // while the app starts. Mind the two flags: "false, true" means the default stays on the tunnel
  // and global mode is on.
  void seed(std::vector<nlohmann::json> categories, bool defaultDirect = false, bool global = false) {
    nlohmann::json profile{{"categories", categories}, {"global", global}, {"defaultDirect", defaultDirect},
                           {"platform", "linux"}, {"selectedServer", nullptr}};
    ASSERT_TRUE(async::runUntil(app.prefs()->setString(settings::routingProfile.key, profile.dump())));
    // Waits until the write has reached the settings file, so that nothing from the seeding is
    // still queued when the app starts.
    async::runUntil(app.prefs()->whenPersisted());
  }

  // Starts the container once. A later call returns at once and ignores its `extra`, which is what
  // lets a test start the app with overrides of its own and then call open(), and lets the look
  // tests reopen a screen over the same running app.
  void startApp(std::vector<state::Override> extra = {}) {
    if (app.running()) return;
    // Copied into the provider's closure, which runs whenever the catalogue is first read and not
    // during this call.
    const auto dir = geoDir.path();
    std::vector<state::Override> overrides{
        routingSettingsStoreProvider.overrideWithValue(app.prefs()),
        activeLocationListProvider.overrideWith([](state::Ref& ref) { return ref.watch(rulesTestListProvider); }),
        geoTagCatalogProvider.overrideWith([dir] { return std::make_shared<test::FixtureGeoCatalog>(dir); }),
        currentSubscriptionProvider.overrideWith([] {
          return std::make_shared<state::StateController<std::optional<Subscription>>>(
              [](state::Ref&) { return std::optional<Subscription>(); });
        }),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    app.start(std::move(overrides));
    // Without this wait the screen could build from a profile that has not been loaded yet, and
    // the first checks after open() would look at rows that are not the seeded ones.
    async::runUntil(notifier()->ready());
  }

  // Shows the content in a window and keeps the style provider in `css`, so that it can be taken
  // off the screen later. A failed ASSERT here leaves only this helper and not the calling test.
  void show(Gtk::Widget& content, bool dark, bool russian) {
    window = test::showInAppLook(content, dark, russian, css);
    ASSERT_NE(window, nullptr);
    settle();
  }
  void open(bool dark = false, bool russian = false) {
    startApp();
    // Managed, so the window that receives the screen owns it and destroys it on closing. The two
    // callbacks replace real navigation: a test reads the requested paths from `pushed` instead of
    // seeing another screen open.
    screen = Gtk::manage(new RoutingRulesScreen(
        *app, {.back = [this] { ++backs; }, .push = [this](const std::string& to) { pushed.push_back(to); }}));
    // Menus open without their fade (as under reduced motion): clicks and shots meet them at rest.
    setAnimationsDisabledScope(*screen, true);
    show(*screen, dark, russian);
  }
  void openSets(bool dark = false, bool russian = false) {
    startApp();
    sets = Gtk::manage(new ReadyMadeSetsScreen(
        *app, {.back = [this] { ++backs; }, .push = [this](const std::string& to) { pushed.push_back(to); }}));
    show(*sets, dark, russian);
    // The set list is null until the catalog has been read, so the first settle inside show() may
    // have seen the screen without it. The second settle below lets the cards get their sizes
    // before anything is clicked or shot.
    ASSERT_TRUE(test::pumpUntil([&] { return sets->list() != nullptr; }));
    settle();
  }
  // Waits for the display to go quiet and then for a drawn frame. Clicks go to screen coordinates
  // and shots copy pixels, so both need the final layout.
  void settle() {
    test::settleDisplay();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  }

  // Both read through the container on every call, so profile() returns the current value as a
  // copy. Code that compares before and after must keep its own copy, as the import test does with
  // `before`.
  std::shared_ptr<RoutingProfileNotifier> notifier() { return app->read(routingProfileProvider.notifier()); }
  RoutingProfile profile() { return app->read(routingProfileProvider); }
  // Reads the profile back from the disk through a second store opened on the same file, so a
  // change that only reached memory would be noticed. Queued writes are awaited first, and a
  // missing key parses as an empty object.
  RoutingProfile storedProfile() {
    async::runUntil(app.prefs()->whenPersisted());
    auto disk = prefs::PrefsStore::openNow(app.settingsFile(), "qv");
    return parseRoutingProfile(json::parseOrdered(disk->getString(settings::routingProfile.key).value_or("{}")));
  }
  // Returns a copy of the section's current pointers. A change in the profile rebuilds the
  // section, so ask again after each change instead of keeping a row from before it.
  std::vector<CategoryRow*> rows() { return screen->categories()->rows(); }

  // Moves the list from loading to data. Until the first call the screen must not judge an exit as
  // missing, and several tests check the state on both sides of this call.
  void setList(std::vector<LocationEntry> entries) {
    PulledLocations list;
    list.entries = std::move(entries);
    app->read(rulesTestListProvider.notifier())->setState(state::AsyncValue<PulledLocations>::data(list));
  }

  void bringIntoView(Gtk::Widget& widget, Gtk::ScrolledWindow& scroller) {
    int x = 0, y = 0;
    widget.translate_coordinates(*scroller.get_child(), 0, 0, x, y);
    auto adjustment = scroller.get_vadjustment();
    // Aims 120 px short of y, then clamps to the range the adjustment allows. With an upper of
    // 1500, a page of 800 and y at 1000, the aim of 880 becomes 700; with y at 60, the aim of -60
    // becomes 0.
    adjustment->set_value(std::max(0.0, std::min(adjustment->get_upper() - adjustment->get_page_size(), y - 120.0)));
    settle();
  }
  // Clicks with the pointer, so the widget must lie in the visible part of the window. Only
  // widgets inside a screen's scroller are moved; items in menus and dialogs are clicked through
  // test::clickWidget directly. The sets screen may have no scroller yet, hence the extra check.
  void click(Gtk::Widget& widget) {
    if (screen && widget.is_ancestor(*screen)) bringIntoView(widget, *screen->scroller());
    if (sets && sets->scroller() && widget.is_ancestor(*sets)) bringIntoView(widget, *sets->scroller());
    ASSERT_TRUE(test::clickWidget(widget));
    test::pumpPending();
  }
  void shot(const std::string& name) { test::shootWindow(*window, "routing-rules", name); }
  // Captures the whole private display and not just the window, and reads its name from `display`,
  // so the test must have emplaced it.
  void screenShot(const std::string& name) {
    ASSERT_TRUE(test::writeScreenPng(test::shotsDirectory("routing-rules") + "/" + name + ".png", display->name()));
  }

  // GTK's own chooser, once it is open and shown.
  GtkWidget* waitForChooser() {
    // Looks through the toplevels on every turn of the loop and accepts a chooser only once it is
    // mapped, since an unmapped one cannot be answered. A timeout gives null, which callers must
    // check: ASSERT cannot be used in a function that returns a value.
    GtkWidget* dialog = nullptr;
    EXPECT_TRUE(test::pumpUntil([&] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* l = tops; l; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
      }
      // The list cells belong to the caller but the windows in them do not, so only the list is
      // freed.
      g_list_free(tops);
      return dialog != nullptr;
    }));
    return dialog;
  }
  void answerChooser(GtkWidget* dialog, const fs::path& file, bool save) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (save) {
      gtk_file_chooser_set_current_folder(chooser, file.parent_path().c_str());
      // GTK changes the folder asynchronously. The file name is set only once the chooser reports
      // the new folder, so that the pair cannot end up as the right name in the old folder. The
      // getter returns a fresh string or null, and g_autofree releases it on each turn.
      ASSERT_TRUE(test::pumpUntil([&] {
        g_autofree gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        return folder && file.parent_path() == fs::path(folder);
      }));
      gtk_file_chooser_set_current_name(chooser, file.filename().c_str());
    } else {
      ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, file.c_str()));
      // Selecting a file also finishes later, after the folder has loaded. Accepting before the
      // chooser reports this file would answer with no file or with another one.
      ASSERT_TRUE(test::pumpUntil([&] {
        g_autofree gchar* chosen = gtk_file_chooser_get_filename(chooser);
        return chosen && file == fs::path(chosen);
      }));
    }
    // Replacing a file asks in a dialog of GTK's own, which runs its own loop inside the click:
    // the question is answered from that loop, as a user would answer it.
    if (save && fs::exists(file)) {
      // The timer has to be set before the click below, which does not return until the question
      // is answered. It looks every 20 ms, stays armed while no message dialog is mapped, and
      // removes itself after accepting. The plus turns the lambda into the plain function pointer
      // GLib takes.
      g_timeout_add(20, +[](gpointer) -> gboolean {
        GtkWidget* replace = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
          if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) replace = GTK_WIDGET(l->data);
        }
        g_list_free(tops);
        if (replace == nullptr) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(replace), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
      }, nullptr);
    }
    // Found by its response and not by its label, so the same code works in the English and the
    // Russian tests.
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(accept, nullptr);
    gtk_button_clicked(GTK_BUTTON(accept));
  }
  // Opens the menu and clicks one item, returning once the menu has counted the choice. The action
  // itself may still be running: an export or import waits for the chooser. So the usual order is
  // this, then the dialog's answer, then actionDone().
  void chooseFromMenu(RoutingRulesAction action) {
    auto& menu = *screen->menuButton();
    // The menu opens without its slide (as under reduced motion), so a click lands where the
    // item rests, and the last one has closed.
    setAnimationsDisabledScope(*screen, true);
    ASSERT_TRUE(test::pumpUntil([&] { return !menu.menu().get_visible(); }));
    // Counting from the value before the click tells this choice from earlier ones in the same
    // test.
    const int before = menu.actionsChosen();
    ASSERT_TRUE(test::clickWidget(menu.button()));
    ASSERT_TRUE(test::pumpUntil([&] { return menu.item(action) && menu.item(action)->get_mapped(); }));
    settle();
    ASSERT_TRUE(test::clickWidget(*menu.item(action)));
    ASSERT_TRUE(test::pumpUntil([&] { return menu.actionsChosen() == before + 1; }));
  }
  // Waits for the chosen action to finish, and gives false on a timeout. Call it only after
  // answering the dialog the action opened, because the action does not complete while the dialog
  // is waiting.
  bool actionDone() {
    const auto& last = screen->menuButton()->lastAction();
    return test::pumpUntil([&] { return last && last->isReady(); });
  }
};

// The seeded "mobile-bypass" category stays in the profile but gets no row. That is why the list
// shows the empty card at first, and why after one creation the profile holds two categories while
// the screen shows one row.
TEST_F(RoutingRulesScreenTest, NoRulesYetAndTheMobileCategoryIsNeverListed) {
  seed({category("mobile-bypass", "Mobile", "direct", {"com.bank"}, {})});
  display.emplace();
  open();
  EXPECT_EQ(screen->title(), "Routing rules");
  auto* section = screen->categories();
  ASSERT_NE(section->noRulesCard(), nullptr);
  EXPECT_TRUE(section->rows().empty());
  EXPECT_EQ(section->title()->pill(), nullptr);
  EXPECT_EQ(section->title()->subtitle(), nullptr);
  EXPECT_EQ(section->createButton(), nullptr);
  EXPECT_EQ(screen->globalBanner(), nullptr);
  // Nothing tunnels: "Direct" is locked and the warning explains why.
  auto* rest = screen->everythingElse();
  EXPECT_TRUE(rest->vpnOption().selected());
  EXPECT_FALSE(rest->directOption().enabled());
  EXPECT_TRUE(rest->directOption().showsLock());
  ASSERT_NE(rest->banner(), nullptr);
  EXPECT_TRUE(rest->banner()->warning());
  EXPECT_THAT(rest->banner()->text(), HasSubstr("“Direct” is unavailable"));
  shot("no-rules-light-en");
  click(rest->directOption());
  // The click landed on the locked tile, and the profile must not have changed.
  EXPECT_FALSE(profile().defaultDirect);

  // The card's button creates a direct category (everything else goes through the tunnel) and
  // opens it as new.
  click(section->noRulesCard()->createButton());
  // The creation is asynchronous. Its future is ready once the category is stored and the path
  // pushed, and only then are both checked.
  ASSERT_TRUE(test::pumpUntil([&] { return section->lastCreate() && section->lastCreate()->isReady(); }));
  ASSERT_EQ(profile().categories.size(), 2u);
  const RoutingCategory created = profile().categories.back();
  EXPECT_EQ(created.action, RuleAction::direct);
  EXPECT_EQ(created.name, "");
  // The id is made at creation, so the expected path is built from the stored category. The "new"
  // mark sets it apart from opening an existing row, whose path ends with the id.
  EXPECT_THAT(pushed, ElementsAre("/settings/routing/category/" + created.id + "?new=1"));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0]->name(), "New category");
  EXPECT_EQ(rows()[0]->summary(), "Empty");
}

// Four categories cover the cases of a row: a vpn one without an exit, one with an exit and a
// preset, one whose exit the list will lack, and a direct one with a stored exit. The last two
// arguments keep the default on the tunnel and turn global mode on, which brings up the banner.
TEST_F(RoutingRulesScreenTest, RowsShowWhatEachCategoryDoes) {
  seed({category("cat-idle", "Idle", "vpn", {}, {"idle.test"}),
        category("cat-video", "Video", "vpn", {"mpv"}, {"a.test", "b.test", "c.test"}, "🇯🇵 Tokyo", "video", 1),
        category("cat-gone", "Gone", "vpn", {}, {"g.test"}, "🇩🇪 Berlin"),
        category("cat-banks", "Banks", "direct", {"bank"}, {"bank.test", "bank2.test"}, "🇯🇵 Tokyo")},
       false, true);
  display.emplace();
  open();
  ASSERT_EQ(rows().size(), 4u);
  ASSERT_NE(screen->globalBanner(), nullptr);
  EXPECT_EQ(screen->categories()->title()->pill()->text(), "4");
  ASSERT_NE(screen->categories()->title()->subtitle(), nullptr);

  // A vpn category without an exit while everything else is tunnelled changes nothing.
  EXPECT_EQ(rows()[0]->summary(), "Changes nothing");
  EXPECT_NEAR(rows()[0]->icon().get_opacity(), 0.5, 0.01);
  EXPECT_TRUE(rows()[0]->chip().neutral());
  // An exit: "Via " and the name without its flag.
  EXPECT_EQ(rows()[1]->summary(), "Via Tokyo · 1 app · 3 addresses");
  EXPECT_TRUE(rows()[1]->showsSparkle());
  EXPECT_FALSE(rows()[1]->chip().neutral());
  EXPECT_NEAR(rows()[1]->icon().get_opacity(), 1.0, 0.01);
  // Before the list has a value no exit is missing.
  EXPECT_FALSE(rows()[2]->showsWarning());
  // A direct category keeps its exit stored but shows none.
  EXPECT_EQ(rows()[3]->summary(), "1 app · 2 addresses");

  // The list holds Tokyo only, so Berlin turns into a missing exit while Tokyo stays fine. The
  // size is checked first because the condition also runs while the rows are being replaced, when
  // index 2 may not exist.
  setList({testing_samples::realityLocation("🇯🇵 Tokyo", "edge.example.net")});
  ASSERT_TRUE(test::pumpUntil([&] { return rows().size() == 4 && rows()[2]->showsWarning(); }));
  EXPECT_FALSE(rows()[1]->showsWarning());
  EXPECT_EQ(rows()[2]->summary(), "Via Berlin · 1 address");
  // Tokyo is in the list, so this warning comes from the other cause, a location of the running
  // connection that fell back to the main one. Either cause alone is enough for the mark.
  app->read(categoryLocationsProvider.notifier())->setState(CategoryLocations{{"🇯🇵 Tokyo"}, {"🇯🇵 Tokyo"}});
  ASSERT_TRUE(test::pumpUntil([&] { return rows()[1]->showsWarning(); }));
  shot("rows-light-en");

  // Tapping the row opens the editor.
  click(rows()[3]->body());
  EXPECT_THAT(pushed, ElementsAre("/settings/routing/category/cat-banks"));
}

// With a subscription current, the first list decides over the stored exits. Berlin is not in it
// and is dropped from the profile and the disk, while Tokyo stays and is remembered under
// subscription 7. "cat-video" is then a vpn category without an exit, so its row changes to
// "Changes nothing".
TEST_F(RoutingRulesScreenTest, TheListReconcilesTheCategoryExitsOfTheSubscription) {
  seed({category("cat-video", "Video", "vpn", {}, {"v.test"}, "🇩🇪 Berlin"),
        category("cat-tv", "TV", "vpn", {}, {"tv.test"}, "🇯🇵 Tokyo")});
  display.emplace();
  open();
  std::optional<Subscription> subscription{Subscription{}};
  subscription->id = 7;
  app->read(currentSubscriptionProvider.notifier())->setState(subscription);
  test::pumpPending();
  // No list yet: nothing is judged, nothing is dropped.
  EXPECT_EQ(profile().categories[0].exit, "🇩🇪 Berlin");
  EXPECT_EQ(notifier()->memory().categoryExitsFor(7), nullptr);

  setList({testing_samples::realityLocation("🇯🇵 Tokyo", "edge.example.net")});
  ASSERT_TRUE(test::pumpUntil([&] { return !profile().categories[0].exit.has_value(); }));
  EXPECT_EQ(storedProfile().categories[0].exit, std::nullopt);
  EXPECT_EQ(profile().categories[1].exit, "🇯🇵 Tokyo");
  const CategoryExitMap* remembered = notifier()->memory().categoryExitsFor(7);
  ASSERT_NE(remembered, nullptr);
  ASSERT_NE(remembered->find("cat-tv"), nullptr);
  EXPECT_EQ(*remembered->find("cat-tv"), "🇯🇵 Tokyo");
  ASSERT_TRUE(test::pumpUntil([&] { return rows()[0]->summary() == "Changes nothing"; }));
  EXPECT_EQ(rows()[1]->summary(), "Via Tokyo · 1 address");
}

// Picks "Direct" in the chip's menu and follows it to the profile, the disk and the rebuilt row.
// The exit stays stored although the direct row no longer names it, so switching back to vpn can
// bring it back.
TEST_F(RoutingRulesScreenTest, TheChipSwitchesTheActionInPlace) {
  seed({category("cat-video", "Video", "vpn", {}, {"a.test"}, "🇯🇵 Tokyo")});
  display.emplace();
  open();
  auto& chip = rows()[0]->chip();
  click(chip);
  // The items exist only after the menu was opened for the first time, so their number is checked
  // before one is indexed. They are also awaited as mapped, because a click needs a place on the
  // screen.
  ASSERT_TRUE(test::pumpUntil([&] { return chip.items().size() == 3 && chip.items()[1]->get_mapped(); }));
  settle();
  EXPECT_EQ(chip.items()[0]->action(), RuleAction::vpn);
  EXPECT_TRUE(chip.items()[0]->current());
  EXPECT_GE(chip.items()[0]->get_allocated_width(), 240);
  EXPECT_LE(chip.items()[0]->get_allocated_width(), 300);
  screenShot("chip-menu");
  ASSERT_TRUE(test::clickWidget(*chip.items()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return profile().categories[0].action == RuleAction::direct; }));
  EXPECT_EQ(storedProfile().categories[0].action, RuleAction::direct);
  EXPECT_EQ(storedProfile().categories[0].exit, "🇯🇵 Tokyo");
  ASSERT_TRUE(test::pumpUntil([&] { return rows()[0]->chip().action() == RuleAction::direct; }));
  EXPECT_EQ(rows()[0]->summary(), "1 address");

  // The current action again: nothing is written.
  const int builds = screen->categories()->builds();
  auto& again = rows()[0]->chip();
  click(again);
  ASSERT_TRUE(test::pumpUntil([&] { return again.items().size() == 3 && again.items()[1]->get_mapped(); }));
  settle();
  ASSERT_TRUE(test::clickWidget(*again.items()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return !again.menu()->get_visible(); }));
  test::pumpPending();
  EXPECT_EQ(screen->categories()->builds(), builds);
}

// Walks the "Direct" tile through its states: locked with only a torrent client in the vpn
// category, open once that category has a domain, selected after a click, and given up again when
// the last tunnelling category goes.
TEST_F(RoutingRulesScreenTest, EverythingElseGoesDirectOnlyWhileSomethingTunnels) {
  seed({category("cat-torrent", "Torrents", "vpn", {"qbittorrent"}, {})});
  display.emplace();
  open();
  auto* rest = screen->everythingElse();
  // Torrent clients alone tunnel nothing.
  EXPECT_FALSE(rest->directOption().enabled());
  EXPECT_FALSE(rest->directOption().tappable());

  // Goes through the notifier and not the screen, so it also checks that the section follows
  // changes made elsewhere.
  async::runUntil(notifier()->addDomainToCategory("cat-torrent", "video.test"));
  ASSERT_TRUE(test::pumpUntil([&] { return rest->directOption().enabled(); }));
  EXPECT_EQ(rest->banner(), nullptr);
  EXPECT_THAT(rest->explanation(), HasSubstr("Categories set to “Direct” or “Block” are the exceptions."));
  // The selected tile writes nothing.
  EXPECT_FALSE(rest->vpnOption().tappable());
  click(rest->directOption());
  ASSERT_TRUE(test::pumpUntil([&] { return profile().defaultDirect; }));
  EXPECT_TRUE(storedProfile().defaultDirect);
  ASSERT_TRUE(test::pumpUntil([&] { return rest->directOption().selected(); }));
  EXPECT_TRUE(rest->directOption().radioChecked());
  EXPECT_THAT(rest->explanation(), HasSubstr("goes around the VPN"));
  // Now the vpn category does something, and a new category tunnels.
  ASSERT_TRUE(test::pumpUntil([&] { return rows()[0]->summary() == "1 app · 1 address"; }));
  shot("direct-mode-light-en");
  click(*screen->categories()->createButton());
  ASSERT_TRUE(test::pumpUntil([&] { return profile().categories.size() == 2; }));
  // With everything else going direct a new category starts as vpn, the opposite of the first
  // test, where the default was the tunnel and the new category was direct. Either way the new
  // category differs from the default.
  EXPECT_EQ(profile().categories[1].action, RuleAction::vpn);

  click(rest->vpnOption());
  ASSERT_TRUE(test::pumpUntil([&] { return !profile().defaultDirect; }));
  // Deleting the last tunnelling category drops direct mode with it.
  click(rest->directOption());
  ASSERT_TRUE(test::pumpUntil([&] { return profile().defaultDirect; }));
  // The vpn category created above is still there, but it has no apps or domains and so tunnels
  // nothing. It does not keep direct mode alive, and the default returns to the tunnel.
  async::runUntil(notifier()->deleteCategory("cat-torrent"));
  ASSERT_TRUE(test::pumpUntil([&] { return rest->vpnOption().selected() && rest->banner() != nullptr; }));
  EXPECT_FALSE(profile().defaultDirect);
}

// Three exports in a row: with no categories, where a toast answers and no chooser opens, into a
// new file, and over an existing file in a locked folder.
TEST_F(RoutingRulesScreenTest, ExportWritesTheProfileWhereTheUserChoseAndAFailureKeepsTheFile) {
  display.emplace();
  open();
  chooseFromMenu(RoutingRulesAction::exportRules);
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "No categories to export");
  test::clearShownToast();

  async::runUntil(notifier()->createCategory(RuleAction::direct));
  async::runUntil(notifier()->addDomainToCategory(profile().categories[0].id, "example.org"));
  const fs::path folder = files.path() / "exports";
  fs::create_directories(folder);
  const fs::path file = folder / "quorvane-routing.json";
  chooseFromMenu(RoutingRulesAction::exportRules);
  GtkWidget* dialog = waitForChooser();
  ASSERT_NE(dialog, nullptr);
  g_autofree gchar* suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(suggested, "quorvane-routing.json");
  answerChooser(dialog, file, true);
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "Saved: " + file.string());
  EXPECT_EQ(files::readFile(file), encodeRoutingExport(profile()));
  // Exactly one entry in the folder means that the write left no temporary file beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  shot("export-saved");
  test::clearShownToast();

  // A folder nothing can be written into: the file stays as it was.
  files::writeFileAtomically(file, "kept");
  // Holds the lock until the end of the test body. It is released before the fixture's temporary
  // directory is removed, which could not be emptied otherwise. The check below stops the test if
  // the lock could not be set, since the export would then succeed.
  test::ImmutableWhileAlive locked(folder);
  ASSERT_TRUE(locked.active());
  chooseFromMenu(RoutingRulesAction::exportRules);
  dialog = waitForChooser();
  ASSERT_NE(dialog, nullptr);
  answerChooser(dialog, file, true);
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "Couldn't save the file. Pick another folder.");
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::failure);
  EXPECT_EQ(files::readFile(file), "kept");
  const auto lines = appLogLinesSnapshot();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back().message, HasSubstr("[vpn-routing] rules export failed: FileSystemException: "));
}

// One good file and two that must be refused. After each refusal the whole profile is compared
// with the copy taken before, so a partly applied import would fail the test.
TEST_F(RoutingRulesScreenTest, ImportReplacesTheRulesOrRefusesWithAToast) {
  seed({category("cat-old", "Old", "direct", {"steam"}, {"old.test"})});
  display.emplace();
  open(false, true);
  const fs::path good = files.path() / "good.json";
  // The category carries preset "p" at version 2, yet its row shows no sparkle after the import,
  // so the link to the preset does not survive the way through the file. The last flag sets direct
  // mode, which must arrive.
  files::writeFileAtomically(good, encodeRoutingExport(RoutingProfile{
                                       {RoutingCategory{"cat-new", "New", RuleAction::vpn, {}, {"new.test"}, "p", 2}},
                                       std::nullopt, false, true}));
  chooseFromMenu(RoutingRulesAction::importRules);
  GtkWidget* dialog = waitForChooser();
  ASSERT_NE(dialog, nullptr);
  answerChooser(dialog, good, false);
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "Настройки маршрутизации импортированы");
  ASSERT_TRUE(test::pumpUntil([&] { return rows().size() == 1 && rows()[0]->name() == "New"; }));
  EXPECT_FALSE(rows()[0]->showsSparkle());
  EXPECT_TRUE(profile().defaultDirect);
  EXPECT_TRUE(screen->everythingElse()->directOption().selected());
  test::clearShownToast();

  // Valid JSON of the wrong shape: it gets past the parser and is refused because the top level is
  // not an object.
  const fs::path array = files.path() / "array.json";
  files::writeFileAtomically(array, "[1, 2, 3]");
  const RoutingProfile before = profile();
  chooseFromMenu(RoutingRulesAction::importRules);
  dialog = waitForChooser();
  ASSERT_NE(dialog, nullptr);
  answerChooser(dialog, array, false);
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "Не удалось импортировать: файл не похож на экспорт правил Quorvane.");
  EXPECT_EQ(profile(), before);
  EXPECT_EQ(appLogLinesSnapshot().back().message,
            "[vpn-routing] rules import failed: FormatException: Expected a JSON object");
  test::clearShownToast();

  const fs::path broad = files.path() / "broad.json";
  // Both entries would match practically everything, and for a direct category that is refused.
  // The toast names the domain first and then the app, and its tone is neutral, unlike the failed
  // export.
  files::writeFileAtomically(broad, R"({"categories": [{"id": "b", "name": "B", "action": "direct", "apps": ["/"], "domains": ["*.*"]}]})");
  chooseFromMenu(RoutingRulesAction::importRules);
  dialog = waitForChooser();
  ASSERT_NE(dialog, nullptr);
  answerChooser(dialog, broad, false);
  ASSERT_TRUE(actionDone());
  EXPECT_THAT(test::shownToastText(), HasSubstr("Импорт отклонён — правило «Напрямую»"));
  EXPECT_THAT(test::shownToastText(), HasSubstr(": *.*, /. "));
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::neutral);
  EXPECT_EQ(profile(), before);
  shot("import-refused-light-ru");
}

// Searches depth first and returns the first paste dialog, or null when the tree holds none. It is
// needed because the modal route wraps the dialog in containers of its own.
PasteRulesDialog* pasteDialogIn(Gtk::Widget& root) {
  if (auto* dialog = dynamic_cast<PasteRulesDialog*>(&root)) return dialog;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children()) {
      if (auto* dialog = pasteDialogIn(*child)) return dialog;
    }
  }
  return nullptr;
}

TEST_F(RoutingRulesScreenTest, WithoutFilesTheRulesGoThroughTheClipboardAndThePasteDialog) {
  seed({category("cat-old", "Old", "direct", {}, {"old.test"})});
  display.emplace();
  // Started here so that the override is in place. The startApp() inside open() then finds the app
  // running and leaves it as it is.
  startApp({rulesTransferProvider.overrideWithValue(RulesTransfer::clipboard)});
  open();
  chooseFromMenu(RoutingRulesAction::exportRules);
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "Rules copied to clipboard");
  EXPECT_EQ(async::runUntil(readClipboardText(*screen)), encodeRoutingExport(profile()));
  test::clearShownToast();

  const std::string pasted = encodeRoutingExport(
      RoutingProfile{{RoutingCategory{"cat-pasted", "Pasted", RuleAction::block, {}, {"ads.test"}}}, std::nullopt, false, false});
  // Overwrites the exported text on the clipboard. The dialog is expected to open already filled
  // with the new text, so a match shows that it read the clipboard when it opened.
  async::runUntil(writeClipboardText(*screen, pasted));
  chooseFromMenu(RoutingRulesAction::importRules);
  PasteRulesDialog* dialog = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    // There may be no modal route yet, so null is handled on each turn. The route's animation must
    // have ended too, or the click on the import button could miss it while it moves.
    dialog = test::topModalRoute() ? pasteDialogIn(*test::topModalRoute()) : nullptr;
    return dialog && dialog->get_mapped() && !test::topModalRoute()->animation().isAnimating();
  }));
  EXPECT_EQ(dialog->text(), pasted);
  settle();
  shot("paste-import");
  ASSERT_TRUE(test::clickWidget(dialog->importButton()));
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "Routing settings imported");
  ASSERT_EQ(profile().categories.size(), 1u);
  EXPECT_EQ(profile().categories[0].id, "cat-pasted");
}

// The count in the toast comes from the three seeded categories. The second clearing finds none
// and finishes without a question, which is why no dialog is answered before actionDone().
TEST_F(RoutingRulesScreenTest, ClearAllRulesAsksWithTheCount) {
  seed({category("a", "A", "direct", {}, {"a.test"}), category("b", "B", "block", {}, {"b.test"}),
        category("c", "C", "vpn", {}, {"c.test"})});
  display.emplace();
  open(true);
  chooseFromMenu(RoutingRulesAction::clear);
  ASSERT_TRUE(test::waitForConfirmDialog());
  settle();
  shot("clear-confirm-dark-en");
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "Removed 3 categories");
  EXPECT_TRUE(profile().categories.empty());
  EXPECT_TRUE(storedProfile().categories.empty());
  ASSERT_TRUE(test::pumpUntil([&] { return screen->categories()->noRulesCard() != nullptr; }));
  test::clearShownToast();
  chooseFromMenu(RoutingRulesAction::clear);
  ASSERT_TRUE(actionDone());
  EXPECT_EQ(test::shownToastText(), "No rules to clear");
}

TEST_F(RoutingRulesScreenTest, TheRulesScreenInEveryLook) {
  seed({category("cat-video", "Видео", "vpn", {"mpv"}, {"a.test", "b.test", "c.test"}, "🇯🇵 Tokyo", "video", 1),
        category("cat-banks", "Банки", "direct", {}, {"bank.test"}),
        category("cat-ads", "Реклама", "block", {}, {"ads.test", "geosite:google"}),
        category("cat-idle", "", "vpn", {}, {})},
       false, true);
  for (const auto& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(look.dark, look.russian);
    ASSERT_EQ(rows().size(), 4u);
    shot(std::string("rules-") + look.name);
    // Each look gets a fresh window over the same running app. The old style provider is taken off
    // the screen and reset, so that two looks are not in force at once and TearDown does not
    // remove it a second time.
    test::closeWindow(window);
    screen = nullptr;
    test::pumpPending();
    if (css) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
    css.reset();
  }
}

// ---- the ready-made sets ----

TEST_F(RoutingRulesScreenTest, ApplyingASetAsksLeavesOutUnknownTagsAndMarksItApplied) {
  // "banks" is already installed at the catalog's version 1, so applying the set has to add only
  // "ads" and "video". They land after it, giving three categories.
  seed({category("cat-banks", "My banks", "direct", {}, {"bank.test"}, std::nullopt, "banks", 1)});
  display.emplace();
  openSets();
  auto* list = sets->list();
  ASSERT_EQ(list->bundleCards().size(), 3u);
  ASSERT_EQ(list->presetCards().size(), 3u);
  auto* selective = list->bundleCards()[0];
  EXPECT_EQ(selective->buttonText(), "Apply set");
  ASSERT_NE(selective->modeChip(), nullptr);
  EXPECT_EQ(selective->modeChip()->text(), "Everything else will go direct");
  ASSERT_EQ(selective->chips().size(), 3u);
  EXPECT_EQ(selective->chips()[2]->name(), "Preset video");
  // A set naming only a missing preset besides one that exists lists what exists.
  EXPECT_EQ(list->bundleCards()[2]->chips().size(), 1u);
  shot("sets-light-en");

  click(selective->button());
  ASSERT_TRUE(test::waitForConfirmDialog());
  settle();
  shot("apply-set-confirm");
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
  ASSERT_TRUE(test::pumpUntil([&] { return selective->lastApply() && selective->lastApply()->isReady(); }));
  EXPECT_EQ(test::shownToastText(), "Set applied · Skipped unknown geo tags: geosite:nosuch");
  const auto categories = profile().categories;
  ASSERT_EQ(categories.size(), 3u);
  EXPECT_EQ(categories[1].presetId, "ads");
  // The unknown tag is left out of the stored category and named in the toast, and the rest of the
  // preset is still installed.
  EXPECT_EQ(categories[1].domains, Strings{"ads.test"});
  EXPECT_EQ(categories[2].presetId, "video");
  EXPECT_TRUE(profile().defaultDirect);
  ASSERT_TRUE(test::pumpUntil([&] { return selective->state() == BundleCardState::applied; }));
  EXPECT_EQ(selective->buttonText(), "Set applied");
  EXPECT_FALSE(selective->button().get_sensitive());
  // The set without a mode counts as applied, the one that wants the tunnel offers the switch.
  EXPECT_EQ(list->bundleCards()[1]->state(), BundleCardState::applied);
  EXPECT_EQ(list->bundleCards()[2]->state(), BundleCardState::switchTo);
  EXPECT_EQ(list->bundleCards()[2]->buttonText(), "Switch to this set");
  test::clearShownToast();
  shot("sets-applied-light-en");
}

// Follows two cards through their life: "banks" from an outdated copy to an update, and "ads" from
// installing and opening to deletion and back to the install offer.
TEST_F(RoutingRulesScreenTest, PresetCardsInstallUpdateAndOpen) {
  // Installed without a version: version 0, so the catalog's version 1 is an update.
  seed({category("cat-banks", "My banks", "direct", {}, {"old.test"}, std::nullopt, "banks")});
  display.emplace();
  openSets(false, true);
  auto* list = sets->list();
  auto* ads = list->presetCards()[0];
  auto* banks = list->presetCards()[1];
  auto* video = list->presetCards()[2];
  EXPECT_EQ(banks->installButton()->text(), "Обновить");
  EXPECT_TRUE(banks->state().updateAvailable);
  EXPECT_EQ(ads->installButton()->text(), "Установить");
  EXPECT_TRUE(video->showsDirectNote());
  EXPECT_FALSE(ads->showsDirectNote());
  // The card counts the preset's addresses as the catalog lists them, so the unknown tag is
  // included here and is left out only at the install.
  EXPECT_EQ(ads->actionLine(), "Блокировать · 2 адреса");
  shot("sets-light-ru");

  click(*banks->installButton());
  ASSERT_TRUE(test::pumpUntil([&] { return banks->lastInstall() && banks->lastInstall()->isReady(); }));
  EXPECT_EQ(test::shownToastText(), "Набор «Набор banks» обновлён");
  // The update replaces the old domain with the preset's but keeps the name the user gave the
  // category.
  EXPECT_EQ(profile().categories[0].domains, Strings{"bank.test"});
  EXPECT_EQ(profile().categories[0].name, "My banks");
  ASSERT_TRUE(test::pumpUntil([&] { return banks->installButton()->text() == "Установлено"; }));
  test::clearShownToast();

  click(*ads->installButton());
  ASSERT_TRUE(test::pumpUntil([&] { return ads->lastInstall() && ads->lastInstall()->isReady(); }));
  EXPECT_EQ(test::shownToastText(), "Набор «Набор ads» установлен · Пропущены неизвестные гео-теги: geosite:nosuch");
  test::clearShownToast();
  ASSERT_TRUE(test::pumpUntil([&] { return ads->state().installed; }));
  // Copied out as a string, because the id is still needed after the category is deleted and the
  // card's state no longer has it.
  const std::string adsId = *ads->state().installedCategoryId;
  click(*ads);
  EXPECT_THAT(pushed, ElementsAre("/settings/routing/category/" + adsId));

  // Its category deleted, the card offers the install again and opens nothing.
  async::runUntil(notifier()->deleteCategory(adsId));
  ASSERT_TRUE(test::pumpUntil([&] { return !ads->state().installed; }));
  EXPECT_EQ(ads->installButton()->text(), "Установить");
  click(*ads);
  // Still the one path from the earlier click, so the card without an installed category did not
  // navigate.
  EXPECT_EQ(pushed.size(), 1u);
}

TEST_F(RoutingRulesScreenTest, TheShippedCatalogInEveryLook) {
  // Read from the source tree, so the catalog that goes out with the app is itself checked for
  // having sets and for fitting each look.
  const std::string shipped = files::readFile(fs::path(QV_SOURCE_DIR) / "assets/routing/routing_presets.json");
  useCatalog(shipped);
  for (const auto& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    openSets(look.dark, look.russian);
    EXPECT_FALSE(sets->list()->showsEmpty());
    EXPECT_FALSE(sets->list()->bundleCards().empty());
    shot(std::string("shipped-sets-") + look.name);
    test::closeWindow(window);
    sets = nullptr;
    test::pumpPending();
    if (css) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
    css.reset();
  }
  useCatalog(R"({"version": 1})");
  // The provider still holds the catalog read for the loop above, since the app kept running.
  // Without this the new text, which has neither presets nor bundles, would not be read and the
  // empty state would not show.
  app->invalidate(presetCatalogProvider);
  openSets();
  EXPECT_TRUE(sets->list()->showsEmpty());
}

}  // namespace
}  // namespace qv
