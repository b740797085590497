// The home's location bar and section in a real 480 x 900 window on a private X server, fed by
// the real list state over a loopback HTTPS subscription server, the real routing profile over
// a settings file, and the readings store the sweep publishes into; clicks through xdotool.
// Screenshots of 500 locations in both themes and languages for review.
#include "ui/home/locations/home_locations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>

#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "locations/feed/location_feed.h"
#include "locations/state/location_list_state.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "probes/readings/active_location_list.h"
#include "probes/readings/sweep_controller.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/haptics.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"
#include "support/app_look.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/palette_labels.h"
#include "support/loopback_server.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using List = state::AsyncValue<PulledLocations>;
using Kind = PingDisplay::Kind;
namespace fs = std::filesystem;

// Puts the location bar and section through their work from served subscription to drawn rows. The
// fixture's open() serves a body, builds a container whose providers are partly replaced by test
// ones, packs the widgets into a scroll view and waits until the list is on screen, so a test
// calls it before touching any widget. Tests then push readings, VPN status or a selection through
// the container, and look at the widgets, the recorded selections and the haptics. Work that needs
// the main loop is awaited by pumping it.
inline const auto testSubscriptions = state::stateProvider([](state::Ref&) { return std::vector<Subscription>(); });
// The overrides in open() watch these two providers, so setting their state later reaches the
// widgets through the real home providers. A default VpnStatus stands for idle in the tests below.
inline const auto testStatus = state::stateProvider([](state::Ref&) { return VpnStatus{}; });

// Works byte by byte on the UTF-8 text, so a space becomes %20 and the first half of the flag 🇳🇱
// becomes %F0%9F%87%B3. The bytes are taken as unsigned char because std::isalnum is undefined for
// negative values, which plain char can give for emoji bytes.
std::string percentEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string row(const std::string& name, const std::string& host = "nl.example.com", const std::string& query = "security=tls") {
  return "vless://11111111-1111-1111-1111-111111111111@" + host + ":443?" + query + "#" + percentEncode(name) + "\n";
}

struct SelectCall {
  std::string name;
  ConnectSource source;
};

class LocationWidgetsTest : public testing::Test {
 protected:
  void SetUp() override {
    keyring.unlock();
    test::useAppFonts();
    // The handler captures this fixture, so TearDown must put the previous one back before the
    // fixture goes, or a later haptic would call into a dead object.
    previousHaptics = setHapticHandler([this](HapticKind kind) { haptics.push_back(kind); });
    resetToastsForTests();
  }
  void TearDown() override {
    setHapticHandler(previousHaptics);
    // The widgets keep references to the container, so the window that holds them has to go first.
    window.reset();
    container.reset();
    // A persist still on its way would make the settings folder again once it is removed.
    async::runUntil(prefs->whenPersisted());
  }

  test::PrivateDisplay display;
  test::SessionKeyring& keyring = test::SessionKeyring::forProcess();
  test::LoopbackServer server{test::LoopbackServer::Options{.https = true}};
  // Declared before the store that writes into it: members are destroyed in reverse order, so the
  // store lets go before its folder does.
  files::TempDir configs{"qv-home-locations-"};
  std::shared_ptr<prefs::PrefsStore> prefs = prefs::PrefsStore::openNow(configs.path() / "prefs.json", "qv");
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<test::TestWindow> window;
  // These four pointers are null until open() and belong to their GTK parents, so they must not be
  // used once the window has been reset.
  Gtk::ScrolledWindow* scroller = nullptr;
  Gtk::Box* column = nullptr;
  SelectedLocationBar* bar = nullptr;
  LocationsSection* section = nullptr;
  std::vector<HapticKind> haptics;
  std::function<void(HapticKind)> previousHaptics;
  std::vector<SelectCall> selects;
  // Counts the requests the subscription server has answered, from whichever thread runs the
  // handler, hence the atomic.
  std::atomic<int> asked{0};
  Subscription sub;
  Glib::RefPtr<Gtk::CssProvider> css;

  // The bar, `gap` px of room for the connect card and the other sections, then the section,
  // in the home's scroll view under the root overlay; the subscription serves `body`.
  void open(const std::string& body, int gap = 0, const AppPalette& palette = AppPalette::light(),
            std::shared_ptr<const AppL> language = appLEn(), async::Duration delay = {}) {
    // The body and the delay are captured by copy because the handler goes on answering after
    // open() has returned.
    server.on("GET", "/sub/a/json", [this, body, delay](const test::CapturedRequest&) {
      ++asked;
      Reply r = Reply::text(200, body);
      // The first request is the one open() waits for, so it is answered at once; the delay holds
      // back only the second and later ones, such as a refresh.
      if (asked > 1) r.delay = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
      return r;
    });
    // The id is what rememberedLocationFor(1) asks for later, and the key is the address the
    // handler above answers at, without its "/json".
    sub = Subscription{.id = 1, .expiryTime = 1, .key = server.url("/sub/a"), .isActive = true};
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        locationFeedProvider.overrideWithValue(test::makeTestFeed(server.caFile(), configs.path())),
        subscriptionsOrEmptyProvider.overrideWith([](state::Ref& ref) { return ref.watch(testSubscriptions); }),
        routingSettingsStoreProvider.overrideWithValue(prefs),
        homeVpnStatusProvider.overrideWith([](state::Ref& ref) { return ref.watch(testStatus); }),
        homeSelectLocationProvider.overrideWith([this](state::Ref& ref) -> SelectLocation {
          // Notes the call and then really stores the selection, so a test can check both who
          // asked for it and what it did to the routing profile and the widgets.
          return [this, &c = ref.container()](std::string name, ConnectSource source) {
            selects.push_back({name, source});
            return rememberSelectedLocation(c, std::move(name));
          };
        }),
    });
    // The subscriptions start empty; this one is set before the widgets are built, so the section
    // has a list to load from its first reading of the providers.
    container->read(testSubscriptions.notifier())->setState({sub});
    window = std::make_unique<test::TestWindow>(480, 900);
    auto* overlay = Gtk::manage(new OverlayHost());
    scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(8);
    column->set_margin_bottom(110);
    column->get_style_context()->add_class("qv-background");
    bar = Gtk::manage(new SelectedLocationBar(*container));
    column->pack_start(*bar, Gtk::PACK_SHRINK);
    auto* room = Gtk::manage(new Gtk::Box());
    // The width of -1 leaves the natural width, and 18 px stay between bar and section even
    // without a gap: a gap of 1400 gives 1418.
    room->set_size_request(-1, gap + 18);
    column->pack_start(*room, Gtk::PACK_SHRINK);
    section = Gtk::manage(new LocationsSection(*container));
    column->pack_start(*section, Gtk::PACK_SHRINK);
    scroller->add(*column);
    overlay->setView(*scroller);
    setPaletteScope(*overlay, palette);
    setAppLScope(*overlay, std::move(language));
    overlay->get_style_context()->add_class("qv-background");
    // The kit's provider sits on the first display's screen; this test has a display of its own.
    css = Gtk::CssProvider::create();
    css->load_from_data(paletteCss(palette));
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window->setChild(GTK_WIDGET(overlay->gobj()));
    // The ASSERT macros return from the function they stand in, which is why open() and shoot()
    // have to return void.
    ASSERT_TRUE(window->showAndWait());
    ASSERT_TRUE(test::pumpUntil([&] { return list().hasValue(); }, 20s));
    // The list state can have its value before the section has rebuilt and been mapped, so this
    // second wait is needed before a test looks at rows. A body that leads to the panel's notice
    // instead of rows ends the wait too.
    ASSERT_TRUE(test::pumpUntil([&] { return section->list().get_mapped() || section->panelNotice().get_mapped(); }));
  }

  List list() { return container->read(activeLocationListProvider); }
  SweepController& sweep() { return *container->read(locationReadingsProvider.notifier()); }
  // The new map takes the place of the previous one: a location left out of it counts as having no
  // reading, which is how a test lets a failed location recover.
  void publish(ReadingsMap readings) { sweep().publishReadings(std::make_shared<const ReadingsMap>(std::move(readings)), false); }
  std::optional<std::string> selected() { return container->read(routingProfileProvider).selectedServer; }
  void setStatus(VpnStatus status) { container->read(testStatus.notifier())->setState(std::move(status)); }

  // Names the rows made so far, which for a long list is only the beginning of its order.
  std::vector<std::string> rowNames() {
    std::vector<std::string> names;
    for (auto* r : section->list().rows()) names.push_back(r->entry().name);
    return names;
  }

  // A click once the widget is on screen and drawn.
  bool click(Gtk::Widget& widget) {
    // GTK gives a widget that has not been laid out yet a width of 1, so anything above that means
    // it has a real place to click.
    if (!test::pumpUntil([&] { return widget.get_mapped() && widget.get_allocated_width() > 1; })) return false;
    if (!test::waitForFrame(GTK_WIDGET(window->window()))) return false;
    return test::clickWidget(widget);
  }

  void shoot(const std::string& name) {
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
    const fs::path path = fs::path(test::shotsDirectory("home-locations")) / (name + ".png");
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), path.string()));
    // Only a floor that catches an empty or broken picture; whether the widgets look right is left
    // to whoever opens it.
    EXPECT_GT(fs::file_size(path), 4000u);
  }
};

const async::WallTime kNow() { return async::currentClock().now(); }

TEST_F(LocationWidgetsTest, RowsShowTheirReadingsAndDefiniteFailuresMoveLast) {
  open(row("Tallinn") + row("Riga") + row("Oslo") + row("Paris") + row("Rome") + row("Plain", "1.2.3.4", "security=none"));
  const auto at = kNow() - 5min;
  publish({
      {"Tallinn", transportFailure("h", 443, PingFailureKind::timeout, "timed out", at)},
      {"Riga", tunnelEvidenceReading("h", 443, at)},
      {"Oslo", transportSuccess("h", 443, 99, at)},
      {"Paris", transportSuccess("h", 443, 100, at)},
      {"Rome", configSuccess("h", 443, 250, at)},
  });
  // Latency plays no part in the order: Rome with 250 ms stays ahead of Plain, which has no
  // reading, and only Riga leaves its served place. The check comes straight after publish() with
  // no wait, so the list has to follow the readings at once.
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Tallinn", "Oslo", "Paris", "Rome", "Plain", "Riga"}))
      << "a time-out keeps its place, a dead tunnel goes last";
  auto& list = section->list();
  EXPECT_EQ(list.rowNamed("Tallinn")->pingCell().display().kind, Kind::notMeasured);
  EXPECT_EQ(list.rowNamed("Tallinn")->pingCell().tooltip(), "Couldn't measure the ping, but the location may still work fine.");
  EXPECT_EQ(list.rowNamed("Riga")->pingCell().display(), (PingDisplay{.kind = Kind::failed, .failedPastTunnel = true}));
  EXPECT_EQ(list.rowNamed("Riga")->pingCell().tooltip(),
            "Something went wrong with this location. Pick another one — this becomes available again in a few minutes.");
  const AppPalette& palette = AppPalette::light();
  // 99 and 100 ms lie on the two sides of the step from success to warning, so a shift of that
  // limit by a single millisecond shows here.
  const struct {
    const char* name;
    std::int64_t ms;
    Argb colour;
  } figures[] = {{"Oslo", 99, palette.success}, {"Paris", 100, palette.warning}, {"Rome", 250, palette.danger}};
  for (const auto& f : figures) {
    auto* latency = list.rowNamed(f.name)->pingCell().latency();
    ASSERT_NE(latency, nullptr) << f.name;
    EXPECT_EQ(latency->figure().latency(), f.ms);
    EXPECT_EQ(latencyColour(f.ms).resolve(latency->figure()), f.colour) << f.name;
    EXPECT_EQ(latency->tooltipNow(), fmt::format("Entry latency: {} ms · measured 5 min ago", f.ms));
  }
  auto* plain = list.rowNamed("Plain");
  EXPECT_FALSE(plain->usable());
  EXPECT_EQ(plain->lineText(), "No encryption — not supported");
  EXPECT_EQ(plain->get_tooltip_text(), unusableLocationText(*appLEn(), plain->entry()));
  // GTK 3 stores a widget's opacity in 8 bits, so 0.45 comes back slightly off and needs the
  // tolerance.
  EXPECT_NEAR(plain->get_opacity(), 0.45, 0.01);
  EXPECT_EQ(list.rowNamed("Oslo")->lineText(), "VLESS / TCP / TLS");

  // A measuring sweep shows its spinner; the order changes only with the failed set.
  container->read(measuringLocationsProvider.notifier())->setState({"Oslo"});
  EXPECT_EQ(list.rowNamed("Oslo")->pingCell().display().kind, Kind::measuring);
  EXPECT_EQ(list.rowNamed("Oslo")->pingCell().tooltip(), "Measuring ping…");
  EXPECT_FALSE(section->measureButton().get_sensitive()) << "no second sweep while one runs";
  // Kept as a pointer, since names alone could not tell a row that stayed from one rebuilt with
  // the same text.
  auto* firstRow = list.rows().front();
  publish({{"Tallinn", transportSuccess("h", 443, 40, at)}, {"Riga", tunnelEvidenceReading("h", 443, at)}});
  EXPECT_EQ(list.rows().front(), firstRow) << "same failed set: the rows stay";
  // Without Riga's reading the failed set becomes empty, so the served order returns and Plain,
  // the last line of the body, is last again.
  publish({{"Tallinn", transportSuccess("h", 443, 40, at)}});
  EXPECT_EQ(rowNames().back(), "Plain") << "Riga recovered and took its place back";
  shoot("rows-readings");
}

TEST_F(LocationWidgetsTest, ATapSelectsAUsableRowAndAnUnusableOneExplainsItself) {
  open(row("Tallinn") + row("Oslo") + row("Plain", "1.2.3.4", "security=none"));
  auto& list = section->list();
  ASSERT_TRUE(click(*list.rowNamed("Oslo")));
  // The selection runs asynchronously after the click, so the profile is polled instead of read
  // once.
  ASSERT_TRUE(test::pumpUntil([&] { return selected() == "Oslo"; }));
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0].source, ConnectSource::user);
  EXPECT_EQ(haptics, std::vector<HapticKind>{HapticKind::selection});
  ASSERT_TRUE(test::pumpUntil([&] { return list.rowNamed("Oslo")->selected(); }));
  EXPECT_FALSE(list.rowNamed("Tallinn")->selected());
  EXPECT_EQ(container->read(routingProfileProvider.notifier())->rememberedLocationFor(1), "Oslo");
  ASSERT_TRUE(test::pumpUntil([&] { return bar->pill() && bar->pill()->get_mapped(); }));
  EXPECT_EQ(bar->pill()->name(), "Oslo") << "idle: the selected location the list holds";

  // Cleared so that the check further down counts the haptics of the second tap alone.
  haptics.clear();
  ASSERT_TRUE(click(*list.rowNamed("Plain")));
  // Waits for the toast's state as well as its entry, because the lines after it read the message
  // and tone through that state.
  ASSERT_TRUE(test::pumpUntil([&] { return currentToastEntry() && currentToastEntry()->state; }));
  EXPECT_EQ(currentToastEntry()->state->message(),
            "\"Plain\" has no encryption (no TLS or Reality) — the VPN engine won't connect to it.");
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::neutral);
  EXPECT_EQ(haptics, std::vector<HapticKind>{HapticKind::mediumImpact});
  EXPECT_EQ(selects.size(), 1u) << "an unusable location is never selected";
  EXPECT_EQ(selected(), "Oslo");
  shoot("row-selected-toast");
}

TEST_F(LocationWidgetsTest, TheFastestCardPicksTheFastestAndWaitsOnTheRules) {
  open(row("🇳🇱 Amsterdam") + row("🇩🇪 Berlin") + row("🇷🇺 Moscow"));
  auto& card = section->fastestCard();
  // Connected with no readings yet: the line that asks to disconnect.
  setStatus(VpnStatus{.status = ConnectionStatus::connected, .location = "🇳🇱 Amsterdam"});
  EXPECT_EQ(card.choice().kind, FastestCardChoice::Kind::disconnectHint);
  ASSERT_TRUE(test::pumpUntil([&] { return card.get_mapped(); }));
  shoot("fastest-hint");
  setStatus(VpnStatus{});
  EXPECT_FALSE(card.get_visible()) << "idle without readings: nothing";

  const auto at = kNow();
  // Moscow is quickest at 3 ms but carries the Russian flag, which the card passes over; of the
  // other two, Berlin's 30 ms beats Amsterdam's 80.
  publish({{"🇳🇱 Amsterdam", transportSuccess("h", 443, 80, at)},
           {"🇩🇪 Berlin", transportSuccess("h", 443, 30, at)},
           {"🇷🇺 Moscow", transportSuccess("h", 443, 3, at)}});
  ASSERT_EQ(card.choice().kind, FastestCardChoice::Kind::card);
  EXPECT_EQ(card.subtitle(), "🇩🇪 Berlin · 30 ms");
  ASSERT_TRUE(test::pumpUntil([&] { return card.card().get_mapped(); }));
  ASSERT_TRUE(click(card.card()));
  ASSERT_TRUE(test::pumpUntil([&] { return selected() == "🇩🇪 Berlin"; }));
  EXPECT_EQ(haptics, std::vector<HapticKind>{HapticKind::selection});
  ASSERT_TRUE(test::pumpUntil([&] { return card.choice().selected; }));
  shoot("fastest-selected");

  // Already the selection: a tap does nothing.
  haptics.clear();
  ASSERT_TRUE(click(card.card()));
  // Something that must not happen cannot be waited for, so the pending events are run first and
  // the counts are compared after them.
  test::pumpPending();
  EXPECT_EQ(selects.size(), 1u);
  EXPECT_TRUE(haptics.empty());
}

TEST_F(LocationWidgetsTest, OneLocationOrOnlyRussianOnesShowNoFastestCard) {
  open(row("🇷🇺 Moscow") + row("🇷🇺 Kazan"));
  // Connected without readings is the state that brought up the disconnect hint in the previous
  // test, so the flags alone must account for its absence here.
  setStatus(VpnStatus{.status = ConnectionStatus::connected, .location = "🇷🇺 Moscow"});
  EXPECT_FALSE(section->fastestCard().get_visible()) << "only RU-flagged: not even the hint";
  publish({{"🇷🇺 Moscow", transportSuccess("h", 443, 3, kNow())}});
  EXPECT_FALSE(section->fastestCard().get_visible());
}

TEST_F(LocationWidgetsTest, ASingleLocationHasNoFastestCard) {
  open(row("Oslo"));
  // With a reading in place, the missing card can only come from there being a single location to
  // choose from.
  publish({{"Oslo", transportSuccess("h", 443, 20, kNow())}});
  EXPECT_FALSE(section->fastestCard().get_visible());
  EXPECT_EQ(section->list().rows().size(), 1u);
}

TEST_F(LocationWidgetsTest, RefreshSubscriptionClickedTwiceReachesTheServerOnce) {
  // The 600 ms hold the refresh open long enough for the second click to land while it is still
  // running.
  open(row("Oslo") + row("Paris"), 0, AppPalette::light(), appLEn(), 600ms);
  ASSERT_TRUE(test::pumpUntil([&] { return section->refreshButton().get_mapped(); }));
  // The load in open() has already been counted, so the test compares against this figure and not
  // against zero.
  const int before = asked;
  ASSERT_TRUE(click(section->refreshButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return section->refreshing(); }));
  EXPECT_FALSE(section->refreshButton().get_sensitive());
  // The result is left unchecked on purpose: the button is insensitive by now, and what matters is
  // the number of requests counted below.
  click(section->refreshButton());
  ASSERT_TRUE(section->lastRefresh().has_value());
  ASSERT_TRUE(test::pumpUntil([&] { return !section->refreshing(); }, 20s));
  EXPECT_EQ(asked - before, 1);
  EXPECT_TRUE(section->refreshButton().get_sensitive());
  EXPECT_EQ(section->freshness().text(), "Updated · just now");
}

TEST_F(LocationWidgetsTest, ThePillScrollsTheListToFivePercentOfTheView) {
  std::string rows;
  for (int i = 1; i <= 30; ++i) rows += row(fmt::format("City {}", i));
  // The gap puts the section's top below the 900 px window, and thirty rows leave enough beneath
  // it to bring that top up to 5 %. With a short list the scroll would meet the end of the content
  // first.
  open(rows, 1400);
  container->read(routingProfileProvider.notifier())->commitRoutingProfile(RoutingProfile{.selectedServer = "City 3"});
  ASSERT_TRUE(test::pumpUntil([&] { return bar->pill() && bar->pill()->get_mapped(); }));
  auto adjustment = scroller->get_vadjustment();
  adjustment->set_value(0);  // the view followed the focus down to the section's buttons
  // While the bar is still unfolding its height changes, and a click aimed at the pill could miss
  // it.
  ASSERT_TRUE(test::pumpUntil([&] { return bar->settled(); }));
  ASSERT_TRUE(click(*bar->pill()));
  // The section's top in the view, once the scroll has come to rest.
  auto topInView = [&] {
    int x = 0, y = 0;
    section->translate_coordinates(*scroller, 0, 0, x, y);
    return y;
  };
  // For a page of 900 px the goal is 45 px from the view's top; the tolerance covers rounding to
  // whole pixels.
  ASSERT_TRUE(test::pumpUntil([&] { return std::abs(topInView() - 0.05 * adjustment->get_page_size()) < 1.5; }, 5s))
      << topInView() << " vs " << 0.05 * adjustment->get_page_size();
  EXPECT_GT(adjustment->get_value(), 1000);
  shoot("pill-scrolled");
}

// Where a widget lies in the scroll view: its top and bottom from the view's top.
std::pair<int, int> placeInView(Gtk::Widget& widget, Gtk::ScrolledWindow& view) {
  int x = 0, y = 0;
  widget.translate_coordinates(view, 0, 0, x, y);
  return {y, y + widget.get_allocated_height()};
}

TEST_F(LocationWidgetsTest, ALongListMakesTheRowsInSightAndTheRestAsTheyAreScrolledTo) {
  std::string body;
  std::vector<std::string> names;
  for (int i = 1; i <= 500; ++i) {
    names.push_back(fmt::format("City {}", i));
    body += row(names.back());
  }
  open(body);
  // City 420 and City 480 lie far beyond the first view, so the selection and the reading arrive
  // before their rows exist and have to be kept by the list until it makes them.
  container->read(routingProfileProvider.notifier())->commitRoutingProfile(RoutingProfile{.selectedServer = "City 420"});
  publish({{"City 480", transportSuccess("h", 443, 77, kNow())}});
  auto& list = section->list();
  ASSERT_EQ(list.size(), 500u);
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  auto adjustment = scroller->get_vadjustment();
  const double page = adjustment->get_page_size();
  // The view is full of rows, and far from all 500 were made for it.
  ASSERT_TRUE(test::pumpUntil([&] { return placeInView(*list.rows().back(), *scroller).second >= page; }));
  EXPECT_LT(list.rows().size(), 100u);
  const int rowHeight = list.rows().front()->get_allocated_height();
  const double upperAtStart = adjustment->get_upper();
  // The 6 is the spacing of the list's column. Rows of 60 px, for instance, would need an upper of
  // at least 500 × 66 = 33000.
  EXPECT_GE(upperAtStart, 500.0 * (rowHeight + 6)) << "the scrollbar tells the whole list from the start";

  // Rows made after a change of palette take the palette in force.
  Gtk::Widget& top = *Glib::wrap(gtk_bin_get_child(GTK_BIN(window->window())));
  setPaletteScope(top, AppPalette::dark());

  // Scrolled to the end, as a dragged scrollbar does: the rows come in their order, the last one
  // in sight, the selection and the reading on the rows made late.
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        // Set again at each poll, because making rows can move the upper end, and a value set once
        // would then fall short of it.
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        return list.rows().size() == 500u;
      },
      20s));
  EXPECT_EQ(rowNames(), names);
  // The last rows' layout may still move the end once they are made: scrolled there again until
  // a drawn frame shows it.
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        if (!test::waitForFrame(GTK_WIDGET(window->window()))) return false;
        const auto [top, bottom] = placeInView(*list.rows().back(), *scroller);
        return top >= 0 && bottom <= adjustment->get_page_size();
      },
      20s));
  const auto [lastTop, lastBottom] = placeInView(*list.rows().back(), *scroller);
  EXPECT_GE(lastTop, 0);
  EXPECT_LE(lastBottom, adjustment->get_page_size());
  // Once the rows are made, their true height replaces the spacer's estimate; over 500 rows the
  // two may differ by no more than one row's height.
  EXPECT_NEAR(adjustment->get_upper(), upperAtStart, rowHeight) << "the room kept for the rows was theirs";
  for (auto* r : list.rows()) EXPECT_EQ(r->selected(), r->entry().name == "City 420") << r->entry().name;
  auto* latency = list.rowNamed("City 480")->pingCell().latency();
  ASSERT_NE(latency, nullptr);
  EXPECT_EQ(latency->figure().latency(), 77);
  EXPECT_EQ(test::labelsOffPalette(top, AppPalette::dark()), std::vector<std::string>{});
  shoot("locations-500-end");
}

TEST_F(LocationWidgetsTest, TheKeyboardWalksOnPastTheRowsFirstMade) {
  std::string body;
  for (int i = 1; i <= 80; ++i) body += row(fmt::format("City {}", i));
  open(body);
  auto& list = section->list();
  // The rows the view wants, a page beyond its bottom, and then no more.
  const double page = scroller->get_vadjustment()->get_page_size();
  ASSERT_TRUE(test::pumpUntil([&] { return placeInView(*list.rows().back(), *scroller).second >= 2 * page; }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  const std::size_t madeFirst = list.rows().size();
  // The walk needs at least ten rows beyond those made first, so if rows become much lower, the 80
  // locations must become more.
  ASSERT_LT(madeFirst + 10, 80u);
  list.rows().front()->grab_focus();
  // Tab by Tab, each row in turn takes the focus, well beyond the rows made for the first view.
  auto focusedName = [&]() -> std::string {
    // A focus that is absent or on some other widget fails the cast and yields an empty name,
    // which matches no city, so the wait simply goes on.
    auto* focused = dynamic_cast<LocationRow*>(Glib::wrap(gtk_window_get_focus(window->window())));
    return focused ? focused->entry().name : std::string();
  };
  // The focus starts on City 1, so i Tabs lead to City i + 1. With 30 rows made first, 40 Tabs end
  // on City 41, which is the starting point of the walk back.
  for (std::size_t i = 1; i <= madeFirst + 10; ++i) {
    ASSERT_TRUE(test::pressKeys(GTK_WIDGET(window->window()), "Tab"));
    const std::string expected = fmt::format("City {}", i + 1);
    ASSERT_TRUE(test::pumpUntil([&] { return focusedName() == expected; }))
        << focusedName() << " after " << i << " Tabs; made first " << madeFirst << ", now " << list.rows().size();
  }
  // And back again, by Shift+Tab and the arrow keys alike.
  const std::size_t last = madeFirst + 11;
  // Each step counts from where the one before it ended: from City 41 they lead to 40, 39, 40, 41
  // and 40.
  const struct {
    const char* key;
    std::size_t city;
  } back[] = {{"shift+Tab", last - 1}, {"Up", last - 2}, {"Down", last - 1}, {"Down", last}, {"shift+Tab", last - 1}};
  for (const auto& step : back) {
    ASSERT_TRUE(test::pressKeys(GTK_WIDGET(window->window()), step.key));
    const std::string expected = fmt::format("City {}", step.city);
    ASSERT_TRUE(test::pumpUntil([&] { return focusedName() == expected; })) << step.key << ": " << focusedName();
  }
}

// Runs the fixture's tests declared with TEST_P once for each look, which supplies the palette and
// the language passed to open().
class LocationWidgetsLook : public LocationWidgetsTest, public testing::WithParamInterface<test::Look> {};

TEST_P(LocationWidgetsLook, FiveHundredLocations) {
  const test::Look look = GetParam();
  const char* flags[] = {"🇳🇱", "🇩🇪", "🇫🇮", "🇺🇸", "🇯🇵", "🇬🇧", "🇫🇷", "🇸🇪"};
  std::string rows;
  for (int i = 0; i < 500; ++i) {
    if (i == 4) {
      rows += row(fmt::format("{} Plain {}", flags[i % 8], i), "1.2.3.4", "security=none");
    } else {
      rows += row(fmt::format("{} Location {}", flags[i % 8], i));
    }
  }
  open(rows, 0, look.palette(), look.texts());
  ReadingsMap readings;
  const auto at = kNow() - 2min;
  for (int i = 0; i < 500; ++i) {
    const auto name = fmt::format("{} Location {}", flags[i % 8], i);
    // Location 1 times out and Location 2 fails for certain, while the rest spread from 40 to 339
    // ms: 0 gives 40, 3 gives 151 and 10 gives 110. Row 4 is named Plain, so the reading for
    // Location 4 belongs to no row.
    if (i == 1) readings[name] = transportFailure("h", 443, PingFailureKind::timeout, "t", at);
    else if (i == 2) readings[name] = tunnelEvidenceReading("h", 443, at);
    else readings[name] = transportSuccess("h", 443, 40 + (i * 37) % 300, at);
  }
  publish(std::move(readings));
  container->read(measuringLocationsProvider.notifier())->setState({fmt::format("{} Location {}", flags[5], 5)});
  container->read(routingProfileProvider.notifier())->commitRoutingProfile(RoutingProfile{.selectedServer = "🇩🇪 Location 1"});
  setStatus(VpnStatus{.status = ConnectionStatus::connected, .location = "🇩🇪 Location 1"});
  // The backup location is what brings up the "via" line beneath the pill, awaited below.
  container->read(homeBackupLegLocationProvider.notifier())->setState("🇫🇮 Location 2");
  ASSERT_EQ(section->list().size(), 500u);
  ASSERT_TRUE(test::pumpUntil([&] { return bar->pill() && bar->pill()->get_mapped() && bar->showsVia(); }));
  EXPECT_EQ(bar->viaText(), look.russian ? "через 🇫🇮 Location 2 · временно" : "via 🇫🇮 Location 2 · temporary");
  EXPECT_TRUE(bar->pill()->highlighted());
  // The figures' unit is the language's.
  auto* latency = section->list().rowNamed("🇳🇱 Location 0")->pingCell().latency();
  ASSERT_NE(latency, nullptr);
  EXPECT_EQ(latency->figure().unit(), look.russian ? " мс" : " ms");
  shoot(fmt::format("locations-500-{}", look.name));
  // A live change to the other palette: the names, the pill and every figure follow at once.
  const AppPalette& other = look.palette() == AppPalette::dark() ? AppPalette::light() : AppPalette::dark();
  Gtk::Widget& top = *Glib::wrap(gtk_bin_get_child(GTK_BIN(window->window())));
  setPaletteScope(top, other);
  EXPECT_EQ(test::labelsOffPalette(top, other), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Themes, LocationWidgetsLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
