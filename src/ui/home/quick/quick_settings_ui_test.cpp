/*
 * Drives the home's quick widgets in a shown GTK window and checks what they display against what
 * reaches the providers and the settings store. Phases are set on the connection controller and
 * samples are fed by hand; both travel through the container's providers to the widgets. Clicks go
 * the other way, from a segment or a dialog button to the stored mode, the routing profile or the
 * recorded restarts. Work finishes on the main loop, so a test pumps it or waits for a condition
 * before it asserts. The last test also writes a picture of each look in two states.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/session_testing.h"
#include "core/config/plan/core_config_builder.h"
#include "core/runner/core_runner_providers.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/app_look.h"
#include "support/app_container.h"
#include "support/gtk_test.h"
#include "support/palette_labels.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/home/quick/quick_switches.h"
#include "ui/home/quick/quick_texts.h"
#include "ui/home/quick/routing_rules_row.h"
#include "ui/home/quick/traffic_card.h"
#include "ui/settings/protection/transport_switching.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/frames.h"
#include "ui/kit/overlay_host.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A widget's opacity is kept in 1/255 steps.
bool near(double opacity, double target) { return std::abs(opacity - target) < 0.01; }

// The most recently opened dialog, or null when none is open; a dialog that is still closing may
// be returned too, which is why callers look at its state.
ModalRoute* topRoute() { return ModalRoute::openRoutes().empty() ? nullptr : ModalRoute::openRoutes().back(); }

// Leaves the exit unset, so a vpn category built here would count only with a direct default.
RoutingCategory category(std::string id, RuleAction action, std::vector<std::string> apps,
                         std::vector<std::string> domains) {
  return RoutingCategory{std::move(id), "", action, OrderedSet<std::string>(apps.begin(), apps.end()),
                         std::move(domains), std::nullopt, std::nullopt, std::nullopt};
}

// The quick block as the home lays it out (traffic card, the two switches 8 px apart, the
// rules row) in a real window under the application's overlay, over a real container: the
// connection controller, the stored transport mode and routing profile in a settings file of
// a temporary folder. The samples follow the controller's phase as the samples provider does,
// from a stream the test feeds as the running core's reader would; the controller's restart is
// recorded.
class QuickSettingsTest : public testing::Test {
 protected:
  // Declared first because members are initialised in order and the store reference below binds to
  // it.
  test::AppContainer app{"qv-quick-"};
  const PrefsStorePtr& store = app.prefs();  // the running launch's (or the next one's) store
  async::StreamController<TrafficSample> samples = async::StreamController<TrafficSample>::broadcast();
  std::vector<ConnectSource> reconnects;
  // When set, the overridden restart still records its source and then returns a future failed
  // with this exception.
  std::optional<std::exception_ptr> reconnectFailure;
  std::vector<std::string> pushed;
  // Owns the widget tree. The raw pointers below are managed widgets inside it, set by open() and
  // dangling once the window is reset.
  std::unique_ptr<test::TestWindow> window;
  OverlayHost* host = nullptr;
  Gtk::Box* page = nullptr;
  TrafficCard* card = nullptr;
  TransportModeSwitch* transport = nullptr;
  RoutingModeSwitch* routing = nullptr;
  RoutingRulesRow* rules = nullptr;

  void SetUp() override {
    // Log lines left by an earlier test would otherwise be counted by the test that expects
    // exactly one warning.
    resetAppLogForTests();
    test::useAppFonts();
  }
  void TearDown() override {
    // The widgets were built over the container and follow its providers, so they go before it is
    // stopped.
    window.reset();
    app.stop();
    resetUiIsEnglishForTests();
  }

  // Starts the container, then builds and shows the page. It can be called again within a test
  // once the window has been reset and the container stopped, as the screenshots do for each look.
  void open(const AppPalette& palette = AppPalette::light(), std::shared_ptr<const AppL> language = appLEn()) {
    setUiIsEnglish(appLanguageOf(*language) == AppLanguage::en);
    app.start({
        coreConfigBuilderProvider.overrideWith([d = app.folder()](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[d] { return d; }}, defaultCoreBuildHooks());
        }),
        isTvProvider.overrideWithValue(false),
        routingSettingsStoreProvider.overrideWithValue(app.prefs()),
        trafficSamplesProvider.overrideWith([this](state::Ref& ref) {
          // Selects just whether the phase is connected, so reconnecting and disconnected alike
          // give the single zero reading instead of the fed stream.
          const bool connected = ref.watch(connectionControllerProvider.select(
              [](const VpnStatus& s) { return s.status == ConnectionStatus::connected; }));
          return connected ? samples.stream() : singleZeroReading();
        }),
        reconnectToApplyPortProvider.overrideWithValue(ReconnectToApply([this](ConnectSource source) {
          // Recorded before the failure is considered, so a restart that fails still leaves its
          // source in the list.
          reconnects.push_back(source);
          if (reconnectFailure) return async::makeFailed<void>(*reconnectFailure);
          return async::makeReady();
        })),
    });
    window = std::make_unique<test::TestWindow>(480, 420);
    auto* scope = Gtk::manage(new ReduceMotionScope());
    host = Gtk::manage(new OverlayHost());
    page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    page->get_style_context()->add_class("qv-background");
    page->set_margin_start(16);
    page->set_margin_end(16);
    page->set_margin_top(16);
    page->set_margin_bottom(16);
    card = Gtk::manage(new TrafficCard(*app));
    transport = Gtk::manage(new TransportModeSwitch(*app));
    routing = Gtk::manage(new RoutingModeSwitch(*app));
    rules = Gtk::manage(new RoutingRulesRow(*app, [this](const std::string& route) { pushed.push_back(route); }));
    routing->set_margin_top(8);
    rules->set_margin_top(8);
    page->pack_start(*card, Gtk::PACK_SHRINK);
    page->pack_start(*transport, Gtk::PACK_SHRINK);
    page->pack_start(*routing, Gtk::PACK_SHRINK);
    page->pack_start(*rules, Gtk::PACK_SHRINK);
    host->setView(*page);
    scope->add(*host);
    setPaletteScope(*scope, palette);
    // The palette and the language are put on the scope before it enters the window, because the
    // widgets take their texts when they first sit in one.
    setAppLScope(*scope, std::move(language));
    applyPaletteCss(palette);
    window->setChild(GTK_WIDGET(scope->gobj()));
    ASSERT_TRUE(window->showAndWait());
    // The routing profile has been read from the (empty) settings before anything is edited.
    async::runUntil(app->read(routingProfileProvider.notifier())->ready(), 10s);
  }

  ConnectionController& controller() { return *app->read(connectionControllerProvider.notifier()); }
  // Puts the controller into a phase directly, then pumps the loop so that the providers and
  // widgets have reacted when it returns.
  void enterPhase(ConnectionStatus phase) {
    test::SessionDriver::show(controller(), phase, "Oslo");
    test::pumpPending();
  }
  // A sample delivered to the card (the stream hands it over on the loop).
  void feed(TrafficSample sample) {
    samples.add(sample);
    test::pumpPending();
  }
  // Same order as TrafficReadings (download, upload, session), so the displayed text can be
  // compared with a whole set of readings.
  TrafficReadings tiles() const {
    return {card->downloadTile().value(), card->uploadTile().value(), card->sessionTile().value()};
  }
  // Reads the settings store rather than the provider, so it proves that the mode was written.
  // Nothing stored gives nullopt, which is distinct from a stored "tun".
  std::optional<VpnTransportMode> storedMode() const {
    const auto word = store->getString(settings::transportMode.key);
    if (!word) return std::nullopt;
    return transportModeFromWord(word);
  }
  // The provider's current state, which says nothing about whether the profile has reached the
  // store; the routing test checks that separately.
  bool globalRouting() const { return app->read(routingProfileProvider).global; }
  // Returns false if the click could not be made or no confirmation came to rest. A route without
  // a mapped accept button does not satisfy the wait.
  bool clickAndWaitForDialog(Gtk::Widget& target) {
    if (!test::clickWidget(target)) return false;
    // Open and at rest, so that its buttons are where a click lands.
    return test::pumpUntil([] {
      ModalRoute* route = topRoute();
      if (!route || route->closing() || route->animation().isAnimating() || route->animation().value() != 1.0) return false;
      Gtk::Button* accept = test::findNamedButton(*route, "qv-confirm-accept");
      return accept && accept->get_mapped();
    });
  }
};

TEST_F(QuickSettingsTest, TrafficCardKeepsReadingsThroughReconnectingAndStartsFromZeroOnANewSession) {
  open();
  EXPECT_FALSE(card->get_visible()) << "no session: no card";

  enterPhase(ConnectionStatus::connected);
  ASSERT_TRUE(test::pumpUntil([&] { return card->get_mapped(); }));
  EXPECT_EQ(tiles(), (TrafficReadings{"0 B/s", "0 B/s", "0 B"})) << "before the first sample";
  // Captions are upper-cased by the kit.
  EXPECT_EQ(card->downloadTile().label(), "DOWNLOAD");
  EXPECT_EQ(card->uploadTile().label(), "UPLOAD");
  EXPECT_EQ(card->sessionTile().label(), "SESSION");
  // The allocation is read after a frame, when the layout has run; the same wait precedes the
  // second measurement.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(card->gobj())));
  const int height = card->get_allocated_height();
  EXPECT_GT(height, 30);

  // The rate 1536 * 1024 reads as 1.5 MB/s, and the session tile sums both directions: 1 MB + 9 MB
  // = 10.0 MB.
  feed({.upRate = 2048, .downRate = 1536 * 1024, .upTotal = 1024 * 1024, .downTotal = 9 * 1024 * 1024});
  EXPECT_EQ(tiles(), (TrafficReadings{"1.5 MB/s", "2.0 KB/s", "10.0 MB"}));
  EXPECT_FALSE(card->showsUnavailableLine());
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(card->gobj())));
  EXPECT_EQ(card->get_allocated_height(), height) << "the card keeps its height whatever the figures";

  // Reconnecting: the samples provider drops to its zero reading, which the card does not follow.
  enterPhase(ConnectionStatus::reconnecting);
  // If the card followed this sample it would show 1 B/s, so the unchanged tiles below prove that
  // it does not.
  feed({.downRate = 1, .downTotal = 1});
  EXPECT_TRUE(card->get_visible());
  EXPECT_EQ(tiles(), (TrafficReadings{"1.5 MB/s", "2.0 KB/s", "10.0 MB"}));

  // Back on the same session: the readings stay until its next sample arrives.
  enterPhase(ConnectionStatus::connected);
  EXPECT_EQ(tiles(), (TrafficReadings{"1.5 MB/s", "2.0 KB/s", "10.0 MB"}));
  // The session total follows the sample's own counters, 1 MB + 10 MB = 11.0 MB, and is not added
  // to the 10.0 MB shown before.
  feed({.upRate = 0, .downRate = 512, .upTotal = 1024 * 1024, .downTotal = 10 * 1024 * 1024});
  EXPECT_EQ(tiles(), (TrafficReadings{"512 B/s", "0 B/s", "11.0 MB"}));

  // The session ends: the card goes, and the next one starts from zero.
  enterPhase(ConnectionStatus::disconnected);
  EXPECT_FALSE(card->get_visible());
  enterPhase(ConnectionStatus::connected);
  ASSERT_TRUE(test::pumpUntil([&] { return card->get_mapped(); }));
  EXPECT_EQ(tiles(), (TrafficReadings{"0 B/s", "0 B/s", "0 B"}));
}

TEST_F(QuickSettingsTest, AnUnreadableSampleShowsDashesAndTheUnavailableLineUntilReadingsReturn) {
  open();
  enterPhase(ConnectionStatus::connected);
  // Real readings come first, so the dashes have something to replace; afterwards 300 + 400 gives
  // the 700 B of the session tile.
  feed({.upRate = 100, .downRate = 200, .upTotal = 300, .downTotal = 400});
  feed({.valid = false});
  EXPECT_EQ(tiles(), (TrafficReadings{"—", "—", "—"}));
  ASSERT_TRUE(test::pumpUntil([&] { return card->showsUnavailableLine() && card->get_mapped(); }));
  feed({.upRate = 100, .downRate = 200, .upTotal = 300, .downTotal = 400});
  EXPECT_EQ(tiles(), (TrafficReadings{"200 B/s", "100 B/s", "700 B"}));
  EXPECT_FALSE(card->showsUnavailableLine());
}

TEST_F(QuickSettingsTest, TransportSwitchAsksBeforeTheProxyAndRestartsTheSessionThroughTheController) {
  // The tests here that click take a private display before open() creates the window.
  test::PrivateDisplay display;
  open();
  SegmentedChoice& choice = transport->choice();
  EXPECT_EQ(choice.selected(), 0) << "no stored mode reads as TUN";
  EXPECT_EQ(choice.segment(0).labelText(), "TUN");
  EXPECT_EQ(choice.segment(1).labelText(), "System proxy");

  // A click on the option shown calls nothing.
  ASSERT_TRUE(test::clickWidget(choice.segment(0)));
  // Nothing is expected to happen, so there is no condition to wait for; the click must be fully
  // delivered before its lack of effect means anything.
  test::settleDisplay();
  test::pumpPending();
  EXPECT_EQ(topRoute(), nullptr);
  EXPECT_FALSE(transport->lastSwitch());
  EXPECT_EQ(choice.segment(0).pressCount(), 0);

  // The system proxy asks first; a cancel leaves the mode, the store and the session alone.
  ASSERT_TRUE(clickAndWaitForDialog(choice.segment(1)));
  ASSERT_NE(test::findNamedButton(*topRoute(), "qv-confirm-accept"), nullptr);
  ASSERT_TRUE(test::clickWidget(*test::findNamedButton(*topRoute(), "qv-confirm-cancel")));
  // lastSwitch() holds the future of the latest attempt. It stays pending while the dialog is
  // open, then gives false for a cancel and true for a completed switch.
  ASSERT_TRUE(test::pumpUntil([&] { return transport->lastSwitch()->isReady(); }));
  EXPECT_FALSE(transport->lastSwitch()->value());
  EXPECT_EQ(choice.selected(), 0);
  EXPECT_EQ(storedMode(), std::nullopt);
  EXPECT_TRUE(reconnects.empty());

  // Confirmed: stored, shown and the live session restarted for the transport switch.
  ASSERT_TRUE(test::pumpUntil([] { return topRoute() == nullptr; }));
  ASSERT_TRUE(clickAndWaitForDialog(choice.segment(1)));
  ASSERT_TRUE(test::clickWidget(*test::findNamedButton(*topRoute(), "qv-confirm-accept")));
  ASSERT_TRUE(test::pumpUntil([&] { return transport->lastSwitch()->isReady(); }));
  EXPECT_TRUE(transport->lastSwitch()->value());
  EXPECT_EQ(storedMode(), VpnTransportMode::proxy);
  EXPECT_EQ(choice.selected(), 1);
  // A single entry also shows that the cancelled attempt restarted nothing.
  EXPECT_EQ(reconnects, std::vector<ConnectSource>{ConnectSource::transportSwitch});

  // Back to TUN asks nothing.
  ASSERT_TRUE(test::pumpUntil([] { return topRoute() == nullptr; }));
  ASSERT_TRUE(test::clickWidget(choice.segment(0)));
  // Waits for the store and the second restart together, since either may come first.
  ASSERT_TRUE(test::pumpUntil([&] { return storedMode() == VpnTransportMode::tun && reconnects.size() == 2; }));
  EXPECT_EQ(topRoute(), nullptr);
  EXPECT_EQ(choice.selected(), 0);
  EXPECT_EQ(reconnects.back(), ConnectSource::transportSwitch);
}

TEST_F(QuickSettingsTest, AFailedRestartLeavesTheNewModeShownAndIsLogged) {
  test::PrivateDisplay display;
  reconnectFailure = std::make_exception_ptr(std::runtime_error("CoreStartFailed: the core exited"));
  // Written before open(), so the widget starts on the proxy. The switch under test then goes to
  // TUN, which asks no confirmation and leads straight to the failing restart.
  async::runUntil(store->setString(settings::transportMode.key, "proxy"), 10s);
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return transport->choice().selected() == 1; })) << "the stored mode";
  ASSERT_TRUE(test::clickWidget(transport->choice().segment(0)));
  // lastSwitch() is empty until the click has been handled, so it is tested before it is
  // dereferenced.
  ASSERT_TRUE(test::pumpUntil([&] { return transport->lastSwitch() && transport->lastSwitch()->isReady(); }));
  EXPECT_EQ(transport->choice().selected(), 0);
  EXPECT_EQ(storedMode(), VpnTransportMode::tun);
  test::pumpPending();
  std::vector<std::string> switchWarnings;
  // Only warnings about the switch are kept, so an unrelated one cannot upset the count; exactly
  // one means the failure is not logged twice.
  for (const auto& line : test::appLogMessagesAt("warning")) {
    if (line.find("transport mode switch") != std::string::npos) switchWarnings.push_back(line);
  }
  ASSERT_EQ(switchWarnings.size(), 1u);
  // The line must name the target mode and carry the exception's own text.
  EXPECT_NE(switchWarnings[0].find("transport mode switch to tun failed: CoreStartFailed: the core exited"),
            std::string::npos)
      << switchWarnings[0];
}

TEST_F(QuickSettingsTest, RoutingSwitchSetsGlobalRoutingAndTheRulesRowFadesButStaysTappable) {
  test::PrivateDisplay display;
  open();
  SegmentedChoice& choice = routing->choice();
  EXPECT_EQ(choice.selected(), 0);
  EXPECT_EQ(choice.segment(0).labelText(), "By rules");
  EXPECT_EQ(choice.segment(1).labelText(), "All via VPN");
  EXPECT_TRUE(near(rules->drawnOpacity(), 1.0));

  ASSERT_TRUE(test::clickWidget(choice.segment(1)));
  // The profile and the segment change first; the row's opacity is awaited separately because it
  // may take several frames to reach its target.
  ASSERT_TRUE(test::pumpUntil([&] { return globalRouting() && choice.selected() == 1; }));
  ASSERT_TRUE(test::pumpUntil([&] { return near(rules->drawnOpacity(), kRoutingRulesFadedOpacity); }));
  // The provider can already show the new value while the write is still under way, so the store
  // is read only after the change has finished.
  async::runUntil(*routing->lastChange(), 10s);
  EXPECT_NE(store->getString(settings::routingProfile.key).value_or("").find("\"global\":true"), std::string::npos)
      << store->getString(settings::routingProfile.key).value_or("(none)");

  // The selected option calls nothing.
  const int pressesBefore = choice.segment(1).pressCount();
  ASSERT_TRUE(test::clickWidget(choice.segment(1)));
  test::settleDisplay();
  test::pumpPending();
  EXPECT_EQ(choice.segment(1).pressCount(), pressesBefore);
  EXPECT_TRUE(globalRouting());

  // Faded, the rules row still opens the rules.
  ASSERT_TRUE(test::clickWidget(*rules));
  // The row hands its route to the callback given in open(), which records it here instead of
  // navigating.
  ASSERT_TRUE(test::pumpUntil([&] { return !pushed.empty(); }));
  EXPECT_EQ(pushed, std::vector<std::string>{"/settings/routing"});

  ASSERT_TRUE(test::clickWidget(choice.segment(0)));
  ASSERT_TRUE(test::pumpUntil([&] { return !globalRouting() && near(rules->drawnOpacity(), 1.0); }));
}

// Each commit goes through the profile notifier, and the row must follow by itself after the loop
// is pumped.
TEST_F(QuickSettingsTest, RulesRowCountsTheEntriesInForceAndShowsNoBadgeForNone) {
  open();
  EXPECT_FALSE(rules->showsCount()) << "no rules";
  auto notifier = app->read(routingProfileProvider.notifier());
  notifier->commitRoutingProfile(
      RoutingProfile{.categories = {category("d", RuleAction::direct, {}, {"a.test", "a.test"})}});
  test::pumpPending();
  EXPECT_TRUE(rules->showsCount());
  EXPECT_EQ(rules->countText(), "1") << "a domain listed twice counts once";
  notifier->commitRoutingProfile(RoutingProfile{.categories = {category("d", RuleAction::direct, {"x", "y"}, {"a.test"}),
                                                                category("b", RuleAction::block, {"x"}, {"b.test"})}});
  test::pumpPending();
  // x, y, a.test and b.test make 4: the app x is in both categories but counts once.
  EXPECT_EQ(rules->countText(), "4");
  notifier->commitRoutingProfile(RoutingProfile{});
  test::pumpPending();
  EXPECT_FALSE(rules->showsCount());
}

// Every look gets a fresh window and container, and is pictured first with live figures, then with
// unreadable counters and global routing. The badge reads 3 here, one app and two domains, and the
// session tile 253.0 MB.
TEST_F(QuickSettingsTest, Screenshots) {
  const std::string shots = test::shotsDirectory("home_quick");
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(look.palette(), look.texts());
    app->read(routingProfileProvider.notifier())
        ->commitRoutingProfile(RoutingProfile{.categories = {category("d", RuleAction::direct, {"x"}, {"a.test", "b.test"})}});
    enterPhase(ConnectionStatus::connected);
    feed({.upRate = 48 * 1024, .downRate = 1536 * 1024, .upTotal = 3 * 1024 * 1024, .downTotal = 250 * 1024 * 1024});
    ASSERT_TRUE(test::pumpUntil([&] { return card->get_mapped() && rules->showsCount(); }));
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(page->gobj())));
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(page->gobj()), fmt::format("{}/quick_{}.png", shots, look.name)));

    // The unreadable counters, and everything through the VPN (the rules row faded).
    feed({.valid = false});
    // Not awaited here; the wait below covers its visible effects, the selected segment and the
    // faded row.
    app->read(routingProfileProvider.notifier())->setGlobalRouting(true).detach();
    if (look.russian) {
      // Stores the mode directly, which avoids the dialog and the restart. The provider has
      // already been read by the switch, so it must be invalidated to pick up the stored word.
      async::runUntil(store->setString(settings::transportMode.key, "proxy"), 10s);
      app->invalidate(transportModeProvider);
    }
    ASSERT_TRUE(test::pumpUntil([&] {
      return card->showsUnavailableLine() && near(rules->drawnOpacity(), kRoutingRulesFadedOpacity) &&
             routing->choice().selected() == 1;
    }));
    if (look.russian) {
      ASSERT_TRUE(test::pumpUntil([&] { return transport->choice().selected() == 1; }));
    }
    // The opacity and selection conditions can hold before they are drawn, so a frame is awaited
    // to get them into the picture.
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(page->gobj())));
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(page->gobj()), fmt::format("{}/quick_{}_unreadable.png", shots, look.name)));
    // A live change to the other palette: the segments' labels (the selected one's too), the
    // tiles' figures and the icons follow at once.
    const AppPalette& other = look.palette() == AppPalette::dark() ? AppPalette::light() : AppPalette::dark();
    // The palette is set on the page itself, and the loop is not pumped before the check, so
    // labels that recolour only later would be listed as off the palette.
    setPaletteScope(*page, other);
    EXPECT_EQ(test::labelsOffPalette(*page, other), std::vector<std::string>{});
    // Clears the way for the next open(). After the last look TearDown repeats both steps on an
    // already reset window and stopped container.
    window.reset();
    app.stop();
  }
}

}  // namespace
}  // namespace qv
