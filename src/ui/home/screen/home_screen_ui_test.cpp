/*
 * Drives the home screen in a real window and checks its bodies, the connect card, the
 * subscription picker, the toasts and the account button. ScriptedSubscriptions swaps the loading
 * of the list for futures kept in ListScript, so a test decides when and how a load ends. open()
 * builds the container and the window, which starts the first load; answer() and fail() then
 * complete a load and pump the events that follow. A further load has to be set off first, by
 * invalidating the provider or clicking retry, or there is no open future left to complete.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/fake_core_session_testing.h"
#include "connection/errors/refused_connect_notice.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/pipeline/session_health_hooks.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/runner/core_runner_providers.h"
#include "features/account/profile/avatar_circle.h"
#include "features/subscriptions/home/no_subscription_panel.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/home/subscription_home_views.h"
#include "locations/feed/feed_testing.h"
#include "locations/state/location_list_state.h"
#include "platform/async/async.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "support/memory_secure_storage.h"
#include "support/v2ray_stats_peer.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/home/screen/home_screen.h"
#include "ui/home/screen/needs_subscription_choice.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/haptics.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using List = std::vector<Subscription>;

// The list as the test hands it out: each build takes the next answer (a held future the test
// completes, or a ready list).
struct ListScript {
  // Kept in the order of the loads, finished ones included, so index 0 is the first load and the
  // last entry the newest.
  std::vector<async::Completer<List>> pending;
  int builds = 0;
  async::Future<List> next() {
    ++builds;
    pending.emplace_back();
    return pending.back().future();
  }
};

class ScriptedSubscriptions : public SubscriptionsNotifier {
 public:
  // The script belongs to the fixture, so any notifier the override makes goes on counting in the
  // same one.
  explicit ScriptedSubscriptions(ListScript* script) : script_(script) {}
  // The arguments are ignored: whatever set the load off, it takes the next future of the script.
  async::Future<List> runLoad(std::uint64_t, std::optional<GuestLinkStore>, bool) override { return script_->next(); }

 private:
  ListScript* script_;
};

// It has a key like a usable subscription, so isActive alone makes the difference.
Subscription inactive(std::int64_t id) {
  Subscription s;
  s.id = id;
  s.key = "https://127.0.0.1:9/sub";
  s.isActive = false;
  return s;
}

// The home in a real window under the root overlay, over a container with the real connect
// pipeline: a loopback HTTPS subscription server, the real configuration builder, and the fake
// core as a child process in proxy mode.
class HomeScreenTest : public ::testing::Test, protected test::FakeCoreScreenSession {
 protected:
  HomeScreenTest() : FakeCoreScreenSession("qv-home-screen-") {}

  ListScript script;
  std::unique_ptr<test::TestWindow> window;
  HomeScreen* screen = nullptr;
  std::vector<HapticKind> haptics;
  std::function<void(HapticKind)> previousHaptics;

  void SetUp() override {
    beginSession(QV_FAKE_CORE);
    server.on("GET", "/sub/7",
              test::Reply::text(200, "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:443?security=tls#Amsterdam\n"
                                     "vless://22222222-2222-2222-2222-222222222222@127.0.0.1:8443?security=tls#Frankfurt\n"));
    // A link that is answered with 404, for the connect that has to fail.
    server.on("GET", "/sub/gone", test::Reply::text(404, "no such subscription"));
    // The handler captures the fixture, so TearDown must put the previous one back before the
    // fixture is gone.
    previousHaptics = setHapticHandler([this](HapticKind k) { haptics.push_back(k); });
    resetToastsForTests();
  }
  void TearDown() override {
    // The window goes before the session ends, because its widgets hold a reference to the
    // container and listen to its providers.
    window.reset();
    endSession();
    setHapticHandler(previousHaptics);
    resetToastsForTests();
  }

  std::vector<state::Override> overrides() {
    auto all = sessionOverrides();
    all.insert(all.end(), {
        subscriptionsProvider.overrideWith([this] { return std::make_shared<ScriptedSubscriptions>(&script); }),
        // No health probe: the session is judged by its status alone.
        sessionHealthHooksProvider.overrideWith([](state::Ref&) {
          SessionHealthHooks none;
          none.startPostConnectProbe = [](PostConnectProbeRequest) {};
          return none;
        }),
        connectPipelineOverride(),
    });
    return all;
  }

  // A container the test made beforehand is kept. Palette, texts and inset are set on the overlay
  // before the screen is placed under it, so they are there when the screen is first mapped.
  void open(int height = 900, const AppPalette& palette = AppPalette::light(),
            std::shared_ptr<const AppL> language = appLEn(), double bottomInset = 0) {
    if (!container) container = std::make_unique<state::ProviderContainer>(overrides());
    window = std::make_unique<test::TestWindow>(480, height);
    auto* overlay = Gtk::manage(new OverlayHost());
    setPaletteScope(*overlay, palette);
    setAppLScope(*overlay, std::move(language));
    if (bottomInset > 0) setSystemBottomInset(*overlay, bottomInset);
    screen = Gtk::manage(new HomeScreen(*container, route));
    overlay->setView(*screen);
    window->setChild(GTK_WIDGET(overlay->gobj()));
    applyPaletteCss(palette);
    overlay->show_all();
    ASSERT_TRUE(window->showAndWait());
  }

  std::function<void(const std::string&)> route;

  // A negative index takes the newest load, while 0 would name the first. The pump lets the
  // listeners swap the body, so a test can check it on the next line.
  void answer(List list, int at = -1) {
    auto& c = at < 0 ? script.pending.back() : script.pending.at(at);
    c.complete(std::move(list));
    test::pumpPending();
  }
  void fail(const char* what) {
    script.pending.back().completeError(std::make_exception_ptr(std::runtime_error(what)));
    test::pumpPending();
  }
  ConnectionStatus phase() { return container->read(connectionControllerProvider).status; }
  std::shared_ptr<ConnectionController> controller() { return container->read(connectionControllerProvider.notifier()); }
  // The choice restored from the settings (nothing stored: none).
  void restoreChoice() {
    // Until the restore has ended, the choice counts as not due whatever the list holds, and the
    // picker would stay closed.
    async::runUntil(container->read(activeSubscriptionChoiceProvider.notifier())->activeSubscriptionLoaded(), 10s);
    test::pumpPending();
  }
  // Waits for a frame first, so that the picture holds the latest state. The size check sets a
  // floor: a file of 4000 bytes or fewer fails.
  void shot(const std::string& name) {
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
    const fs::path path = fs::path(test::shotsDirectory("home")) / (name + ".png");
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), path.string()));
    EXPECT_GT(fs::file_size(path), 4000u);
  }
};

TEST(NeedsSubscriptionChoice, OnlyOnceRestoredWithNothingChosenAndTwoConnectable) {
  Subscription a{.id = 1, .key = "https://x/1", .isActive = true};
  Subscription b{.id = 2, .key = "https://x/2", .isActive = true};
  Subscription noKey{.id = 3, .key = "", .isActive = true};
  Subscription off{.id = 4, .key = "https://x/4", .isActive = false};
  struct Case {
    ActiveSubscriptionChoice choice;
    List list;
    bool needs;
  };
  // Each choice is the chosen id and whether it has been restored. noKey and off each lack one of
  // the two things a connectable subscription needs, so {a, noKey, off} counts as one and leaves
  // nothing to choose.
  const Case cases[] = {
      {{std::nullopt, true}, {a, b}, true},
      {{std::nullopt, false}, {a, b}, false},  // not restored yet
      {{1, true}, {a, b}, false},              // chosen
      {{std::nullopt, true}, {a}, false},
      {{std::nullopt, true}, {a, noKey, off}, false},
      {{std::nullopt, true}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(needsSubscriptionChoice(c.choice, c.list), c.needs);
}

// Takes one screen through three loads: a failure, a list with no active subscription, and a list
// with one.
TEST_F(HomeScreenTest, TheBodyFollowsTheSubscriptionList) {
  open();
  EXPECT_EQ(screen->body(), HomeScreen::Body::loading);
  EXPECT_TRUE(screen->showsHeader());
  fail("the service did not answer");
  ASSERT_EQ(screen->body(), HomeScreen::Body::loadError);
  ASSERT_TRUE(screen->loadError()->showsError());  // not reloading: at once
  EXPECT_TRUE(screen->showsHeader());

  // Sets off the next load; the pump lets it start, so that answer() completes the new future and
  // not the one that has already failed.
  container->invalidate(subscriptionsProvider);
  test::pumpPending();
  answer({inactive(1), inactive(2)});
  EXPECT_EQ(screen->body(), HomeScreen::Body::noSubscription);
  EXPECT_FALSE(screen->showsHeader());
  // The panel's headline carries the profile button the header would have.
  auto* panel = dynamic_cast<NoSubscriptionPanel*>(screen->bodyWidget());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return panel->header() && panel->header()->profileButton(); }, 10s));
  EXPECT_EQ(panel->header()->profileButton()->avatarSize(), ProfileTopBarButton::kDefaultSize);

  container->invalidate(subscriptionsProvider);
  test::pumpPending();
  // Loading over a list without an active one still shows the no-subscription view.
  EXPECT_EQ(screen->body(), HomeScreen::Body::noSubscription);
  // One active entry among inactive ones is enough for the content.
  answer({inactive(1), subscription(7)});
  ASSERT_EQ(screen->body(), HomeScreen::Body::content);
  EXPECT_TRUE(screen->showsHeader());
  EXPECT_EQ(screen->content()->card().label(), "Connect");
}

TEST_F(HomeScreenTest, TheAccountButtonTakesTheHeadersSquareAndLeadsToTheProfile) {
  test::PrivateDisplay display("1280x1024x24");
  std::vector<std::string> opened;
  // Set before open(), since the screen copies the function when it is made.
  route = [&](const std::string& to) { opened.push_back(to); };
  open();
  answer({subscription(7)});
  auto* header = test::findDescendant<HomeHeader>(*screen);
  ASSERT_NE(header, nullptr);
  auto* button = header->accountButton();
  ASSERT_NE(button, nullptr);
  // Column 0, row 0 is where HomeHeader attaches the subscription card.
  Gtk::Widget* card = header->get_child_at(0, 0);
  ASSERT_NE(card, nullptr);
  // The button takes the card's height in a later idle callback, so the two are polled until they
  // agree. A height above 1 rules out the size a widget has before its first layout.
  ASSERT_TRUE(test::pumpUntil([&] { return card->get_allocated_height() > 1 && button->avatarSize() == card->get_allocated_height(); }))
      << button->avatarSize() << " for a card " << card->get_allocated_height() << " high";
  shot("header-account-button");
  // A real click: the avatar drawn inside the button once took the presses meant for it.
  ASSERT_TRUE(test::clickWidget(*button));
  ASSERT_TRUE(test::pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"/profile"});
}

TEST_F(HomeScreenTest, AReloadThatFailsAt300MsShowsTheErrorThenOneStillRunningAt1s) {
  // Made before the screen, so that the hold-back timers started later run on it and move only
  // with advance().
  async::TestClock clock;
  open();
  fail("offline");
  ASSERT_TRUE(screen->loadError()->showsError());
  // Retry: the error view holds back behind the placeholder while the reload runs.
  ASSERT_TRUE(screen->loadError()->errorView()->retryButton());
  screen->loadError()->errorView()->retryButton()->clicked();
  // The retry works in an idle callback, so the second load does not exist right after the click.
  // Waiting for the count also makes sure that fail() ends the new load and not the finished one.
  ASSERT_TRUE(test::pumpUntil([&] { return script.builds == 2; }));
  ASSERT_EQ(screen->body(), HomeScreen::Body::loadError);
  EXPECT_FALSE(screen->loadError()->showsError());
  clock.advance(299ms);
  test::pumpPending();
  EXPECT_FALSE(screen->loadError()->showsError());
  // 299 ms and 1 ms make 300 ms, well short of the 1 s hold-back, so it is the failed reload and
  // not the timer that brings the error up.
  clock.advance(1ms);
  fail("still offline");
  ASSERT_EQ(screen->body(), HomeScreen::Body::loadError);
  EXPECT_TRUE(screen->loadError()->showsError());
  ASSERT_TRUE(screen->loadError()->errorView());

  screen->loadError()->errorView()->retryButton()->clicked();
  ASSERT_TRUE(test::pumpUntil([&] { return script.builds == 3; }));
  EXPECT_FALSE(screen->loadError()->showsError());
  // The second retry made a new view with its own full second: at 999 ms it still holds back, and
  // the next millisecond lets the error through.
  clock.advance(999ms);
  test::pumpPending();
  EXPECT_FALSE(screen->loadError()->showsError());
  clock.advance(1ms);
  test::pumpPending();
  EXPECT_TRUE(screen->loadError()->showsError());  // the reload is still running
  // The reload that the error was shown over can still succeed, and its list then replaces the
  // error view.
  answer({subscription(7)});
  EXPECT_EQ(screen->body(), HomeScreen::Body::content);
  // The content's location list pulls with this clock's timers: the pull ends before the
  // clock does, or its next step would run on a clock that is gone.
  ASSERT_TRUE(test::pumpUntil([&] {
    const auto list = container->read(locationListProvider(7));
    return !list.isLoading() && list.hasValue();
  }, 30s));
  // The window owns the screen, so the pointer would dangle after the reset. Closing it here takes
  // the widgets down while the clock, a local of this test, still exists.
  screen = nullptr;
  window.reset();
}

TEST_F(HomeScreenTest, ThePickerOpensOnceForTwoConnectableSubscriptionsAndNoneChosen) {
  open();
  // The restore has to end before the list arrives, so that the choice is already due when the
  // content is made and looks for it.
  restoreChoice();
  answer({subscription(7), subscription(8)});
  ASSERT_EQ(screen->body(), HomeScreen::Body::content);
  // The sheet opens from an idle callback, not within answer(), so it is waited for.
  ASSERT_TRUE(test::pumpUntil([&] { return ModalRoute::openRoutes().size() == 1u; }));
  EXPECT_TRUE(screen->content()->pickerShown());
  ModalRoute::openRoutes().back()->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return ModalRoute::openRoutes().empty(); }));
  // The content stays: a new look (a changed mode, a new status) does not open it again.
  async::runUntil(container->read(transportModeProvider.notifier())->setSetting(VpnTransportMode::tun));
  container->read(refusedConnectNoticeProvider.notifier())->post(VpnErrorCode::connectFailed);
  // The condition is never true, so this pumps for the full 200 ms and gives an unwanted second
  // sheet time to appear.
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(ModalRoute::openRoutes().empty());
}

TEST_F(HomeScreenTest, ARefusedConnectShowsItsErrorTextAsAToast) {
  open();
  answer({subscription(7)});
  postRefusedConnectNotice(*container, VpnErrorCode::coreDied);
  ASSERT_TRUE(currentToastEntry());
  // The entry is there at once but its state follows later, so it is waited for before the message
  // is read.
  ASSERT_TRUE(test::pumpUntil([&] { return currentToastEntry()->state != nullptr; }));
  EXPECT_EQ(currentToastEntry()->state->message(), vpnErrorText(*appLEn(), VpnErrorCode::coreDied));
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::neutral);
}

// Tried as a new user would: a click on the card connects through the fake core, the session
// time runs, a second click disconnects; a connect that fails shakes the card once.
TEST_F(HomeScreenTest, AClickConnectsThroughTheFakeCoreAndASecondClickDisconnects) {
  test::PrivateDisplay display("1280x1024x24");
  test::useAppFonts();
  open();
  answer({subscription(7)});
  ASSERT_EQ(screen->body(), HomeScreen::Body::content);
  auto& card = screen->content()->card();
  // A width above 1 means the button has been laid out; before that there is no real place to
  // click.
  ASSERT_TRUE(test::pumpUntil([&] { return card.button().get_allocated_width() > 1; }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));

  // Statuses are recorded as they come, because a short one such as starting could pass between
  // two polls of phase().
  std::vector<ConnectionStatus> seen;
  auto watch = container->listen(connectionControllerProvider, [&](const VpnStatus& s) { seen.push_back(s.status); });
  ASSERT_TRUE(test::clickNearCentre(card.button(), 1));
  ASSERT_TRUE(test::pumpUntil([&] { return phase() == ConnectionStatus::connected; }, 60s))
      << toString(phase()) << " " << container->read(connectionControllerProvider).toString();
  EXPECT_EQ(seen.front(), ConnectionStatus::preparing);
  EXPECT_NE(std::find(seen.begin(), seen.end(), ConnectionStatus::starting), seen.end());
  EXPECT_EQ(card.label(), "Disconnect");
  ASSERT_TRUE(card.showsSessionTime());
  const std::string first = card.sessionTime().plainText();
  // The first six characters are the hours and minutes, so the seconds may have moved on by the
  // time the text is read.
  EXPECT_EQ(first.substr(0, 6), "00:00:");
  ASSERT_TRUE(test::pumpUntil([&] { return card.sessionTime().plainText() != first; }, 5s));
  EXPECT_EQ(haptics, (std::vector{HapticKind::mediumImpact, HapticKind::lightImpact}));
  ASSERT_TRUE(test::pumpUntil([&] { return card.settled(); }));
  shot("home-connected-light-en");

  ASSERT_TRUE(test::clickNearCentre(card.button(), 2));
  ASSERT_TRUE(test::pumpUntil([&] { return phase() == ConnectionStatus::disconnected; }, 30s));
  EXPECT_EQ(card.label(), "Connect");
  EXPECT_FALSE(card.showsSessionTime());
  EXPECT_EQ(haptics.size(), 3u);

  // The current subscription turns into one whose link the server no longer knows: the
  // connect (the application's, with the current subscription) fails and shakes.
  async::runUntil(controller()->chainIdle(), 30s);
  // Only the current subscription changes. The list still holds 7, so the content and its card
  // stay, and the card gets 9 through the content's listener.
  container->read(currentSubscriptionProvider.notifier())->setState(subscription(9, "/sub/gone"));
  test::settleDisplay();
  ASSERT_TRUE(test::clickNearCentre(card.button(), 3));
  ASSERT_TRUE(test::pumpUntil([&] { return phase() == ConnectionStatus::error; }, 60s))
      << container->read(connectionControllerProvider).toString();
  EXPECT_TRUE(card.cardState().shake().isAnimating());
  // The three clicks account for the three medium ones; the light one came with the connection and
  // the heavy one with the failure.
  EXPECT_EQ(haptics, (std::vector{HapticKind::mediumImpact, HapticKind::lightImpact, HapticKind::mediumImpact,
                                  HapticKind::mediumImpact, HapticKind::heavyImpact}));
  ASSERT_TRUE(test::pumpUntil([&] { return card.settled(); }));
  shot("home-connect-failed-light-en");
  // Closes the window while the private display, a local of this test, still exists.
  window.reset();
}

TEST_F(HomeScreenTest, AConnectedCardScrolledOutOfViewStopsItsGlow) {
  // A tall bottom inset gives the column room to scroll the card out of a short window.
  open(420, AppPalette::light(), appLEn(), 400);
  answer({subscription(7)});
  ASSERT_EQ(screen->body(), HomeScreen::Body::content);
  auto& card = screen->content()->card();
  // Connects through the controller, as the card's look matters here and not the click.
  auto done = controller()->connect(subscription(7));
  async::runUntil(done, 60s);
  ASSERT_EQ(phase(), ConnectionStatus::connected);
  ASSERT_TRUE(test::pumpUntil([&] { return card.cardState().glow().framesArriving(); }))
      << "ticking " << card.cardState().glow().ticking() << " mapped " << card.get_mapped() << " in view "
      << screen->content()->connectSection().inViewport() << " section mapped "
      << screen->content()->connectSection().get_mapped();
  auto adjustment = screen->scroller().get_vadjustment();
  // The furthest scroll position is the upper bound minus the page size, so this waits until the
  // column is laid out with enough room to scroll.
  ASSERT_TRUE(test::pumpUntil([&] { return adjustment->get_upper() - adjustment->get_page_size() > 300; }))
      << adjustment->get_upper() << " " << adjustment->get_page_size();
  // Scrolled past the whole section: the card's beats stop.
  const auto section = screen->content()->connectSection().get_allocation();
  int sectionTop = 0, sectionLeft = 0;
  screen->content()->connectSection().translate_coordinates(screen->column(), 0, 0, sectionLeft, sectionTop);
  sectionTop += screen->column().get_margin_top();  // the scrolled content starts above the column's margin
  // One pixel past the section's lower edge: with a top of 100 and a height of 300 the value would
  // be 401.
  adjustment->set_value(sectionTop + section.get_height() + 1);
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->content()->connectSection().inViewport(); }))
      << "value " << adjustment->get_value() << " upper " << adjustment->get_upper() << " page "
      << adjustment->get_page_size() << " section " << sectionTop << "+" << section.get_height();
  ASSERT_TRUE(test::pumpUntil([&] { return !card.cardState().glow().framesArriving(); }));
  // The angle is read twice, 200 ms apart; the same value both times means that no step of the
  // animation ran in between.
  const double head = card.cardState().glow().model().headAngle;
  test::pumpUntil([] { return false; }, 200ms);
  EXPECT_DOUBLE_EQ(card.cardState().glow().model().headAngle, head);
  // Its last few pixels back in view: the glow moves again.
  adjustment->set_value(sectionTop + section.get_height() - 4);
  // Four pixels of the section are left in view, which is enough for the gate to open; with the
  // same top and height the value would be 396.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->content()->connectSection().inViewport(); }));
  ASSERT_TRUE(test::pumpUntil([&] { return card.cardState().glow().model().headAngle != head; }));
  // The session is ended here, while the window and the container are still whole.
  auto stop = controller()->disconnect();
  async::runUntil(stop, 30s);
}

class HomeLook : public HomeScreenTest, public ::testing::WithParamInterface<test::Look> {};

// The loading picture has to come first: once the list has had a value, a reload keeps the body it
// has and the placeholder does not return.
TEST_P(HomeLook, DrawsEachBody) {
  const test::Look look = GetParam();
  test::useAppFonts();
  const auto& palette = look.palette();
  open(900, palette, look.texts());
  shot(fmt::format("home-loading-{}", look.name));
  fail(look.russian ? "Сервис не ответил" : "The service did not answer");
  shot(fmt::format("home-error-{}", look.name));
  // The error picture is done, so a new load is set off for the list without an active
  // subscription.
  container->invalidate(subscriptionsProvider);
  test::pumpPending();
  answer({inactive(1)});
  shot(fmt::format("home-nosubscription-{}", look.name));
  container->invalidate(subscriptionsProvider);
  test::pumpPending();
  answer({subscription(7)});
  ASSERT_EQ(screen->body(), HomeScreen::Body::content);
  shot(fmt::format("home-disconnected-{}", look.name));
}

// Runs the test once for each look, under the name that lookName gives it.
INSTANTIATE_TEST_SUITE_P(Themes, HomeLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
