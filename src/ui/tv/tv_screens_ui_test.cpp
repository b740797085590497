// The television's screens in a TV-sized window on a private display, driven by keys only:
// the home over the real connect pipeline with the fake core as a child process and a loopback
// subscription server, the connect button's rule in every phase, the locations panel's
// messages, the settings list, the theme and language choices, and the per-app screen through
// the real routing store. Screenshots in both languages and palettes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <vector>

#include "auth/session/session_controller.h"
#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "connection/controller/fake_core_session_testing.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/pipeline/session_health_hooks.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/runner/core_runner_providers.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "platform/anim/animation_scale.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "probes/readings/location_reading.h"
#include "probes/readings/sweep_controller.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/locale_setting.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "shell/theme/theme_settings.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "support/memory_secure_storage.h"
#include "support/x_input.h"
#include "ui/home/locations/location_ports.h"
#include "ui/home/locations/location_rules.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/frames.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"
#include "ui/tv/tv_home_screen.h"
#include "ui/tv/tv_settings_screens.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using List = std::vector<Subscription>;

// Answers the session with a future that is ready at once, so a screen sees the chosen guest or
// signed-in state without any sign-in traffic.
class FixedSession : public SessionController {
 public:
  explicit FixedSession(AuthState first) : first_(std::move(first)) {}
  async::Future<AuthState> build() override { return async::makeReady(first_); }

 private:
  AuthState first_;
};

// Leaves each load of the list pending until the test completes it. Every call adds a completer to
// the test's vector, so the vector's size also counts the loads asked for. The vector is not owned
// here and has to outlive the notifier.
class HeldSubscriptions : public SubscriptionsNotifier {
 public:
  explicit HeldSubscriptions(std::vector<async::Completer<List>>* pending) : pending_(pending) {}
  async::Future<List> runLoad(std::uint64_t, std::optional<GuestLinkStore>, bool) override {
    pending_->emplace_back();
    return pending_->back().future();
  }

 private:
  std::vector<async::Completer<List>>* pending_;
};

// A status the test sets, in place of the controller's.
inline const auto scriptedStatusProvider = state::stateProvider([](state::Ref&) { return VpnStatus{}; });

GuestAuthState guest() { return GuestAuthState{}; }
SignedInAuthState signedIn() {
  SignedInAuthState in;
  in.user.username = "marta";
  in.user.email = "marta@example.com";
  return in;
}

// Runs one screen at a time over one provider container. The container is built once, by
// restoreChoice() or open(), whichever comes first, so session and extra must be set before that.
// A test that needs other overrides drops the window, then the container, and opens again. The
// usual order for the home is restoreChoice(), openHome(), then answer() with the list.
class TvScreens : public ::testing::Test, protected test::FakeCoreScreenSession {
 protected:
  TvScreens() : FakeCoreScreenSession("qv-tv-screens-") {}

  test::PrivateDisplay display{"1600x1000x24"};
  std::vector<async::Completer<List>> lists;
  std::unique_ptr<engine::MessengerPair> messengers;
  // Read when overrides() builds a container; an entry added later has no effect on a container
  // that already exists.
  std::vector<state::Override> extra;
  std::unique_ptr<test::TestWindow> window;
  std::vector<std::string> pushed;
  int pops = 0, closes = 0;
  // Copied when the session provider is first built, not when the overrides are listed.
  AuthState session = guest();

  void SetUp() override {
    anim::resetAnimationScaleForTests();
    ASSERT_TRUE(test::useAppFonts());
    beginSession(QV_FAKE_CORE);
    // The feed behind subscription(7): three locations, of which the tests expect the first two to
    // be connectable and the third to be shown but unusable.
    server.on("GET", "/sub/7",
              test::Reply::text(200, "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:443?security=tls#🇳🇱 Amsterdam\n"
                                     "vless://22222222-2222-2222-2222-222222222222@127.0.0.1:8443?security=tls#🇩🇪 Frankfurt\n"
                                     "vless://55555555-5555-5555-5555-555555555555@203.0.113.5:443?security=none#Broken\n"));
    // A feed that holds notices instead of places to connect to; the panel test expects it to give
    // no tiles, only a message.
    server.on("GET", "/sub/panel",
              test::Reply::text(200, "vless://33333333-3333-3333-3333-333333333333@0.0.0.0:443?security=tls#Renew your plan\n"
                                     "vless://44444444-4444-4444-4444-444444444444@0.0.0.0:1?security=tls#Write to support\n"));
    resetToastsForTests();
  }
  void TearDown() override {
    // The window goes first: its screens hold a plain reference to the provider container and must
    // not outlive it.
    window.reset();
    endSession();
    resetToastsForTests();
  }

  std::vector<state::Override> overrides() {
    auto all = sessionOverrides();
    all.insert(all.end(), {
        isTvProvider.overrideWithValue(true),
        packageInfoProvider.overrideWithValue(PackageInfo{"Quorvane", "com.quorvane.app", "1.4.2", "57", ""}),
        sessionProvider.overrideWith([this]() -> std::shared_ptr<SessionController> {
          // Runs when the provider is built, so it picks up the value session has at that moment.
          return std::make_shared<FixedSession>(session);
        }),
        subscriptionsProvider.overrideWith([this] { return std::make_shared<HeldSubscriptions>(&lists); }),
        sessionHealthHooksProvider.overrideWith([](state::Ref&) {
          // The probe that would follow a connect is replaced by one that does nothing, so no
          // reading or health change arrives that the test did not set itself.
          SessionHealthHooks none;
          none.startPostConnectProbe = [](PostConnectProbeRequest) {};
          return none;
        }),
        connectPipelineOverride(),
    });
    for (auto& o : extra) all.push_back(o);
    return all;
  }

  // Records navigation instead of performing it: paths are collected in order, and pops and close
  // requests are counted, so a test can also check that neither happened.
  TvNavigation navigation() {
    return {.push = [this](const std::string& p) { pushed.push_back(p); },
            .pop = [this] { ++pops; },
            .closeApp = [this] { ++closes; }};
  }

  // Shows a screen in a new 1280 by 720 window and waits until it is up. The returned pointer
  // belongs to the window's widget tree, so it dies with window.reset() or the next open(). The
  // container is kept between calls, which lets a test open several pages over the same settings.
  template <class Screen>
  Screen* open(std::function<Screen*()> make, const AppPalette& palette = AppPalette::light(), bool ru = false) {
    if (!container) container = std::make_unique<state::ProviderContainer>(overrides());
    window = std::make_unique<test::TestWindow>(1280, 720);
    auto* overlay = Gtk::manage(new OverlayHost());
    // Palette and language are attached to the overlay before the screen is made and placed under
    // it, so the screen finds both from its first build.
    setPaletteScope(*overlay, palette);
    setAppLScope(*overlay, ru ? appLRu() : appLEn());
    auto* screen = make();
    overlay->setView(*screen);
    window->setChild(GTK_WIDGET(overlay->gobj()));
    applyPaletteCss(palette);
    overlay->show_all();
    EXPECT_TRUE(window->showAndWait());
    return screen;
  }
  TvHomeScreen* openHome(const AppPalette& palette = AppPalette::light(), bool ru = false, ConnectCardCalls calls = {}) {
    return open<TvHomeScreen>([&] { return Gtk::manage(new TvHomeScreen(*container, navigation(), calls)); }, palette, ru);
  }
  // Completes the latest load the screen asked for. It has to wait first, because the request is
  // made while the screen starts up and there is no completer until then.
  void answer(List list) {
    ASSERT_TRUE(test::pumpUntil([&] { return !lists.empty(); }));
    lists.back().complete(std::move(list));
    test::pumpPending();
  }
  // The subscription is chosen from the stored choice; nothing stored: the first active one.
  void restoreChoice() {
    if (!container) container = std::make_unique<state::ProviderContainer>(overrides());
    // Waits for the stored choice to be read, so that the list which arrives later is matched
    // against a known choice.
    async::runUntil(container->read(activeSubscriptionChoiceProvider.notifier())->activeSubscriptionLoaded(), 10s);
    test::pumpPending();
  }
  GtkWidget* focus() { return gtk_window_get_focus(window->window()); }
  bool focused(Gtk::Widget& w) { return focus() == GTK_WIDGET(w.gobj()); }
  // Presses keys at the window, as a remote would.
  void keys(const std::string& sequence) { ASSERT_TRUE(test::pressKeys(GTK_WIDGET(window->window()), sequence)); }
  // Drawn at the end of a frame the window painted: its layout is done there and nothing has
  // queued another since (drawing a widget that waits for its allocation draws nothing).
  void shot(const std::string& name) {
    test::settleDisplay();
    const fs::path path = fs::path(test::shotsDirectory("tv")) / (name + ".png");
    GtkWidget* top = GTK_WIDGET(window->window());
    GdkFrameClock* clock = gtk_widget_get_frame_clock(top);
    ASSERT_NE(clock, nullptr);
    // Shared with the paint handler through a raw pointer and living on this stack frame, so the
    // handler must be gone before the function returns. An empty written means no frame has been
    // painted yet, while false means the picture could not be saved.
    struct Shot {
      GtkWidget* top;
      std::string path;
      std::optional<bool> written;
    } pending{top, path.string(), std::nullopt};
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // Frames may follow one another while the loop runs, so the handler writes only for the first.
    const gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                         auto* shot = static_cast<Shot*>(data);
                                         if (!shot->written) shot->written = test::writeWidgetPng(shot->top, shot->path);
                                       }),
                                       &pending);
    // An idle window paints no frames, so one is requested; without it the wait could run out.
    gtk_widget_queue_draw(top);
    const bool painted = test::pumpUntil([&] { return pending.written.has_value(); });
    // Disconnected before the assertions, since a failing ASSERT returns at once and would leave
    // the handler with a pointer to a dead local.
    g_signal_handler_disconnect(clock, id);
    ASSERT_TRUE(painted);
    ASSERT_TRUE(*pending.written);
    // A floor on the file size catches a picture with next to nothing drawn in it.
    EXPECT_GT(fs::file_size(path), 4000u);
  }
  // The controller's own state, not what the screen shows; tests wait for this first and then for
  // the label to follow.
  ConnectionStatus phase() { return container->read(connectionControllerProvider).status; }
};

// Goes through one whole session with keys: connect, pick another location, try an unusable one,
// disconnect, and press Back. Tiles are fetched through home->tiles() at each step and not kept,
// because the panel builds them again when the selection changes and old pointers would dangle.
TEST_F(TvScreens, TheRemoteConnectsThroughTheFakeCorePicksALocationAndDisconnects) {
  restoreChoice();
  auto* home = openHome();
  answer({subscription(7)});
  ASSERT_TRUE(test::pumpUntil([&] { return home->tiles().size() == 3; }, 30s))
      << home->tiles().size() << " " << home->locationsMessage().value_or("-");
  EXPECT_TRUE(home->tiles()[0]->connectable());
  EXPECT_FALSE(home->tiles()[2]->connectable());  // unusable: drawn dimmed, toasts its reason
  EXPECT_TRUE(home->measureButton()->get_visible());
  // The connect button takes the focus without any key, which is why the first Return below
  // already connects.
  ASSERT_TRUE(test::pumpUntil([&] { return focused(home->connectButton()); }));
  EXPECT_EQ(home->connectButton().label(), "Connect");
  ASSERT_NE(home->accountChip(), nullptr);  // guest
  // The first connectable location becomes the selected one.
  ASSERT_TRUE(test::pumpUntil([&] { return home->tiles().size() == 3 && home->tiles()[0]->selected(); }));
  shot("tv-home-light-en");

  keys("Return");
  // The long limit covers starting the core as a child process. The button is checked in a
  // separate wait, as the screen follows the controller a little later.
  ASSERT_TRUE(test::pumpUntil([&] { return phase() == ConnectionStatus::connected; }, 60s))
      << container->read(connectionControllerProvider).toString();
  ASSERT_TRUE(test::pumpUntil([&] { return home->connectButton().label() == "Disconnect"; }));
  EXPECT_EQ(home->phaseText(), "Connected");
  EXPECT_FALSE(home->showsHint());

  // To the locations panel and down to Frankfurt: the pick goes to the connection.
  keys("Right");
  // Right moves by position on screen, so it may land on the first tile or on the measure button
  // above the tiles. Both are accepted, and a Down from the button brings the two cases together
  // at the first tile.
  ASSERT_TRUE(test::pumpUntil([&] { return home->tiles()[0]->has_focus() || home->measureButton()->has_focus(); }));
  if (home->measureButton()->has_focus()) keys("Down");
  ASSERT_TRUE(test::pumpUntil([&] { return home->tiles()[0]->has_focus(); }));
  // Down goes from tile 0 to tile 1, Frankfurt, and Return picks it.
  keys("Down Return");
  ASSERT_TRUE(test::pumpUntil([&] {
    // The profile stores the location by its full name from the feed, flag included, so the
    // comparison has to carry the flag too.
    return container->read(routingProfileProvider).selectedServer == std::optional<std::string>("🇩🇪 Frankfurt");
  }, 30s));
  // The unusable one only explains itself.
  keys("Down Return");
  ASSERT_TRUE(test::pumpUntil([&] { return currentToastEntry() && currentToastEntry()->state != nullptr; }));
  // The press on the unusable tile raised a toast but left the earlier pick in place.
  EXPECT_EQ(container->read(routingProfileProvider).selectedServer, std::optional<std::string>("🇩🇪 Frankfurt"));

  // Back at the connect button, a press disconnects.
  home->connectButton().grab_focus();
  // The same button and the same key as for connecting; the action now follows from the connected
  // phase.
  keys("Return");
  ASSERT_TRUE(test::pumpUntil([&] { return phase() == ConnectionStatus::disconnected; }, 30s));
  ASSERT_TRUE(test::pumpUntil([&] { return home->connectButton().label() == "Connect"; }));

  // The home is never popped: Back asks to close the application.
  keys("Escape");
  ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }));
  EXPECT_EQ(pops, 0);
  window.reset();
}

// Sets each phase by hand and presses the button, with recorded calls in place of the real connect
// and disconnect. The second half uses the same scripted status to check when the health banner
// shows and what its Reconnect button runs.
TEST_F(TvScreens, TheConnectButtonIgnoresPressesWhileATransitionRuns) {
  // The home's status now follows a value the test writes, so phases that pass quickly in a real
  // connect can be held for as long as needed. It is added before restoreChoice(), which builds
  // the container.
  extra.push_back(homeVpnStatusProvider.overrideWith([](state::Ref& ref) { return ref.watch(scriptedStatusProvider); }));
  std::vector<std::string> calls;
  // Both calls finish at once and change no status, so whatever phase the test has set stays set
  // after a press.
  ConnectCardCalls record{.connect = [&](const Subscription&) { calls.push_back("connect"); return async::makeReady(); },
                          .disconnect = [&] { calls.push_back("disconnect"); return async::makeReady(); }};
  restoreChoice();
  auto* home = openHome(AppPalette::dark(), false, record);
  answer({subscription(7)});
  ASSERT_TRUE(test::pumpUntil([&] { return focused(home->connectButton()); }));
  struct Case {
    ConnectionStatus phase;
    const char* label;
    const char* call;  // none: the press does nothing
    bool hint;
  };
  // The label alone does not tell what a press does. Stopping reads Connect and reconnecting reads
  // Disconnect, yet both ignore it, while an error acts like disconnected. The hint belongs to the
  // two phases on the way up, preparing and starting.
  const Case cases[] = {
      {ConnectionStatus::disconnected, "Connect", "connect", false},
      {ConnectionStatus::preparing, "Connect", nullptr, true},
      {ConnectionStatus::starting, "Connect", nullptr, true},
      {ConnectionStatus::connected, "Disconnect", "disconnect", false},
      {ConnectionStatus::reconnecting, "Disconnect", nullptr, false},
      {ConnectionStatus::stopping, "Connect", nullptr, false},
      {ConnectionStatus::error, "Connect", "connect", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.phase));
    calls.clear();
    container->read(scriptedStatusProvider.notifier())->setState(VpnStatus{.status = c.phase});
    test::pumpPending();
    EXPECT_EQ(home->connectButton().label(), c.label);
    EXPECT_EQ(home->showsHint(), c.hint);
    keys("Return");
    ASSERT_TRUE(test::pumpUntil([&] { return home->connectButton().pressCount() > 0; }));
    // A phase that ignores the press gives nothing to wait for, so pending work is drained before
    // the calls are compared with an empty list.
    test::settleDisplay();
    test::pumpPending();
    EXPECT_EQ(calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }

  // The health banner: only while connected with a dead or degraded exit.
  container->read(scriptedStatusProvider.notifier())->setState(VpnStatus{.status = ConnectionStatus::connected, .location = "🇳🇱 Amsterdam"});
  // Health is a provider of its own, apart from the status; the banner needs both this value and
  // the connected phase set just before.
  container->read(egressHealthProvider.notifier())->setState(EgressHealth::dead);
  test::pumpPending();
  EXPECT_EQ(home->bannerText(), std::optional<std::string>("Connected, but no internet"));
  // Set for the screenshot; no check below reads it.
  container->read(homeBackupLegLocationProvider.notifier())->setState(std::string("🇩🇪 Frankfurt"));
  test::pumpPending();
  shot("tv-home-dead-dark-en");
  // Reconnect disconnects and connects again with the current subscription.
  calls.clear();
  home->reconnectButton()->grab_focus();
  keys("Return");
  // The recorded calls leave the status at connected, so the connect that follows the disconnect
  // does not depend on seeing the phase change.
  ASSERT_TRUE(test::pumpUntil([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"disconnect", "connect"}));
  container->read(egressHealthProvider.notifier())->setState(EgressHealth::degraded);
  test::pumpPending();
  EXPECT_EQ(home->bannerText(), std::optional<std::string>("Some traffic bypasses the VPN"));
  // The health stays degraded here and only the phase moves, which shows that leaving the
  // connected phase is enough to take the banner away.
  container->read(scriptedStatusProvider.notifier())->setState(VpnStatus{.status = ConnectionStatus::reconnecting});
  test::pumpPending();
  EXPECT_EQ(home->bannerText(), std::nullopt);
  // The screen holds copies of the recorded calls, which refer to the local vector above. TearDown
  // runs after the locals are gone, so the window is dropped here.
  window.reset();
}

// Takes the panel through three states without tiles: a failed load with its retry, an account
// with no subscription, and a feed made of notices. The last needs another session, so the
// container is rebuilt halfway.
TEST_F(TvScreens, TheLocationsPanelExplainsWhatItCannotShow) {
  // The list failed at the service: the message and a retry that asks again.
  auto* home = openHome(AppPalette::light(), true);
  ASSERT_TRUE(test::pumpUntil([&] { return !lists.empty(); }));
  // The error goes in as an exception pointer, the way a real load would fail; the panel turns its
  // kind into the Russian text checked below.
  lists.back().completeError(std::make_exception_ptr(ApiNetworkException("offline", ApiErrorKind::noConnection)));
  test::pumpPending();
  ASSERT_TRUE(test::pumpUntil([&] { return home->locationsMessage().has_value(); }));
  EXPECT_EQ(*home->locationsMessage(), "Не удалось связаться с сервером. Проверьте подключение к интернету.");
  EXPECT_FALSE(home->measureButton()->get_visible());
  home->connectButton().grab_focus();
  keys("Right");
  // The retry button is recognised by its widget name, since the screen has no accessor for it.
  // The focus can be empty for a moment, hence the null checks.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto* w = focus() ? Glib::wrap(focus()) : nullptr;
    return w && w->get_name() == "TvRetry";
  }));
  keys("Return");
  // A second completer in the list proves that the press asked for the subscriptions again.
  ASSERT_TRUE(test::pumpUntil([&] { return lists.size() == 2; }));
  // Loaded, and the account has no subscription at all. (A list of inactive ones still has a
  // current subscription, the first, whose locations the panel shows.)
  for (auto& pending : lists)
    if (!pending.isCompleted()) pending.complete({});
  // The first request already ended in the error, so the loop above completed just the retry's,
  // with an empty list.
  test::pumpPending();
  ASSERT_TRUE(test::pumpUntil([&] { return home->locationsMessage() == std::optional<std::string>("Нет активной подписки"); }))
      << home->locationsMessage().value_or("-");
  // The order matters. The window's screens refer to the container, so they go first, and the
  // container's notifier points at lists, so the container goes before the list is cleared.
  // Clearing it makes the next answer() wait for a new request instead of finding an old
  // completer.
  window.reset();
  container.reset();
  lists.clear();

  // Only the panel's notices: their texts and no ping button.
  session = signedIn();
  restoreChoice();
  home = openHome(AppPalette::dark(), true);
  answer({subscription(5, "/sub/panel")});
  ASSERT_TRUE(test::pumpUntil([&] { return home->locationsMessage() == std::optional<std::string>("Локаций сейчас нет"); }, 30s))
      << home->locationsMessage().value_or("-");
  EXPECT_FALSE(home->measureButton()->get_visible());
  EXPECT_TRUE(home->tiles().empty());
  // The account chip is there for a signed-in user as well as for a guest.
  ASSERT_NE(home->accountChip(), nullptr);
  shot("tv-home-panel-dark-ru");
  window.reset();
}

// Publishes readings straight into their provider, so figures, colours and tooltips can be checked
// against fixed numbers with no measuring involved.
TEST_F(TvScreens, HomeTilesShowTheirPingsInRussianAndDark) {
  session = signedIn();
  restoreChoice();
  auto* home = openHome(AppPalette::dark(), true);
  answer({subscription(7)});
  ASSERT_TRUE(test::pumpUntil([&] { return home->tiles().size() == 3; }, 30s));
  EXPECT_EQ(home->connectButton().label(), "Подключиться");
  // The tiles are built again once the first connectable location is the selected one.
  ASSERT_TRUE(test::pumpUntil([&] { return home->tiles().size() == 3 && home->tiles()[0]->selected(); }));
  // Readings reach the connectable tiles' ping cells in their colour bands; the unusable
  // location has no cell.
  const auto at = async::currentClock().now() - 2min;
  // Readings are keyed by the location's full name from the feed. The unusable location gets one
  // too, so its missing cell below is due to the location and not to a lack of data.
  container->read(locationReadingsProvider.notifier())
      ->publishReadings(std::make_shared<const ReadingsMap>(ReadingsMap{
                            {"🇳🇱 Amsterdam", configSuccess("127.0.0.1", 443, 99, at)},
                            {"🇩🇪 Frankfurt", configSuccess("127.0.0.1", 8443, 250, at)},
                            {"Broken", configSuccess("203.0.113.5", 443, 120, at)},
                        }),
                        false);
  test::pumpPending();
  const AppPalette& palette = AppPalette::dark();
  // One figure from each end of the scale: 99 ms takes the success colour and 250 ms the danger
  // colour.
  const struct {
    std::size_t tile;
    std::int64_t ms;
    Argb colour;
  } figures[] = {{0, 99, palette.success}, {1, 250, palette.danger}};
  for (const auto& f : figures) {
    SCOPED_TRACE(f.ms);
    // The latency part is null until the cell shows a reading, so the wait covers that as well as
    // the cell being on screen; the lines below dereference it.
    ASSERT_TRUE(test::pumpUntil([&] {
      auto& cell = home->tiles()[f.tile]->ping();
      return cell.latency() != nullptr && cell.get_mapped();
    }));
    auto& ping = home->tiles()[f.tile]->ping();
    EXPECT_EQ(ping.latency()->figure().latency(), f.ms);
    // The colour is resolved against the figure's own widget, so it comes out in the dark palette
    // this window was opened with.
    EXPECT_EQ(latencyColour(f.ms).resolve(ping.latency()->figure()), f.colour);
    // The age comes from the reading's time, set two minutes before now, so the text says 2.
    EXPECT_EQ(ping.tooltip(), fmt::format("Задержка до входа: {} мс · замер 2 мин назад", f.ms));
  }
  EXPECT_FALSE(home->tiles()[2]->connectable());
  EXPECT_FALSE(home->tiles()[2]->ping().get_mapped());
  shot("tv-home-dark-ru");

  // A running sweep: the measured tile spins and the button is dimmed and deaf.
  container->read(measuringLocationsProvider.notifier())->setState({"🇩🇪 Frankfurt"});
  test::pumpPending();
  // Only Frankfurt is in the measuring set: its cell changes to the measuring state, while the
  // first tile keeps its 99.
  EXPECT_EQ(home->tiles()[1]->ping().display().kind, PingDisplay::Kind::measuring);
  EXPECT_EQ(home->tiles()[0]->ping().latency()->figure().latency(), 99);
  // GTK 3 keeps opacity in 255 steps, so 0.45 reads back as 115/255, about 0.451; an exact
  // comparison would fail.
  EXPECT_NEAR(home->measureButton()->get_opacity(), 0.45, 0.01);
  window.reset();
}

// Where each page puts its content in a 1280 px wide window: the overscan of 48 px once, the
// settings list at most 960 px and centred, the choice lists at most 720 px and centred, the
// per-app screen and the home over the whole width with their panels two parts to three and
// 40 px apart.
TEST_F(TvScreens, PagesLayTheirContentOutByTheirWidths) {
  // Gives a widget's left edge in window coordinates and its allocated width, the two numbers the
  // checks below compare.
  const auto box = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    EXPECT_TRUE(w.translate_coordinates(*Glib::wrap(GTK_WIDGET(window->window())), 0, 0, x, y));
    return std::pair<int, int>{x, w.get_allocated_width()};
  };
  // Pages build again as their settings load: the widget is looked up afresh until it is on
  // screen, and measured at the end of a painted frame.
  const auto laidOut = [&](const std::function<Gtk::Widget*()>& find) -> Gtk::Widget* {
    // A GTK 3 widget that has not been laid out reports a size of 1 by 1, so a width above 1 is
    // needed besides being mapped.
    const bool placed = test::pumpUntil([&] {
      auto* w = find();
      return w != nullptr && w->get_mapped() && w->get_allocated_width() > 1;
    });
    if (!placed || !test::waitForFrame(GTK_WIDGET(window->window()))) return nullptr;
    test::pumpPending();
    // Looked up once more because a rebuild during the painted frame may have replaced the widget
    // found earlier. The result is null if it never got on screen.
    return find();
  };
  // 1280 less two margins of 48 leaves 1184 for the content.
  const int body = 1280 - 2 * 48;

  auto* settings = open<TvSettingsScreen>([&] { return Gtk::manage(new TvSettingsScreen(*container, navigation())); });
  auto* first = laidOut([&]() -> Gtk::Widget* { return settings->tiles().empty() ? nullptr : settings->tiles()[0]; });
  ASSERT_NE(first, nullptr);
  // The 1184 wide body has 224 to spare around 960, half of it on each side, so the first tile
  // starts at 48 + 112 = 160.
  EXPECT_EQ(box(*first), (std::pair<int, int>{48 + (body - 960) / 2, 960}));
  window.reset();

  for (const bool language : {false, true}) {
    SCOPED_TRACE(language ? "language" : "theme");
    // The two screens are different types, so both branches are cast to their shared base to give
    // the conditional one type.
    TvChoiceScreen* choice = language
        ? static_cast<TvChoiceScreen*>(open<TvLanguageScreen>([&] { return Gtk::manage(new TvLanguageScreen(*container, navigation())); }))
        : static_cast<TvChoiceScreen*>(open<TvThemeScreen>([&] { return Gtk::manage(new TvThemeScreen(*container, navigation())); }));
    auto* option = laidOut([&]() -> Gtk::Widget* { return choice->tiles().size() == 3 ? choice->tiles()[0] : nullptr; });
    ASSERT_NE(option, nullptr);
    // Here 464 is spare around 720, so the tile starts at 48 + 232 = 280.
    EXPECT_EQ(box(*option), (std::pair<int, int>{48 + (body - 720) / 2, 720}));
    int x = 0, y = 0;
    ASSERT_TRUE(option->translate_coordinates(*choice, 0, 0, x, y));
    EXPECT_LT(y, 27 + 80) << "one overscan above the header, not two";
    window.reset();
  }

  // 1184 less the gap of 40 leaves 1144 for both panels: 457.6 for the left and 686.4 for the
  // right. It is a double so that the fractions survive.
  const double panels = body - 40;
  const auto expectPanels = [&](Gtk::Widget& left, Gtk::Widget& right) {
    const auto [lx, lw] = box(left);
    const auto [rx, rw] = box(right);
    EXPECT_EQ(lx, 48);
    // Allocations are whole pixels and the shares are not, so widths and gap may be off by one.
    // The outer edges, 48 and 1232, must match exactly.
    EXPECT_NEAR(lw, panels * 2 / 5, 1.0);
    EXPECT_NEAR(rx - (lx + lw), 40, 1.0);
    EXPECT_NEAR(rw, panels * 3 / 5, 1.0);
    EXPECT_EQ(rx + rw, 48 + body);
  };
  auto* apps = open<TvAppsScreen>([&] { return Gtk::manage(new TvAppsScreen(*container, navigation())); });
  auto routing = container->read(routingProfileProvider.notifier());
  async::runUntil(routing->ready());
  auto* mode = laidOut([&]() -> Gtk::Widget* { return apps->tiles().empty() ? nullptr : apps->tiles()[0]; });
  ASSERT_NE(mode, nullptr);
  // No selective mode is chosen, so the right column holds a message and no app rows. The column
  // is therefore found through its parent below and not through a tile.
  ASSERT_TRUE(apps->panelMessage().has_value());
  // The mode tiles' column and, beside it in the row, the column with the hint.
  Gtk::Widget* modes = mode->get_parent();
  Gtk::Widget* beside = nullptr;
  for (auto* child : static_cast<Gtk::Container*>(modes->get_parent())->get_children())
    if (child != modes) beside = child;
  ASSERT_NE(beside, nullptr);
  expectPanels(*modes, *beside);
  window.reset();

  restoreChoice();
  auto* home = openHome();
  answer({subscription(7)});
  // Waits for the selection as well, because the tiles are built again when it is made and a tile
  // measured before that would be gone.
  ASSERT_TRUE(test::pumpUntil([&] { return home->tiles().size() == 3 && home->tiles()[0]->selected(); }, 30s));
  auto* tile = laidOut([&]() -> Gtk::Widget* { return home->tiles().size() == 3 ? home->tiles()[0] : nullptr; });
  ASSERT_NE(tile, nullptr);
  ASSERT_NE(home->accountChip(), nullptr);
  // The status panel's column and the tiles' column.
  Gtk::Widget* statusColumn = home->accountChip()->get_parent()->get_parent()->get_parent();
  // The chains of parents mirror the home's nesting, three levels up from the chip and four from a
  // tile. Another wrapper in either panel changes these counts.
  expectPanels(*statusColumn, *tile->get_parent()->get_parent()->get_parent()->get_parent());
  // 420 is the chip's upper limit; in a narrower column it gets less.
  EXPECT_LE(home->accountChip()->get_allocated_width(), 420);
  window.reset();
}

// Opens the settings list in both languages to check its texts, then a third time to walk it with
// keys. Tiles are addressed by index, so the order of the rows is part of what is tested: 0 is the
// auto-connect switch, 2 apps, 3 fragmentation, 5 theme, 6 language and 7 the version.
TEST_F(TvScreens, SettingsAreDrivenByKeysAndStoreWhatTheyChange) {
  // Built by hand, because the routing profile has to be filled before any page is open.
  container = std::make_unique<state::ProviderContainer>(overrides());
  async::runUntil(container->read(routingProfileProvider.notifier())->ready());
  // Three checked apps give the apps row a number to show; in Russian, three also takes a plural
  // form of its own.
  async::runUntil(container->read(routingProfileProvider.notifier())
                      ->setTvAppMode(TvAppMode::bypassSelected, OrderedSet<std::string>{"tv.a", "tv.b", "tv.c"}));
  for (const bool ru : {false, true}) {
    SCOPED_TRACE(ru ? "ru" : "en");
    auto* page = open<TvSettingsScreen>([&] { return Gtk::manage(new TvSettingsScreen(*container, navigation())); },
                                        ru ? AppPalette::dark() : AppPalette::light(), ru);
    const auto& tiles = page->tiles();
    ASSERT_TRUE(test::pumpUntil([&] { return !tiles.empty() && tiles[0]->has_focus(); }));
    auto* apps = dynamic_cast<TvTile*>(tiles[2]);
    ASSERT_NE(apps, nullptr);
    ASSERT_NE(apps->content().subtitleLabel(), nullptr);
    EXPECT_EQ(apps->content().subtitleLabel()->plainText(), ru ? "3 приложения без VPN" : "3 apps skip the VPN");
    auto* version = dynamic_cast<TvTile*>(tiles[7]);
    ASSERT_NE(version, nullptr);
    // Put together from the overridden package info: name, version and, in brackets, the build
    // number.
    EXPECT_EQ(version->content().subtitleLabel()->plainText(), "Quorvane 1.4.2 (57)");
    // Guest: sign in and leave guest mode close the list.
    EXPECT_NE(page->tileTitled(ru ? "Выйти из гостевого режима" : "Leave guest mode"), nullptr);
    shot(ru ? "tv-settings-dark-ru" : "tv-settings-light-en");
    window.reset();
  }

  auto* page = open<TvSettingsScreen>([&] { return Gtk::manage(new TvSettingsScreen(*container, navigation())); });
  ASSERT_TRUE(test::pumpUntil([&] { return page->tiles()[0]->has_focus(); }));
  // The first switch takes the press and stores the setting; the focus stays on it.
  keys("Return");
  // The stored value is optional, so this tells a stored true from a key that was never written.
  ASSERT_TRUE(test::pumpUntil([&] { return store->getBool("quor.auto_connect_launch") == std::optional<bool>(true); }));
  ASSERT_TRUE(test::pumpUntil([&] { return page->tiles()[0]->has_focus(); }));
  // Down to fragmentation: the core tweaks take it.
  keys("Down Down Down Return");
  // Three steps down from tile 0 reach tile 3.
  ASSERT_TRUE(test::pumpUntil([&] { return container->read(coreTweaksProvider).fragmentEnabled; }));
  // Apps and VPN, theme, language and the version row push their routes.
  keys("Up Return Down Down Down Return Down Return Down Return");
  // The keys go from tile 3 up to 2 for the apps, down three to 5 for the theme, then to 6 for the
  // language and 7 for the version. Navigation is only recorded, so the page stays open and the
  // focus carries on from row to row.
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 4; }));
  EXPECT_EQ(pushed, (std::vector<std::string>{"/settings/apps", "/settings/theme", "/settings/language", "/update"}));
  // The list scrolled after the focus: the version row, below the fold at first, is in view.
  auto* versionRow = page->tiles()[7];
  ASSERT_TRUE(test::pumpUntil([&] { return versionRow->has_focus(); }));
  auto* scroller = enclosingScrolledWindow(*versionRow);
  ASSERT_NE(scroller, nullptr);
  // The position is taken relative to the scroller, so the row is fully in view when its top is
  // not above 0 and its bottom not below the scroller's height. Scrolling can come after the focus
  // moves, hence the wait.
  ASSERT_TRUE(test::pumpUntil([&] {
    int x = 0, y = 0;
    return versionRow->translate_coordinates(*scroller, 0, 0, x, y) && y >= 0 &&
           y + versionRow->get_allocated_height() <= scroller->get_allocated_height();
  })) << [&] {
    // This text is built only if the wait fails; it prints the row's place beside the scroll
    // range, to tell a view that did not scroll from one that stopped short.
    int x = 0, y = 0;
    versionRow->translate_coordinates(*scroller, 0, 0, x, y);
    auto adj = scroller->get_vadjustment();
    return fmt::format("y={} h={} sh={} v={} up={} page={}", y, versionRow->get_allocated_height(),
                       scroller->get_allocated_height(), adj->get_value(), adj->get_upper(), adj->get_page_size());
  }();
  // A scroll offset above zero shows that the view really moved and that the row was not visible
  // from the start.
  EXPECT_GT(scroller->get_vadjustment()->get_value(), 0.0);
  keys("Escape");
  ASSERT_TRUE(test::pumpUntil([&] { return pops == 1; }));
  window.reset();
}

// Picks options by key and checks that each choice is stored and shown as selected while the page
// stays open.
TEST_F(TvScreens, ThemeAndLanguageApplyAtOnceAndStayOnScreen) {
  auto* theme = open<TvThemeScreen>([&] { return Gtk::manage(new TvThemeScreen(*container, navigation())); });
  ASSERT_TRUE(test::pumpUntil([&] { return theme->tiles().size() == 3 && theme->tiles()[0]->has_focus(); }));
  // Two steps down from tile 0 reach tile 2, the dark theme.
  keys("Down Down Return");
  ASSERT_TRUE(test::pumpUntil([&] { return store->getString("quor.theme_mode") == std::optional<std::string>("dark"); }));
  ASSERT_TRUE(test::pumpUntil([&] {
    // The tile is looked up inside the wait, so a rebuilt list is followed, and it must hold the
    // focus as well as the selection.
    auto* dark = dynamic_cast<TvRadioTile*>(theme->tiles()[2]);
    return dark && dark->selected() && dark->has_focus();
  }));
  EXPECT_EQ(pops, 0);
  window.reset();

  auto* language = open<TvLanguageScreen>([&] { return Gtk::manage(new TvLanguageScreen(*container, navigation())); },
                                          AppPalette::dark(), true);
  ASSERT_TRUE(test::pumpUntil([&] { return language->tiles().size() == 3 && language->tiles()[0]->has_focus(); }));
  keys("Down Return");
  ASSERT_TRUE(test::pumpUntil([&] { return store->getString("quor.locale") == std::optional<std::string>("ru"); }));
  shot("tv-language-dark-ru");
  keys("Up Return");
  // Following the system is stored as no value at all: the key is removed, so the check is for
  // absence and not for some word.
  ASSERT_TRUE(test::pumpUntil([&] { return !store->getString("quor.locale").has_value(); }));
  ASSERT_TRUE(test::pumpUntil([&] {
    auto* system = dynamic_cast<TvRadioTile*>(language->tiles()[0]);
    return system && system->selected();
  }));
  window.reset();
}

// Runs the per-app page twice: first with no host behind the channel, so the app list fails, then
// with a host that answers. Between the two the container is rebuilt, since the channel's
// messenger is an override.
TEST_F(TvScreens, PerAppModesThroughTheRoutingStoreAndTheAppList) {
  // Nothing answers the platform's channel here.
  auto* apps = open<TvAppsScreen>([&] { return Gtk::manage(new TvAppsScreen(*container, navigation())); });
  auto routing = container->read(routingProfileProvider.notifier());
  async::runUntil(routing->ready());
  ASSERT_TRUE(test::pumpUntil([&] { return !apps->tiles().empty() && apps->tiles()[0]->has_focus(); }));
  EXPECT_EQ(apps->panelMessage(), std::optional<std::string>(
                                      "Choose «Selected apps skip the VPN» or «Only selected apps use the VPN» to check apps."));
  keys("Down Down Return");
  // The write exists only after the press has been handled, so the optional is awaited before it
  // is dereferenced.
  ASSERT_TRUE(test::pumpUntil([&] { return apps->lastWrite().has_value(); }));
  async::runUntil(*apps->lastWrite());
  // Only selected with nothing checked: the screen stays there with its warning, the store
  // reads all.
  EXPECT_TRUE(apps->showsWarning());
  EXPECT_EQ(tvAppModeOf(container->read(routingProfileProvider)), TvAppMode::all);
  ASSERT_TRUE(test::pumpUntil([&] { return apps->panelMessage() == std::optional<std::string>("Couldn't get the list of apps"); }));
  // The page still marks the third mode although the store reads all, so the selection on screen
  // is not simply taken from the store.
  auto* only = dynamic_cast<TvRadioTile*>(apps->tiles()[2]);
  ASSERT_TRUE(only && only->selected());
  shot("tv-apps-unavailable-light-en");
  // The window first, then the container its screen refers to; the next container can then take
  // the messenger override.
  window.reset();
  container.reset();

  // A host that answers: the list, checked apps first, and toggles stored through the store.
  messengers = std::make_unique<engine::MessengerPair>();
  // The far end of the channel. Its handler gives the same two apps whatever method is called,
  // once without a system flag and once with it false, and both have to appear as ordinary rows.
  engine::MethodChannel host(messengers->host(), kVpnChannel);
  host.setMethodCallHandler([](const engine::MethodCall&, engine::MethodResult result) {
    result.respond(engine::MethodResponse::success(engine::ChannelList{
        engine::ChannelMap{{"package", "tv.cinema"}, {"name", "Cinema"}},
        engine::ChannelMap{{"package", "tv.bank"}, {"name", "bank"}, {"system", false}},
    }));
  });
  extra.push_back(vpnChannelMessengerProvider.overrideWithValue(&messengers->app()));
  container = std::make_unique<state::ProviderContainer>(overrides());
  routing = container->read(routingProfileProvider.notifier());
  async::runUntil(routing->ready());
  // The checked id is missing from the host's list, like an app that was removed after it had been
  // checked.
  async::runUntil(routing->setTvAppMode(TvAppMode::bypassSelected, OrderedSet<std::string>{"tv.gone"}));
  apps = open<TvAppsScreen>([&] { return Gtk::manage(new TvAppsScreen(*container, navigation())); }, AppPalette::dark(), true);
  ASSERT_TRUE(test::pumpUntil([&] { return apps->tiles().size() == 7; }))  // 3 modes, system apps, 3 rows
      << apps->tiles().size();
  auto* bypass = dynamic_cast<TvRadioTile*>(apps->tiles()[1]);
  // The focus starts on the selected mode, not on the first tile.
  ASSERT_TRUE(bypass && bypass->selected() && bypass->has_focus());
  std::vector<std::string> titles;
  // The rows begin at index 4, after three modes and the system apps switch.
  for (std::size_t i = 4; i < apps->tiles().size(); ++i)
    titles.push_back(dynamic_cast<TvTile*>(apps->tiles()[i])->content().titleLabel().plainText());
  // The checked app leads although the host does not know it, and with no name available its id
  // serves as the title.
  EXPECT_EQ(titles, (std::vector<std::string>{"tv.gone", "Cinema", "bank"}));
  shot("tv-apps-list-dark-ru");
  // Right goes to the row facing the focused mode, Up to the first row: uncheck the
  // uninstalled one, check Cinema.
  keys("Right");
  // Returns the index of the focused row, or 0 for none; rows start at 4, so 0 cannot be mistaken
  // for one.
  const auto rowFocused = [&] {
    for (std::size_t i = 4; i < apps->tiles().size(); ++i)
      if (apps->tiles()[i]->has_focus()) return i;
    return std::size_t{0};
  };
  ASSERT_TRUE(test::pumpUntil([&] { return rowFocused() != 0; }));
  // One key at a time, each awaited, so the loop stops exactly on row 4 and does not run past it
  // to the switch above.
  for (std::size_t row = rowFocused(); row > 4; --row) {
    keys("Up");
    ASSERT_TRUE(test::pumpUntil([&] { return rowFocused() == row - 1; }));
  }
  keys("Return");
  ASSERT_TRUE(test::pumpUntil([&] { return tvAppIds(container->read(routingProfileProvider)).empty(); }));
  // The uninstalled app was listed only because it was checked, so unchecking it takes its row
  // away and seven tiles become six. Cinema moves up to index 4.
  ASSERT_TRUE(test::pumpUntil([&] { return apps->tiles().size() == 6; }));
  apps->tiles()[4]->grab_focus();
  keys("Return");
  ASSERT_TRUE(test::pumpUntil([&] {
    return tvAppIds(container->read(routingProfileProvider)) == OrderedSet<std::string>{"tv.cinema"};
  }));
  // The provider changes before the write has finished, so the write is awaited before the stored
  // text is read.
  async::runUntil(*apps->lastWrite());
  // Parsed from the stored text and not read from the provider, to check what a later start would
  // load.
  const auto stored = parseRoutingProfile(json::parseOrdered(store->getString(settings::routingProfile.key).value()));
  EXPECT_EQ(tvAppModeOf(stored), TvAppMode::bypassSelected);
  // All keeps the apps; the selective mode shows them checked again.
  apps->tiles()[0]->grab_focus();
  keys("Return");
  ASSERT_TRUE(test::pumpUntil([&] { return tvAppModeOf(container->read(routingProfileProvider)) == TvAppMode::all; }));
  EXPECT_EQ(tvAppIds(container->read(routingProfileProvider)), OrderedSet<std::string>{"tv.cinema"});
  // With the mode set to all, the app rows and the switch disappear and the three modes remain.
  ASSERT_TRUE(test::pumpUntil([&] { return apps->tiles().size() == 3; }));
  apps->tiles()[2]->grab_focus();
  keys("Return");
  // Unlike in the first half, the store accepts this mode now, because Cinema is still checked.
  ASSERT_TRUE(test::pumpUntil([&] { return tvAppModeOf(container->read(routingProfileProvider)) == TvAppMode::onlySelected; }));
  window.reset();
}

}  // namespace
}  // namespace qv
