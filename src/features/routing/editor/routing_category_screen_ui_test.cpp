// The category editor in a real 480x900 window over the real routing store and a settings file
// of its own: the location list, its readings and the fell-back set fed through their
// providers, a tag catalogue read from fixture databases, and typing, Enter, Tab and clicks
// through a private X display.
#include "features/routing/editor/routing_category_screen.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/controller/connection_providers.h"
#include "core/config/geo/geo_providers.h"
#include "features/routing/editor/editor_texts.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "features/routing/editor/paste_rules_dialog.h"
#include "features/routing/installed_apps/installed_apps.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/pieces/routing_texts.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/state/active_subscription.h"
#include "locations/model/location_samples_testing.h"
#include "platform/async/main_loop.h"
#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "probes/readings/active_location_list.h"
#include "probes/readings/sweep_controller.h"
#include "shell/capabilities/platform_capabilities.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/geo_fixture_databases.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/buttons.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The id the fixture's helpers fall back to: open(), categoryNow() and storedCategory() use it
// when a test passes none.
constexpr const char* kCategoryId = "cat-video";
// The flag is part of the location's name. A category's exit stores this full string, while titles
// and sheet rows show the part after the flag ("Tokyo"), so checks on the profile use these
// constants and checks on widgets use the bare name.
const std::string kTokyo = "🇯🇵 Tokyo";
const std::string kFrankfurt = "🇩🇪 Frankfurt";

// Starts as loading. The app's location list is overridden to watch this provider, so a test sees
// the editor without a list until it calls setList().
const auto editorTestListProvider =
    state::stateProvider([](state::Ref&) { return state::AsyncValue<PulledLocations>::loading(); });

LocationEntry location(const std::string& name) { return testing_samples::realityLocation(name, "edge.example.net"); }

LocationEntry panelPlaceholder(const std::string& name) {
  LocationEntry e = testing_samples::realityLocation(name, "0.0.0.0");
  e.port = 1;
  return e;
}

// A successful reading of the given delay. The measuring time stays at its default value, so no
// test here depends on how old a reading is.
LocationReadingPtr latency(std::int64_t ms) {
  auto r = std::make_shared<LocationReading>();
  r->available = true;
  r->latencyMs = ms;
  r->measuredAt = async::WallTime{};
  return r;
}

// The route opened last, or null when none is open. Tests wait for null to know that a sheet or
// dialog has closed.
ModalRoute* topModal() { return ModalRoute::openRoutes().empty() ? nullptr : ModalRoute::openRoutes().back(); }

// The usual order in a test is display, seed(), open(), then the feeds such as setList(). seed()
// has to come before the app starts, so that the notifier finds the profile in the settings when
// it loads. open() starts the app if the test has not, and the app then outlives the editor:
// categoryNow() and storedCategory() still answer after closeEditor(), which is how the work done
// at closing is checked.
class CategoryEditorTest : public ::testing::Test {
 protected:
  // Empty unless a test emplaces it. Tests that send keys or pointer clicks need it, and must
  // create it before open() so that the window comes up on it. Tests that only read widgets or
  // call the notifier do without.
  std::optional<test::PrivateDisplay> display;
  files::TempDir geoDir{"qv-editor-geo-"};
  test::AppContainer app{"qv-category-editor-"};
  std::unique_ptr<test::TestWindow> window;
  // The style of the look being shown. It is installed for the whole GDK screen and not for one
  // window, so closeEditor() has to take it off before another look is opened.
  Glib::RefPtr<Gtk::CssProvider> css;
  // Not owned here: the screen is a managed widget that goes with its window. closeEditor() sets
  // it to null, and pointers taken from it, such as sections, rows and entries, end with it.
  RoutingCategoryScreen* screen = nullptr;
  // How often the editor asked to be closed. The callback only counts, so the editor stays in its
  // window after a back, and a second request would show as 2.
  int backs = 0;
  Strings pushed;

  void SetUp() override {
    resetToastsForTests();
    resetAppLogForTests();
    ASSERT_TRUE(test::useAppFonts());
    // The databases hold just these tags, so geosite:youtube and geoip:ru are known while
    // geosite:youtub is not. A test that types another tag has to add it here.
    test::writeGeoFixtureDatabases(geoDir.path(), {"YOUTUBE", "GOOGLE"}, {"RU", "PRIVATE"});
  }
  // The editor goes first because the screen keeps a reference to the app's container, then the
  // app stops, and the display goes last, after everything that drew on it.
  void TearDown() override {
    closeEditor();
    // closeEditor() returns early when there is no window, so a style left by an opening that
    // produced none is removed here.
    if (css) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
    app.stop();
    resetToastsForTests();
    display.reset();
  }

  static nlohmann::json category(const std::string& id, const std::string& name, const std::string& action,
                                 const Strings& apps, const Strings& domains,
                                 std::optional<std::string> exit = std::nullopt) {
    nlohmann::json c{{"id", id}, {"name", name}, {"action", action}, {"apps", apps}, {"domains", domains}};
    // Without an exit the key is left out altogether, which the profile reads as "uses the main
    // location".
    if (exit) c["exit"] = *exit;
    return c;
  }
  // Writes the profile as the settings file would hold it, so the app under test parses it through
  // its normal loading path. `selected` is the main location and `global` the global mode.
  void seed(std::vector<nlohmann::json> categories, std::optional<std::string> selected = std::nullopt,
            bool global = false) {
    nlohmann::json profile{{"categories", categories}, {"global", global}, {"defaultDirect", false}, {"platform", "linux"}};
    profile["selectedServer"] = selected ? nlohmann::json(*selected) : nlohmann::json(nullptr);
    ASSERT_TRUE(async::runUntil(app.prefs()->setString(settings::routingProfile.key, profile.dump())));
    // Waits until the value is on disk and not just accepted by the store.
    async::runUntil(app.prefs()->whenPersisted());
  }

  void startApp(std::vector<state::Override> extra = {}) {
    // Does nothing on a running app, so open() can call it each time. A test that needs the
    // notifier before the editor, or overrides of its own, calls startApp() first; `extra` passed
    // to a later call would be ignored.
    if (app.running()) return;
    const auto dir = geoDir.path();
    // The replaced inputs: the settings store is the test's own file, the location list comes from
    // editorTestListProvider, tags come from the fixture databases, and there is no subscription
    // until setSubscription() names one.
    std::vector<state::Override> overrides{
        routingSettingsStoreProvider.overrideWithValue(app.prefs()),
        activeLocationListProvider.overrideWith([](state::Ref& ref) { return ref.watch(editorTestListProvider); }),
        geoTagCatalogProvider.overrideWith([dir] { return std::make_shared<test::FixtureGeoCatalog>(dir); }),
        currentSubscriptionProvider.overrideWith([] {
          return std::make_shared<state::StateController<std::optional<Subscription>>>(
              [](state::Ref&) { return std::optional<Subscription>(); });
        }),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    app.start(std::move(overrides));
    // The profile loads asynchronously. Until the notifier is ready the seeded category could not
    // be found, and the editor would show its empty page.
    async::runUntil(notifier()->ready());
    // The check judges tags once the catalogue is in.
    app->read(geoTagCatalogProvider);
    // The read above starts the load and this waits for its end. A tag typed earlier would be
    // judged without a catalogue, and the unknown-tag checks would depend on timing.
    ASSERT_TRUE(test::pumpUntil([&] { return app->read(geoTagCatalogProvider).hasValue(); }));
  }

  // Opens the editor in a window of the chosen look and returns once it has been laid out. It may
  // be called again after closeEditor(): the app and its profile carry over, and the screen is
  // built anew.
  void open(const std::string& id = kCategoryId, bool isNew = false, bool dark = false, bool russian = false) {
    startApp();
    screen = Gtk::manage(new RoutingCategoryScreen(*app, id, isNew,
                                                   {.back = [this] { ++backs; },
                                                    .canPop = [] { return true; },
                                                    .push = [this](const std::string& to) { pushed.push_back(to); }}));
    window = test::showInAppLook(*screen, dark, russian, css);
    ASSERT_NE(window, nullptr);
    settleFrame();
  }
  // Closes the editor as a pop does: the screen goes with its window.
  void closeEditor() {
    // Makes the call harmless for a test that never opened a window, since TearDown() calls it
    // too.
    if (!window) return;
    test::closeWindow(window);
    screen = nullptr;
    // Destroying the screen starts work of its own: an unsubmitted name is committed and a new
    // category is settled. This runs what is already queued, but the saving may take longer, so
    // tests still wait for the result with pumpUntil().
    test::pumpPending();
    if (css) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
    css.reset();
  }

  // Clicks and pictures rely on widget positions, and those hold only after a layout and a drawn
  // frame. Call it after a change that moves widgets.
  void settleFrame() {
    test::settleDisplay();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  }

  std::shared_ptr<RoutingProfileNotifier> notifier() { return app->read(routingProfileProvider.notifier()); }
  // A copy of the state at the moment of the call. Inside a pumpUntil() condition it has to be
  // called afresh each time, as the tests do, or the wait would look at an old profile.
  RoutingProfile profile() { return app->read(routingProfileProvider); }
  std::optional<RoutingCategory> categoryNow(const std::string& id = kCategoryId) {
    for (const auto& c : profile().categories) {
      if (c.id == id) return c;
    }
    return std::nullopt;
  }
  // The category as the settings file holds it.
  std::optional<RoutingCategory> storedCategory(const std::string& id = kCategoryId) {
    async::runUntil(app.prefs()->whenPersisted());
    // Opens a second store over the same file after pending writes are done. Asking the app's own
    // store would only prove that the value is in memory.
    auto disk = prefs::PrefsStore::openNow(app.settingsFile(), "qv");
    const auto text = disk->getString(settings::routingProfile.key);
    if (!text) return std::nullopt;
    for (const auto& c : parseRoutingProfile(json::parseOrdered(*text)).categories) {
      if (c.id == id) return c;
    }
    return std::nullopt;
  }
  Strings domainsNow() {
    // A category that is gone reads the same as one without domains, so a test about deletion
    // should ask categoryNow() instead.
    const auto c = categoryNow();
    return c ? c->domains : Strings{};
  }

  // Feeds a loaded list to the editor. The tests look at the widgets straight after the call,
  // without pumping, so they also check that the location entry follows the list at once.
  void setList(std::vector<LocationEntry> entries) {
    PulledLocations list;
    list.entries = std::move(entries);
    app->read(editorTestListProvider.notifier())->setState(state::AsyncValue<PulledLocations>::data(list));
  }
  // Makes a subscription with this id current, or none for nullopt. The id is the key under which
  // a location pick is remembered.
  void setSubscription(std::optional<std::int64_t> id) {
    std::optional<Subscription> sub;
    if (id) {
      sub.emplace();
      sub->id = *id;
    }
    app->read(currentSubscriptionProvider.notifier())->setState(sub);
  }

  // Gives the field the focus by a click and types into it, key by key.
  bool typeInto(Gtk::Entry& entry, const std::string& text) {
    // Clicks only when the field lacks the focus, since another click would move the caret. The
    // result is a bool so that callers can stop the test with ASSERT_TRUE.
    if (!entry.has_focus() && (!test::clickWidget(entry) || !test::pumpUntil([&] { return entry.has_focus(); }))) {
      ADD_FAILURE() << "the field took no focus";
      return false;
    }
    const std::string before = entry.get_text();
    // Expects the text at the end of what was there: "domain:bank.example" and then "x" gives
    // "domain:bank.examplex". With the caret elsewhere the wait fails, so such typing goes through
    // test::typeText() directly.
    const bool typed = test::typeText(entry, text) && test::pumpUntil([&] { return entry.get_text() == before + text; });
    if (!typed) ADD_FAILURE() << "the field holds '" << entry.get_text() << "'";
    return typed;
  }
  void clearField(Gtk::Entry& entry) {
    if (!entry.has_focus()) {
      ASSERT_TRUE(test::clickWidget(entry));
      ASSERT_TRUE(test::pumpUntil([&] { return entry.has_focus(); }));
    }
    // Empties the field by keys and not with set_text(), so the entry goes through the same edits
    // as under a user's hands.
    ASSERT_TRUE(test::pressKeys(entry, "ctrl+a BackSpace"));
    ASSERT_TRUE(test::pumpUntil([&] { return entry.get_text().empty(); }));
  }
  // Types an entry into the domains field and presses Enter.
  void addDomain(const std::string& text) {
    // Returns without judging the entry. An accepted one reaches the profile asynchronously, so
    // callers wait on domainsNow(); a refused one leaves its text in the field and sets issue().
    auto& field = screen->domainsSection()->field();
    ASSERT_TRUE(typeInto(field, text));
    ASSERT_TRUE(test::pressKeys(field, "Return"));
    test::pumpPending();
  }
  // Scrolls the editor so that the widget is in view and laid out.
  void bringIntoView(Gtk::Widget& widget) {
    auto* scroller = test::findDescendant<Gtk::ScrolledWindow>(*screen);
    ASSERT_NE(scroller, nullptr);
    int x = 0, y = 0;
    widget.translate_coordinates(*scroller->get_child(), 0, 0, x, y);
    auto adjustment = scroller->get_vadjustment();
    // Aims 120 pixels above the widget, held within what the adjustment allows. With an upper of
    // 1500 and a page of 850 the largest value is 650: y = 900 asks for 780 and gets 650, while y
    // = 50 asks for -70 and gets 0. The outer max also covers content shorter than the page, where
    // the upper bound is negative.
    adjustment->set_value(std::max(0.0, std::min(adjustment->get_upper() - adjustment->get_page_size(), y - 120.0)));
    settleFrame();
  }
  void click(Gtk::Widget& widget) {
    // The click is a pointer event at the widget's place in the window, so a widget scrolled out
    // of view would not receive it.
    bringIntoView(widget);
    ASSERT_TRUE(test::clickWidget(widget));
    test::pumpPending();
  }
  void shot(const std::string& name) { test::shootWindow(*window, "routing-editor", name); }

  // Clicks the location card and waits until the sheet is found and mapped. The answer is null
  // when no sheet came up, hence the ASSERT_NE after each call.
  CategoryLocationSheet* openSheet() {
    click(screen->locationEntry()->card());
    CategoryLocationSheet* sheet = nullptr;
    test::pumpUntil([&] {
      auto* route = topModal();
      if (route) sheet = test::findDescendant<CategoryLocationSheet>(*route);
      return sheet != nullptr && sheet->get_mapped();
    });
    settleFrame();
    return sheet;
  }
  // Looks a row up by its shown name, without the flag ("Frankfurt"); null when the sheet has no
  // such row.
  LocationChoiceRow* rowNamed(CategoryLocationSheet& sheet, const std::string& name) {
    for (auto* row : sheet.rows()) {
      if (row->name() == name) return row;
    }
    return nullptr;
  }
  // Picks the row and waits for the sheet to close and its pick to be saved.
  void pick(CategoryLocationSheet& sheet, const std::string& name) {
    LocationChoiceRow* row = rowNamed(sheet, name);
    ASSERT_NE(row, nullptr) << name;
    ASSERT_TRUE(test::clickWidget(*row));
    ASSERT_TRUE(test::pumpUntil([&] { return topModal() == nullptr; }));
    // The sheet closes before its pick is saved. lastPick() holds the future of that saving, and
    // without this wait the checks on the profile and the settings would race with it.
    const auto& saving = screen->locationEntry()->lastPick();
    ASSERT_TRUE(saving.has_value());
    ASSERT_TRUE(test::pumpUntil([&] { return saving->isReady(); }));
  }
};

TEST_F(CategoryEditorTest, LayoutAndTextsInEveryLook) {
  // One entry of each form the list takes: domain, keyword, subnet, the two tag kinds and a bare
  // host name. Six entries stay below the eight of a collapsed list, so shownEntries() can be
  // compared with the whole seed.
  Strings domains = {"bank.example", "*casino*", "10.0.0.0/8", "geoip:ru", "geosite:youtube", "localhost"};
  seed({category(kCategoryId, "Video", "vpn", {"firefox", "mpv"}, domains, kTokyo)}, kFrankfurt);
  display.emplace();
  // The app starts in the first round and runs through the others, so the profile is seeded once.
  // Each round builds a new screen, then feeds the list and the readings again.
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(kCategoryId, false, look.dark, look.russian);
    setList({location(kFrankfurt), location(kTokyo), location("Oslo")});
    app->read(locationReadingsProvider.notifier())
        ->publishReadings(std::make_shared<const ReadingsMap>(ReadingsMap{{kTokyo, latency(42)}, {"Oslo", latency(260)}}),
                          false);
    settleFrame();
    const auto& t = categoryEditorTexts.pick(look.russian ? AppLanguage::ru : AppLanguage::en);
    EXPECT_EQ(screen->title(), std::string(t.title));
    EXPECT_EQ(screen->header()->nameField().entry().get_text(), "Video");
    EXPECT_FALSE(screen->header()->showsFromASet());
    EXPECT_TRUE(screen->showsLocation());
    EXPECT_EQ(screen->locationEntry()->title(), "Tokyo");
    ASSERT_NE(screen->locationEntry()->pingBadge(), nullptr);
    EXPECT_EQ(screen->locationEntry()->pingBadge()->look()->latency, "42 ms");
    EXPECT_EQ(screen->vpnInfoBanner(), nullptr);  // it has an exit of its own
    EXPECT_EQ(screen->appsSection()->rows().size(), 2u);
    EXPECT_EQ(screen->domainsSection()->shownEntries(), domains);
    shot("editor-" + std::string(look.name));
    bringIntoView(*screen->domainsCard());
    shot("editor-domains-" + std::string(look.name));
    auto* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    shot("location-sheet-" + std::string(look.name));
    // Escape closes it without a pick.
    ASSERT_TRUE(test::pressKeys(GTK_WIDGET(window->window()), "Escape"));
    ASSERT_TRUE(test::pumpUntil([&] { return topModal() == nullptr; }));
    closeEditor();
  }
  // Each look opened the sheet and left it by Escape, so the seeded exit must have survived all
  // rounds.
  EXPECT_EQ(categoryNow()->exit, kTokyo);
}

TEST_F(CategoryEditorTest, TypedEntriesAreCheckedNormalisedAndStored) {
  display.emplace();
  seed({category(kCategoryId, "Video", "direct", {}, {})});
  open();
  auto* section = screen->domainsSection();
  auto& field = section->field();

  addDomain("  Bank.EXAMPLE ");
  // Spaces are trimmed and capitals lowered before storing, and an accepted entry empties the
  // field.
  ASSERT_TRUE(test::pumpUntil([&] { return domainsNow() == Strings{"bank.example"}; }));
  EXPECT_EQ(field.get_text(), "");
  EXPECT_EQ(storedCategory()->domains, Strings{"bank.example"});

  // The core's own matcher syntax is refused and the text kept until it is edited.
  addDomain("domain:bank.example");
  ASSERT_TRUE(section->issue().has_value());
  EXPECT_EQ(section->issue()->message, "No xray prefixes here: type the domain as is (example.com), a keyword as *word*.");
  EXPECT_EQ(field.get_text(), "domain:bank.example");
  EXPECT_TRUE(field.get_style_context()->has_class("error"));
  shot("rule-input-xray-prefix");
  // Any edit withdraws the issue, even one that leaves the text just as wrong. The entry is judged
  // again at the next Enter.
  ASSERT_TRUE(typeInto(field, "x"));
  EXPECT_FALSE(section->issue().has_value());
  EXPECT_FALSE(field.get_style_context()->has_class("error"));
  clearField(field);

  // An octet above 255 and a prefix longer than the 32 bits of an IPv4 address. Both look like
  // addresses, so they get the address message and are not taken for domains.
  for (const char* bad : {"10.0.0.300", "10.0.0.0/33"}) {
    addDomain(bad);
    ASSERT_TRUE(section->issue().has_value()) << bad;
    EXPECT_EQ(section->issue()->message, "There is a mistake in the IP address or subnet. Example: 192.168.1.0/24.");
    clearField(field);
  }
  // Accepted without an issue: a subnet, an IPv6 address without a prefix length, and a name
  // without a dot. With bank.example from before they make four.
  for (const char* good : {"10.0.0.0/8", "fe80::1", "localhost"}) {
    addDomain(good);
    EXPECT_FALSE(section->issue().has_value()) << good;
  }
  ASSERT_TRUE(test::pumpUntil([&] { return domainsNow().size() == 4u; }));
  EXPECT_EQ(domainsNow(), (Strings{"bank.example", "10.0.0.0/8", "fe80::1", "localhost"}));
  ASSERT_TRUE(test::pumpUntil([&] { return section->rows().size() == 4u; }));
  const auto* ip = test::findDescendant<DomainRuleEntry>(*section->rows()[1]);
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ip->display().tag, "IP");

  // An unknown tag names itself; the close known one is offered and stored on a click.
  addDomain("geosite:youtub");
  ASSERT_TRUE(section->issue().has_value());
  EXPECT_EQ(section->issue()->message, "Tag geosite:youtub was not found in the bundled database");
  ASSERT_NE(section->suggestionButton(), nullptr);
  settleFrame();
  shot("rule-input-unknown-tag");
  // The suggestion is stored by the click itself, without Enter, and takes the place of the
  // mistyped tag: four entries become five and the field is cleared.
  click(*section->suggestionButton());
  ASSERT_TRUE(test::pumpUntil([&] { return domainsNow().size() == 5u; }));
  EXPECT_EQ(domainsNow().back(), "geosite:youtube");
  EXPECT_EQ(field.get_text(), "");

  // The keyword chip leaves "**" with the caret between the stars.
  click(*section->advancedToggle());
  ASSERT_TRUE(test::pumpUntil([&] { return section->chips().size() == 3u; }));
  ASSERT_TRUE(typeInto(field, "text"));
  settleFrame();
  shot("rule-input-advanced");
  // The chips exist only while the advanced part is open. This one replaces what was typed: "text"
  // becomes "**", not "*text*".
  click(*section->chips()[2]);
  EXPECT_EQ(field.get_text(), "**");
  EXPECT_EQ(field.get_position(), 1);
  // typeInto() would fail here. It waits for the old text plus the new, "**ads", while typing
  // between the stars gives "*ads*".
  ASSERT_TRUE(test::typeText(field, "ads"));
  ASSERT_TRUE(test::pumpUntil([&] { return field.get_text() == "*ads*"; }));
  ASSERT_TRUE(test::pressKeys(field, "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return domainsNow().size() == 6u; }));
  EXPECT_EQ(domainsNow().back(), "*ads*");
  click(*section->chips()[0]);
  EXPECT_EQ(field.get_text(), "geosite:");
  // The caret stands behind the eight characters of "geosite:", ready for the tag's name.
  EXPECT_EQ(field.get_position(), 8);

  // The same entry again clears the field and changes nothing.
  clearField(field);
  // Lowered to "localhost", which is already stored, so the count stays at six and no issue is
  // raised.
  addDomain("LOCALHOST");
  EXPECT_EQ(field.get_text(), "");
  EXPECT_EQ(domainsNow().size(), 6u);
}

TEST_F(CategoryEditorTest, LongListsShowEightUntilExpandedAndRemovingKeepsTheOrder) {
  display.emplace();
  Strings eleven;
  // The numbers are not padded, so seeded order and alphabetical order differ (site10 would sort
  // before site2). The comparison below would notice a list that had been sorted.
  for (int i = 1; i <= 11; ++i) eleven.push_back("site" + std::to_string(i) + ".example");
  seed({category(kCategoryId, "Sites", "block", {}, eleven)});
  open();
  auto* section = screen->domainsSection();
  EXPECT_EQ(section->rows().size(), 8u);
  ASSERT_NE(section->rowsToggle(), nullptr);
  EXPECT_EQ(section->rowsToggle()->label(), "Show all (11)");
  // The pill counts the stored entries, not the eight rows in view.
  EXPECT_EQ(screen->domainsCard()->pill()->text(), "11");
  bringIntoView(*section->rowsToggle());
  shot("rule-list-collapsed");
  click(*section->rowsToggle());
  ASSERT_TRUE(test::pumpUntil([&] { return section->rows().size() == 11u; }));
  EXPECT_EQ(section->rowsToggle()->label(), "Collapse");
  // Removing the second entry leaves ten: all shown, no toggle.
  click(section->rows()[1]->removeButton());
  ASSERT_TRUE(test::pumpUntil([&] { return domainsNow().size() == 10u; }));
  Strings expected = eleven;
  // Index 1 is site2.example. The rest must keep their places, which shows that the button removes
  // its own row's entry.
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(domainsNow(), expected);
  ASSERT_TRUE(test::pumpUntil([&] { return section->rows().size() == 10u; }));
  EXPECT_EQ(section->rowsToggle(), nullptr);
  // Block: no location.
  EXPECT_FALSE(screen->showsLocation());
}

TEST_F(CategoryEditorTest, NamesCommitAtEnterAndTabAndCannotBeErased) {
  display.emplace();
  seed({category(kCategoryId, "Video", "vpn", {"mpv"}, {})});
  open();
  auto& name = screen->header()->nameField().entry();
  clearField(name);
  settleFrame();
  shot("name-focused-empty");
  ASSERT_TRUE(test::pressKeys(name, "Tab"));
  ASSERT_TRUE(test::pumpUntil([&] { return !name.has_focus(); }));
  // Leaving an emptied field puts the last committed name back, and the profile keeps it too.
  EXPECT_EQ(name.get_text(), "Video");
  EXPECT_EQ(categoryNow()->name, "Video");

  clearField(name);
  ASSERT_TRUE(typeInto(name, "  Streaming  "));
  ASSERT_TRUE(test::pressKeys(name, "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return categoryNow()->name == "Streaming"; }));
  EXPECT_EQ(storedCategory()->name, "Streaming");

  // A name typed and left unsubmitted counts when the editor closes.
  clearField(name);
  ASSERT_TRUE(typeInto(name, "Movies"));
  // `name` refers to an entry inside the screen and must not be used from here on. The check below
  // asks the profile instead.
  closeEditor();
  ASSERT_TRUE(test::pumpUntil([&] { return categoryNow()->name == "Movies"; }));
}

TEST_F(CategoryEditorTest, NewCategoriesSettleWhenTheEditorCloses) {
  display.emplace();
  seed({category("cat-banks", "Banks", "direct", {}, {"bank.example"})});
  // Started before open(), because the editor needs the id of a category that the notifier creates
  // first.
  startApp();
  const auto before = profile().categories;

  // Created and left at once: gone again.
  auto created = async::runUntil(notifier()->createCategory(RuleAction::vpn));
  open(created, true);
  EXPECT_EQ(screen->title(), "New category");
  // No exit and no main location: the globe.
  EXPECT_EQ(screen->locationEntry()->flag(), "🌐");
  // is_focus() asks whether the entry is its window's focus widget, which holds even when the
  // window itself has no keyboard focus; has_focus() would need both.
  EXPECT_TRUE(screen->header()->nameField().entry().is_focus());
  shot("editor-new");
  closeEditor();
  ASSERT_TRUE(test::pumpUntil([&] { return profile().categories == before; }));
  // The deletion has to reach the settings as well. A check of the profile alone would pass even
  // if the empty category came back at the next start.
  EXPECT_EQ(parseRoutingProfile(json::parseOrdered(*app.prefs()->getString(settings::routingProfile.key))).categories,
            before);

  // With one domain and no name: "New category", then "New category 2".
  for (const char* expected : {"New category", "New category 2"}) {
    // The first round leaves a category named "New category" behind, so the second finds the name
    // taken and gets the number 2. The domain keeps each one from being deleted as empty.
    created = async::runUntil(notifier()->createCategory(RuleAction::vpn));
    open(created, true);
    addDomain("news.example");
    ASSERT_TRUE(test::pumpUntil([&] { return categoryNow(created)->domains.size() == 1u; }));
    closeEditor();
    ASSERT_TRUE(test::pumpUntil([&] { return categoryNow(created)->name == expected; })) << expected;
  }
}

TEST_F(CategoryEditorTest, NewCategoriesSettleOnTheRussianDefaultName) {
  seed({category("cat-one", "Новая категория", "direct", {}, {"bank.example"})});
  startApp();
  const auto created = async::runUntil(notifier()->createCategory(RuleAction::direct));
  // Added through the notifier because this test has no display to type on. The domain makes the
  // category worth keeping when the editor closes.
  async::runUntil(notifier()->addDomainToCategory(created, "news.example"));
  open(created, true, false, true);
  EXPECT_EQ(screen->title(), "Новая категория");
  closeEditor();
  // The seeded category already bears the default name, so the numbering starts at 2 in Russian
  // too.
  ASSERT_TRUE(test::pumpUntil([&] { return categoryNow(created)->name == "Новая категория 2"; }));
}

TEST_F(CategoryEditorTest, TheLocationSheetPicksPinsAndRemembers) {
  display.emplace();
  seed({category(kCategoryId, "Video", "vpn", {"mpv"}, {})}, kFrankfurt);
  open();
  // Three real locations and one placeholder. The sheet should list the main location and the
  // three, without "Renew your plan".
  setList({location(kFrankfurt), panelPlaceholder("Renew your plan"), location(kTokyo), location("Oslo")});
  setSubscription(5);
  // The delays sit on the badge's edges: 0 ms draws no badge, 100 ms already has the warning
  // colour and 250 ms the danger colour.
  app->read(locationReadingsProvider.notifier())
      ->publishReadings(std::make_shared<const ReadingsMap>(
                            ReadingsMap{{kFrankfurt, latency(0)}, {kTokyo, latency(100)}, {"Oslo", latency(250)}}),
                        false);
  settleFrame();
  auto* entry = screen->locationEntry();
  EXPECT_EQ(entry->title(), "Main location");
  EXPECT_EQ(entry->flag(), "🇩🇪");
  EXPECT_EQ(entry->subtitle(), "Same as everything else: Frankfurt");
  ASSERT_NE(screen->vpnInfoBanner(), nullptr);
  EXPECT_FALSE(screen->vpnInfoBanner()->warning());

  auto* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  Strings names;
  // A star marks the selected row, so one comparison covers the order, the names and the
  // selection.
  for (auto* row : sheet->rows()) names.push_back(row->name() + (row->selected() ? "*" : ""));
  EXPECT_EQ(names, (Strings{"Main location*", "Frankfurt", "Tokyo", "Oslo"}));
  // A name without a leading flag shows the globe.
  Strings flags;
  for (auto* row : sheet->rows()) flags.push_back(row->flag());
  // The first row stands for the main location and borrows its flag, so the German flag appears
  // twice.
  EXPECT_EQ(flags, (Strings{"🇩🇪", "🇩🇪", "🇯🇵", "🌐"}));
  EXPECT_EQ(rowNamed(*sheet, "Frankfurt")->secondLine(), "Pinned: stays even if you change the main location");
  EXPECT_EQ(rowNamed(*sheet, "Tokyo")->secondLine(), std::nullopt);
  EXPECT_EQ(rowNamed(*sheet, "Frankfurt")->pingBadge()->look(), std::nullopt);  // 0 ms
  EXPECT_EQ(rowNamed(*sheet, "Tokyo")->pingBadge()->colour(), AppPalette::light().warning);
  EXPECT_EQ(rowNamed(*sheet, "Oslo")->pingBadge()->colour(), AppPalette::light().danger);
  shot("location-sheet-badges");

  // The main location picked from the list is the category's own: it stays when the main moves.
  pick(*sheet, "Frankfurt");
  EXPECT_EQ(categoryNow()->exit, kFrankfurt);
  EXPECT_EQ(entry->subtitle(), "For this category only");
  // Remembered by subscription and then by category: id 5 holds cat-video with the full name of
  // its exit.
  EXPECT_EQ(*app.prefs()->getString(settings::categoryExitsBySub.key), R"({"5":{")" + std::string(kCategoryId) + R"(":")" + kFrankfurt + R"("}})");
  // Moves the main location under the same subscription. The category must keep Frankfurt, which
  // is what tells a pinned exit from one that follows the main location.
  async::runUntil(notifier()->setSelectedLocation("Oslo", 5));
  EXPECT_EQ(categoryNow()->exit, kFrankfurt);
  EXPECT_EQ(screen->vpnInfoBanner(), nullptr);

  // Picking the selected row again writes no profile.
  int published = 0;
  // Counts publishes from here on. `watch` has to stay in scope, as the listening lasts as long as
  // the subscription it holds.
  auto watch = app->listen(routingProfileProvider, [&](const RoutingProfile&) { ++published; });
  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  pick(*sheet, "Frankfurt");
  EXPECT_EQ(published, 0);

  // "Main location" clears the exit.
  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  pick(*sheet, "Main location");
  EXPECT_EQ(categoryNow()->exit, std::nullopt);
  // The count went from 0 to 1: clearing the exit is a single change of the profile.
  EXPECT_EQ(published, 1);
  // The category keeps its entry under subscription 5 after the exit is cleared; the entry is not
  // dropped.
  EXPECT_EQ(*app.prefs()->getString(settings::categoryExitsBySub.key), R"({"5":{")" + std::string(kCategoryId) + R"(":""}})");

  // With no subscription the pick is stored on the category and remembered nowhere.
  setSubscription(std::nullopt);
  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  pick(*sheet, "Tokyo");
  EXPECT_EQ(categoryNow()->exit, kTokyo);
  EXPECT_EQ(entry->flag(), "🇯🇵");
  EXPECT_EQ(storedCategory()->exit, kTokyo);
  // Unchanged from the check before: Tokyo went to the category and not into the memory kept for
  // subscription 5.
  EXPECT_EQ(*app.prefs()->getString(settings::categoryExitsBySub.key), R"({"5":{")" + std::string(kCategoryId) + R"(":""}})");
}

TEST_F(CategoryEditorTest, ClosingTheSheetWithoutAPickChangesNothing) {
  display.emplace();
  seed({category(kCategoryId, "Video", "vpn", {"mpv"}, {}, kTokyo)}, kFrankfurt);
  open();
  setList({location(kFrankfurt), location(kTokyo)});
  // With a subscription set, a pick taken by mistake would also be remembered, so the last check
  // of this test would catch it.
  setSubscription(5);
  int published = 0;
  auto watch = app->listen(routingProfileProvider, [&](const RoutingProfile&) { ++published; });
  struct Way {
    const char* name;
    std::function<bool()> close;
  };
  const Way ways[] = {
      {"Escape", [&] { return test::pressKeys(GTK_WIDGET(window->window()), "Escape"); }},
      {"a tap outside", [&] { return test::clickWidgetAt(*screen, 240, 40); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(way.close());
    ASSERT_TRUE(test::pumpUntil([&] { return topModal() == nullptr; }));
    const auto& saving = screen->locationEntry()->lastPick();
    ASSERT_TRUE(saving.has_value());
    // Closing without a pick completes the same future as a pick does. Waiting for it makes sure
    // that no late write slips past the checks after the loop.
    ASSERT_TRUE(test::pumpUntil([&] { return saving->isReady(); }));
  }
  EXPECT_EQ(published, 0);
  EXPECT_EQ(categoryNow()->exit, kTokyo);
  EXPECT_EQ(app.prefs()->getString(settings::categoryExitsBySub.key), std::nullopt);
}

TEST_F(CategoryEditorTest, AMissingOrFellBackExitSaysSoAndTheMissingOneCanBeKept) {
  display.emplace();
  seed({category(kCategoryId, "Video", "vpn", {"mpv"}, {}, "🇳🇱 Amsterdam")}, kFrankfurt);
  open();
  auto* entry = screen->locationEntry();
  // While the list loads nothing is missing, and the sheet offers only the main location.
  EXPECT_EQ(entry->notice(), nullptr);
  auto* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->showsNotLoaded());
  // Without a loaded list the sheet cannot tell whether Amsterdam is missing, so neither a notice
  // nor a row for it appears yet.
  EXPECT_EQ(sheet->rows().size(), 1u);
  ASSERT_TRUE(test::pressKeys(GTK_WIDGET(window->window()), "Escape"));
  ASSERT_TRUE(test::pumpUntil([&] { return topModal() == nullptr; }));

  // A placeholder row of that name does not count as present.
  setList({location(kFrankfurt), panelPlaceholder("🇳🇱 Amsterdam")});
  // Now that the list is loaded, the exit is known to be absent. The sheet keeps it as a selected
  // row right after the main location, so the user can leave it as it is.
  ASSERT_NE(entry->notice(), nullptr);
  EXPECT_TRUE(entry->notice()->warning());
  EXPECT_EQ(entry->notice()->text(), "“Amsterdam” isn't in the current subscription, so this category uses the main location.");
  shot("location-missing");
  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_GE(sheet->rows().size(), 2u);
  EXPECT_EQ(sheet->rows()[1]->name(), "Amsterdam");
  EXPECT_TRUE(sheet->rows()[1]->selected());
  int published = 0;
  auto watch = app->listen(routingProfileProvider, [&](const RoutingProfile&) { ++published; });
  pick(*sheet, "Amsterdam");
  // The picked row is the current exit, so nothing is published and the missing name stays stored
  // for the day it returns.
  EXPECT_EQ(published, 0);
  EXPECT_EQ(categoryNow()->exit, "🇳🇱 Amsterdam");

  setList({location(kFrankfurt), location("🇳🇱 Amsterdam")});
  EXPECT_EQ(entry->notice(), nullptr);
  // Marks Amsterdam as fallen back for this session. The name is in the list now, so the notice
  // comes from this state and has a text different from that of a missing location.
  app->read(categoryLocationsProvider.notifier())->setState(CategoryLocations{{}, {"🇳🇱 Amsterdam"}});
  ASSERT_NE(entry->notice(), nullptr);
  EXPECT_EQ(entry->notice()->text(),
            "“Amsterdam” didn't answer this session, so this category was moved to the main location. Pick another one, or reconnect to try it again.");
  shot("location-fell-back");
}

TEST_F(CategoryEditorTest, ActionsSwitchAndTheLocationFollows) {
  display.emplace();
  seed({category(kCategoryId, "Video", "vpn", {"mpv"}, {})});
  open();
  ASSERT_NE(screen->vpnInfoBanner(), nullptr);
  EXPECT_TRUE(screen->showsLocation());
  click(screen->actionPicker()->option(RuleAction::direct));
  ASSERT_TRUE(test::pumpUntil([&] { return categoryNow()->action == RuleAction::direct; }));
  EXPECT_EQ(screen->vpnInfoBanner(), nullptr);
  EXPECT_FALSE(screen->showsLocation());
  EXPECT_TRUE(screen->actionPicker()->option(RuleAction::direct).selected());
  EXPECT_EQ(screen->actionDescription(), routingTexts.en.actionDirectDescription);
  // The selected tile ignores taps.
  int published = 0;
  auto watch = app->listen(routingProfileProvider, [&](const RoutingProfile&) { ++published; });
  click(screen->actionPicker()->option(RuleAction::direct));
  // The tile is already selected, so the tap must not reach the profile, not even as a write of
  // the same action.
  EXPECT_EQ(published, 0);
  // Assistive technologies hear the tiles' selection change.
  std::vector<std::pair<std::string, bool>> states;
  auto* vpnAccessible = gtk_widget_get_accessible(GTK_WIDGET(screen->actionPicker()->option(RuleAction::vpn).gobj()));
  EXPECT_EQ(atk_object_get_role(vpnAccessible), ATK_ROLE_TOGGLE_BUTTON);
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. It can
  // therefore capture nothing, and the vector travels through the data pointer.
  const auto onState = +[](AtkObject*, gchar* name, gboolean set, gpointer data) {
    static_cast<std::vector<std::pair<std::string, bool>>*>(data)->emplace_back(name, set != FALSE);
  };
  const gulong handler = g_signal_connect(vpnAccessible, "state-change", G_CALLBACK(onState), &states);
  click(screen->actionPicker()->option(RuleAction::vpn));
  ASSERT_TRUE(test::pumpUntil([&] { return categoryNow()->action == RuleAction::vpn; }));
  // Disconnected while `states` is alive, since the tile outlives this scope's vector and later
  // changes would write into it.
  g_signal_handler_disconnect(vpnAccessible, handler);
  // Searches for the one change of interest, because other accessible states may be reported
  // during the same click.
  EXPECT_NE(std::find(states.begin(), states.end(), std::pair<std::string, bool>{"selected", true}), states.end());
  EXPECT_NE(screen->vpnInfoBanner(), nullptr);
  EXPECT_TRUE(screen->showsLocation());
}

TEST_F(CategoryEditorTest, AnActionTileBlendsIntoItsNewLook) {
  display.emplace();
  seed({category(kCategoryId, "Video", "vpn", {"mpv"}, {})});
  open();
  auto& block = screen->actionPicker()->option(RuleAction::block);
  const AppPalette& palette = paletteOf(block);
  ASSERT_FALSE(block.blending());
  EXPECT_EQ(block.drawnLook().outlineWidth, 1.0);
  // Compared as resolved colours, because a look holds a fill that gets its value only from a
  // palette.
  const Argb unselectedFill = block.drawnLook().fill->resolve(palette);

  // Selected: the blend starts from the plain tile and lands on the tinted one.
  block.setSelected(true);
  // Set on the tile directly, past the picker, so the profile's action stays "vpn" and no rebuild
  // of the screen disturbs the blend. The first drawn look must still be the old one, with a
  // border of 1.0; the blend ends at 1.5.
  EXPECT_TRUE(block.blending());
  EXPECT_EQ(block.drawnLook().outlineWidth, 1.0);
  EXPECT_EQ(block.drawnLook().fill->resolve(palette), unselectedFill);
  ASSERT_TRUE(test::pumpUntil([&] { return !block.blending(); }));
  EXPECT_EQ(block.drawnLook().outlineWidth, 1.5);
  EXPECT_EQ(block.drawnLook().fill->resolve(palette), block.targetLook().fill->resolve(palette));
  EXPECT_NE(block.targetLook().fill->resolve(palette), unselectedFill);
  EXPECT_EQ(block.drawnLook().outline->resolve(palette), block.targetLook().outline->resolve(palette));

  // And back: the plain tile again, in the palette's own roles.
  block.setSelected(false);
  EXPECT_TRUE(block.blending());
  ASSERT_TRUE(test::pumpUntil([&] { return !block.blending(); }));
  EXPECT_EQ(block.drawnLook().outlineWidth, 1.0);
  EXPECT_EQ(block.drawnLook().fill->resolve(palette), unselectedFill);
}

TEST_F(CategoryEditorTest, AppsAreListedAddedThroughThePickerAndRemoved) {
  display.emplace();
  seed({category(kCategoryId, "Video", "direct", {"vlc", "firefox", "mpv"}, {})});
  open();
  auto* apps = screen->appsSection();
  Strings shown;
  for (auto* row : apps->rows()) shown.push_back(row->appId());
  // Seeded as vlc, firefox, mpv and shown in alphabetical order, so index 1 below is mpv.
  EXPECT_EQ(shown, (Strings{"firefox", "mpv", "vlc"}));
  click(apps->addButton());
  // The button only asks the navigator for the picker's page. Here the request is recorded and no
  // page opens.
  EXPECT_EQ(pushed, Strings{"/settings/routing/category/" + std::string(kCategoryId) + "/apps"});
  click(apps->rows()[1]->removeButton());
  ASSERT_TRUE(test::pumpUntil([&] { return categoryNow()->apps.size() == 2u; }));
  EXPECT_FALSE(categoryNow()->apps.contains("mpv"));
  ASSERT_TRUE(test::pumpUntil([&] { return apps->rows().size() == 2u; }));
}

TEST_F(CategoryEditorTest, ThePackagePickerKindListsPackagesAndWarnsThatBlockCannotHoldThem) {
  display.emplace();
  seed({category(kCategoryId, "Social", "block", {"org.telegram.messenger", "tv.plain", "tv.gone"}, {})});
  // The host knows two of the packages: one with a label and an icon, one by its id alone.
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 48, 48);
  pixbuf->fill(0x2AABEEFF);
  gchar* png = nullptr;
  gsize pngSize = 0;
  pixbuf->save_to_buffer(png, pngSize, "png");
  // Copied out before g_free(): save_to_buffer() hands over a buffer allocated by GLib, which the
  // caller has to release.
  const std::vector<std::uint8_t> pngBytes(png, png + pngSize);
  g_free(png);
  engine::MessengerPair pair;
  engine::MethodChannel host(pair.host(), kVpnChannel);
  // Plays the platform's side of the channel and gives the same list to any call. tv.gone is left
  // out on purpose, as a package the category names but the device lacks.
  host.setMethodCallHandler([&](const engine::MethodCall&, engine::MethodResult result) {
    engine::ChannelList apps{
        engine::ChannelMap{{"package", "org.telegram.messenger"}, {"name", "Telegram"}, {"icon", crypto::base64Encode(pngBytes)}},
        engine::ChannelMap{{"package", "tv.plain"}, {"name", "tv.plain"}}};
    result.respond(engine::MethodResponse::success(engine::ChannelValue(apps)));
  });
  PlatformCapabilities mobile;
  mobile.appRules = AppRuleKind::installedApps;
  // Called before open(), whose own startApp() then finds the app running. These overrides would
  // come too late afterwards.
  startApp({platformCapabilitiesProvider.overrideWithValue(mobile),
            vpnChannelMessengerProvider.overrideWithValue(&pair.app())});
  open();
  auto* apps = screen->appsSection();
  ASSERT_NE(apps->blockWarning(), nullptr);
  EXPECT_EQ(apps->blockWarning()->text(), "Android can't block apps: on this device “Block” only works for domains.");
  // The rows are there from the category alone; labels and icons follow with the host's answer, so
  // the wait asks for a label too.
  ASSERT_TRUE(test::pumpUntil([&] { return apps->rows().size() == 3u && apps->rows()[0]->label().has_value(); }));
  struct Shown {
    std::string id;
    std::optional<std::string> label;
    bool icon;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> shown;
  for (auto* row : apps->rows()) shown.push_back({row->appId(), row->label(), row->showsIcon()});
  EXPECT_EQ(shown, (std::vector<Shown>{{"org.telegram.messenger", "Telegram", true},
                                       {"tv.gone", std::nullopt, false},
                                       {"tv.plain", "tv.plain", false}}));
  // Without an icon of its own a package shows the Android tile.
  EXPECT_EQ(test::findDescendant<RuleIconTile>(*apps->rows()[1])->icon(), "android");
  // The first row draws the host's picture, so it holds no tile at all.
  EXPECT_EQ(test::findDescendant<RuleIconTile>(*apps->rows()[0]), nullptr);
  settleFrame();
  shot("apps-packages");
  // Emits the signal without a pointer, so the button need not be in view.
  apps->addButton().clicked();
  EXPECT_EQ(pushed, Strings{"/settings/routing/category/" + std::string(kCategoryId) + "/apps"});
  // Changes the action behind the editor's back. The open screen has to follow the profile and
  // drop the warning, which belongs to "block" alone.
  async::runUntil(notifier()->updateCategory(kCategoryId, [](const RoutingCategory& c) {
    return std::optional<RoutingCategory>(c.copyWith({.action = RuleAction::direct}));
  }));
  EXPECT_EQ(apps->blockWarning(), nullptr);
}

TEST_F(CategoryEditorTest, DeleteAsksFirstAndClosesTheEditorOnce) {
  display.emplace();
  seed({category(kCategoryId, "", "direct", {"mpv"}, {})});
  open();
  click(*screen->deleteButton());
  ASSERT_TRUE(test::pumpUntil([&] { return topModal() != nullptr; }));
  settleFrame();
  shot("delete-confirmation");
  // Dismissed: nothing goes.
  ASSERT_TRUE(test::pressKeys(GTK_WIDGET(window->window()), "Escape"));
  // The deletion's future also completes when the dialog is dismissed, which gives the test a
  // moment after which nothing more can happen.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->lastDelete()->isReady(); }));
  EXPECT_TRUE(categoryNow().has_value());
  EXPECT_EQ(backs, 0);

  click(*screen->deleteButton());
  ASSERT_TRUE(test::pumpUntil([&] { return topModal() != nullptr; }));
  settleFrame();
  // The destructive button says "Delete"; the message names the category by its default name.
  DialogActionButton* deleteButton = nullptr;
  // Walks the dialog's containers for the destructive button, so the test does not depend on how
  // the dialog nests its widgets. It is a std::function because a lambda cannot name itself.
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* b = dynamic_cast<DialogActionButton*>(&w); b && b->destructive()) deleteButton = b;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (auto* child : c->get_children()) walk(*child);
    }
  };
  walk(*topModal());
  ASSERT_NE(deleteButton, nullptr);
  EXPECT_EQ(deleteButton->labelText(), "Delete");
  ASSERT_TRUE(test::clickWidget(*deleteButton));
  ASSERT_TRUE(test::pumpUntil([&] { return !categoryNow().has_value(); }));
  ASSERT_TRUE(test::pumpUntil([&] { return backs == 1; }));
  EXPECT_FALSE(screen->showsCategory());
  // A later publish does not close it again.
  async::runUntil(notifier()->setGlobalRouting(true));
  // Lets a wrongly scheduled second back run before the count is read.
  test::pumpPending();
  EXPECT_EQ(backs, 1);
}

TEST_F(CategoryEditorTest, ALinkToAnUnknownIdShowsAnEmptyPageThatClosesItself) {
  seed({category(kCategoryId, "Video", "direct", {"mpv"}, {})});
  open("cat-nowhere");
  EXPECT_FALSE(screen->showsCategory());
  // The back is scheduled and not called while the screen is being built, so the test has to wait
  // for it.
  ASSERT_TRUE(test::pumpUntil([&] { return backs == 1; }));
  EXPECT_TRUE(screen->popScheduled());
}

// A page the navigator has taken off may outlive its removal while something still holds it:
// when its category goes then (an import replacing every category), its back would pop the
// page shown in its place.
TEST_F(CategoryEditorTest, AnEditorTakenOffItsWindowLeavesThePageShownWhenItsCategoryGoes) {
  seed({category(kCategoryId, "Video", "direct", {"mpv"}, {})});
  open();
  Gtk::Widget* held = screen;
  // The extra reference keeps the managed screen alive when its container lets go of it; without
  // it the removal would destroy the screen.
  held->reference();
  held->get_parent()->remove(*held);
  async::runUntil(notifier()->replaceRoutingProfile(RoutingProfile{}));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->popScheduled(); }));
  test::pumpPending();
  // The pop was scheduled but, with the screen no longer in a window, it must not reach the
  // navigator.
  EXPECT_EQ(backs, 0);
  // Cleared before the reference is given up, since that may destroy the screen.
  screen = nullptr;
  held->unreference();
}

TEST_F(CategoryEditorTest, GlobalModeAndPresetCategoriesSayWhatTheyAre) {
  nlohmann::json preset = category(kCategoryId, "Ads", "block", {}, {"ads.example"});
  preset["presetId"] = "ads";
  preset["presetVersion"] = 1;
  seed({preset}, std::nullopt, true);
  open();
  EXPECT_NE(screen->globalBanner(), nullptr);
  EXPECT_TRUE(screen->header()->showsFromASet());
  shot("editor-global-preset");
}

TEST_F(CategoryEditorTest, ThePasteDialogOffersTheClipboardAndAnswersTheWholeText) {
  display.emplace();
  seed({category(kCategoryId, "Video", "direct", {}, {})});
  open();
  const std::string copied = "  {\"categories\": []}\n";
  async::runUntil(writeClipboardText(*screen, copied));
  // With text on the clipboard the answer comes without any dialog being handled here, and the
  // surrounding spaces and the line break are kept.
  EXPECT_EQ(async::runUntil(pasteImportText(*screen)), copied);

  const auto dialog = [&] {
    PasteRulesDialog* found = nullptr;
    test::pumpUntil([&] {
      found = topModal() ? test::findDescendant<PasteRulesDialog>(*topModal()) : nullptr;
      return found != nullptr && found->get_mapped();
    });
    return found;
  };
  // Returns a future at once. The dialog is then driven by clicks while `answer` waits.
  auto answer = showPasteRulesDialog(*screen, copied);
  auto* shown = dialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), copied);
  EXPECT_FALSE(shown->showsHint());
  settleFrame();
  shot("paste-rules-dialog");
  ASSERT_TRUE(test::clickWidget(shown->importButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
  EXPECT_EQ(answer.value(), copied);

  // Blank counts as no answer; so does Cancel.
  answer = showPasteRulesDialog(*screen, "");
  shown = dialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->showsHint());
  ASSERT_TRUE(test::clickWidget(shown->field()));
  ASSERT_TRUE(test::pumpUntil([&] { return shown->field().has_focus(); }));
  ASSERT_TRUE(test::typeText(shown->field(), "   "));
  ASSERT_TRUE(test::pumpUntil([&] { return shown->text() == "   "; }));
  // The hint goes as soon as the field holds anything, spaces included, while the answer treats
  // the same spaces as blank.
  EXPECT_FALSE(shown->showsHint());
  ASSERT_TRUE(test::clickWidget(shown->importButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
  EXPECT_EQ(answer.value(), std::nullopt);

  answer = showPasteRulesDialog(*screen, copied);
  shown = dialog();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(test::clickWidget(shown->cancelButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
  // Cancel drops even a prefilled text, so the caller sees the same nullopt as for a blank one.
  EXPECT_EQ(answer.value(), std::nullopt);
}

}  // namespace
}  // namespace qv
