// The TV's sign-in by device code in a TV-sized window on the test's own display: the code
// and the polls answered by the fake service over loopback HTTPS, the poll and expiry timers
// on the virtual clock, the buttons worked with real key presses, and shots in both
// languages and palettes.
#include "auth/email/auth_screens_testing.h"
#include "auth/tv/sign_in/device_code_sign_in_screen.h"

#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <unistd.h>

#include <filesystem>

#include "auth/guest/guest_session_load.h"
#include "auth/guest/screen/guest_link_screen.h"
#include "auth/session/session_controller.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/guest/guest_link_check.h"
#include "locations/guest/guest_link_storage.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/theme/app_theme.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/fake_service/fake_device_pairing.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/tv/tv_controls.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeDevicePairing;

// Gives an empty string for null or for a widget that is no PaletteLabel, so a lookup that finds
// nothing shows up as a text mismatch in the expectation instead of a crash.
std::string labelText(Gtk::Widget* widget) {
  auto* label = dynamic_cast<PaletteLabel*>(widget);
  return label ? label->plainText() : std::string();
}

// Runs the real page against the fake service. A test scripts the codes and poll answers first,
// then calls show(), waits with showingCode() and moves time with advance(). The script has to be
// in place before show(), because the page asks for its code without further prompting.
class DeviceCodeSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    // The keyring is emptied through a store of its own before the container starts. Tokens or a
    // guest link left there by an earlier test would otherwise be there for the session to
    // restore.
    TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
    async::runUntil(direct.clearTokens(), 20s);
    async::runUntil(clearStoredGuestLink(std::make_shared<KeyringSecureStorage>()), 20s);
    resetVisibilityForTests();
    c.start({
        isTvProvider.overrideWithValue(true),
        guestLinkAllowedHostsProvider.overrideWithValue(std::vector<std::string>{"127.0.0.1"}),
    });
    // Waits until the session has its first value, so no test starts while it is still being
    // restored.
    async::runUntil(c->read(sessionProvider.future()), 30s);
  }
  void TearDown() override {
    // The page was built with a reference to the container, so its window goes before the
    // container stops.
    test::closeWindow(window);
    c.stop();
    resetVisibilityForTests();
  }
  // An empty complete stands for a link on the fake service's own base URL; a test that cares
  // about the link passes its own. The default expiry of 600 s lies well beyond the time the tests
  // using it let pass.
  void code(int interval, int expiresIn = 600, std::string complete = "") {
    if (complete.empty()) complete = service.baseUrl() + "/device?code=WDJB-MJHT";
    pairing.scriptCodes({FakeDevicePairing::deviceCode("dev-1", "WDJB-MJHT", complete, expiresIn, interval)});
  }
  // The returned pointer is owned by the widget tree in window. It is good until window is reset
  // or given a new value, so a test that shows a second page must take the new pointer.
  DeviceCodeSignInScreen* show(bool dark = false, bool russian = false, std::function<void()> closeApp = {}) {
    const AppTheme& theme = dark ? darkTheme() : lightTheme();
    css = Gtk::CssProvider::create();
    css->load_from_data(paletteCss(theme.palette) + themeCss(theme));
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window = std::make_unique<test::TestWindow>(1280, 720);
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    // Palette and language are set on the root box, above the page, so one test can show several
    // looks in turn without touching a global setting.
    setPaletteScope(*root, theme.palette);
    setAppLScope(*root, russian ? appLRu() : appLEn());
    auto* screen = Gtk::manage(new DeviceCodeSignInScreen(*c, nav, std::move(closeApp)));
    root->pack_start(*screen, Gtk::PACK_EXPAND_WIDGET);
    window->setChild(GTK_WIDGET(root->gobj()));
    EXPECT_TRUE(window->showAndWait());
    return screen;
  }
  bool showingCode(DeviceCodeSignInScreen& screen) {
    // Both conditions are needed: a request for a code that failed also ends the loading, but
    // leaves no response. In that case this waits out the 20 s and returns false.
    return test::pumpUntil([&] { return !screen.loading() && screen.response().has_value(); }, 20s);
  }
  std::size_t polls() const { return service.countOf(FakeDevicePairing::kTokenPath); }
  // What a failed expectation about the polls prints beside itself.
  std::string pollState(DeviceCodeSignInScreen& screen) const {
    return fmt::format("interval {} s, {} polls answered, {} failures in a row, error {}, in flight {}",
                       screen.intervalSeconds(), polls(), screen.pollFailures(), screen.errorCode().value_or("none"),
                       screen.pollInFlight());
  }
  // Moves the virtual clock and waits until a poll that it started has been answered.
  void advance(async::TestClock& clock, async::Duration d, DeviceCodeSignInScreen& screen) {
    // Advancing fires the timers that fall due, but the answer to a poll still travels over a real
    // loopback connection. Hence the wait below; if no poll was started, nothing is in flight and
    // it ends at once.
    clock.advance(d);
    ASSERT_TRUE(test::pumpUntil([&] { return !screen.pollInFlight(); }, 20s)) << pollState(screen);
    test::pumpPending();
  }
  void shoot(const std::string& name, std::uintmax_t atLeast = 10000) {
    // The condition never holds, so this simply keeps the main loop running for 400 ms before the
    // frame is taken.
    test::pumpUntil([] { return false; }, 400ms);
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
    // Written aside and moved into place: another run of this test may be writing the same shot.
    const std::string path = fmt::format("{}/{}.png", test::shotsDirectory("auth-tv-sign-in"), name);
    const std::string aside = fmt::format("{}.{}.part", path, ::getpid());
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), aside)) << aside;
    // A picture with little on it compresses to a small file, so the size floor catches a blank or
    // half-drawn page.
    EXPECT_GT(std::filesystem::file_size(aside), atLeast);
    std::filesystem::rename(aside, path);
  }

  // Virtual time for a test whose sign-in starts the account's own requests: it outlasts the
  // fake service and the container, so an exchange they end in the tear-down still has the
  // clock it started on.
  std::optional<async::TestClock> lastingClock;
  // Members are destroyed in reverse order: the window goes first, then the container, then the
  // pairing script and the service it refers to, and the display after all of them. Keep this
  // order when adding a member.
  test::PrivateDisplay display;
  test::FakeService service;
  FakeDevicePairing pairing{service};
  test::AppContainer c{"qv-device-code-", {.service = &service, .keyring = true}};
  test::RecordedNavigation nav;
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<test::TestWindow> window;
};

TEST_F(DeviceCodeSignInTest, PollsEveryIntervalOfAtLeastFiveSeconds) {
  // Each pair is the interval the service sends and the one the page must use: 0 and 3 are raised
  // to 5, while 7 is above the minimum and stays.
  for (const auto& [interval, every] : std::vector<std::pair<int, int>>{{0, 5}, {3, 5}, {7, 7}}) {
    async::TestClock clock;
    // polls() counts the requests on record, and front() below takes the first of them, so each
    // round has to start from an empty record.
    service.clearRequests();
    code(interval);
    auto* screen = show();
    ASSERT_TRUE(showingCode(*screen));
    EXPECT_EQ(screen->intervalSeconds(), every);
    const auto body = nlohmann::json::parse(service.requestsTo(FakeDevicePairing::kCodePath).front().body);
    // In this JSON notation a list of key and value pairs becomes an object, and the inner braces
    // around one string become an array, so the expected capabilities are ["guest"].
    EXPECT_EQ(body, nlohmann::json({{"device_name", "Android TV"}, {"capabilities", {"guest"}}}));
    // Stops 100 ms short of the interval to pin the moment down. For 7 s there is no poll at 6.9
    // s, the first comes at 7.0 s and the second by 14.0 s.
    advance(clock, std::chrono::seconds(every) - 100ms, *screen);
    EXPECT_EQ(polls(), 0u) << "the first poll waits a full interval";
    advance(clock, 100ms, *screen);
    ASSERT_EQ(polls(), 1u);
    const auto poll = nlohmann::json::parse(service.requestsTo(FakeDevicePairing::kTokenPath).front().body);
    EXPECT_EQ(poll, nlohmann::json({{"device_code", "dev-1"}, {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
    // Nobody is signed in yet: the device code in the body is what identifies the request, so no
    // token may go with it.
    EXPECT_FALSE(service.requestsTo(FakeDevicePairing::kTokenPath).front().hasHeader("authorization"));
    advance(clock, std::chrono::seconds(every), *screen);
    EXPECT_EQ(polls(), 2u);
    EXPECT_EQ(labelText(test::findNamedWidget(*screen, "TvUserCode")), "WDJB-MJHT");
    EXPECT_NE(test::findNamedWidget(*screen, "TvSignInQr"), nullptr);
    // The page is taken down while this round's clock still exists, and its pending work is run
    // before the next round counts polls.
    window.reset();
    test::pumpPending();
  }
}

// Starts at 58 so that a single slow_down meets the cap: 58 + 5 would be 63, and the page must
// settle on 60.
TEST_F(DeviceCodeSignInTest, SlowDownAddsFiveUpToSixty) {
  async::TestClock clock;
  code(58);
  pairing.scriptPolls({FakeDevicePairing::pollError("slow_down")});
  auto* screen = show();
  ASSERT_TRUE(showingCode(*screen));
  EXPECT_EQ(screen->intervalSeconds(), 58);
  advance(clock, 58s, *screen);
  EXPECT_EQ(screen->intervalSeconds(), 60) << pollState(*screen);
  // The next poll follows the new interval, so the second one is due a full 60 s after the first.
  advance(clock, 60s, *screen);
  EXPECT_EQ(polls(), 2u) << pollState(*screen);
  EXPECT_EQ(screen->intervalSeconds(), 60) << "stays at the cap; " << pollState(*screen);
}

// A 503, a 200 whose body is null and a 502 all count as failures in a row. The status line
// changes at the third one, so a short outage does not disturb the viewer.
TEST_F(DeviceCodeSignInTest, OutagesAndUnreadableAnswersTurnTheStatusLineThenAPendingAnswerBack) {
  async::TestClock clock;
  code(5);
  pairing.scriptPolls({test::Reply::json(503, R"({"detail":"down"})"), test::Reply::json(200, "null"),
                       test::Reply::json(502, "{}"), FakeDevicePairing::pollError("authorization_pending")});
  auto* screen = show();
  ASSERT_TRUE(showingCode(*screen));
  for (int i = 1; i <= 3; ++i) {
    // Checked before each advance, with 0, 1 and 2 failures behind it, which proves that the first
    // two failures leave the text alone.
    EXPECT_EQ(labelText(test::findNamedWidget(*screen, "TvSignInStatus")), "Waiting for approval on your phone…");
    advance(clock, 5s, *screen);
    EXPECT_EQ(screen->pollFailures(), i);
  }
  EXPECT_EQ(labelText(test::findNamedWidget(*screen, "TvSignInStatus")), "No connection to the server — still waiting for approval");
  EXPECT_EQ(screen->errorCode(), std::nullopt) << "polling goes on";
  // The fourth answer is authorization_pending. It is an error code, yet it shows that the service
  // is reachable, so the count returns to 0 and the waiting text comes back.
  advance(clock, 5s, *screen);
  EXPECT_EQ(screen->pollFailures(), 0);
  EXPECT_EQ(labelText(test::findNamedWidget(*screen, "TvSignInStatus")), "Waiting for approval on your phone…");
  EXPECT_EQ(polls(), 4u);
}

TEST_F(DeviceCodeSignInTest, DeniedThenExpiredAndRefreshByKey) {
  async::TestClock clock;
  // The code lives for 30 s, and the advances below add up to exactly that: denied at 5 s, still a
  // single poll at 25 s, expired at 30 s. The expiry timer therefore runs on after a denial and
  // replaces its text.
  code(5, 30);
  pairing.scriptPolls({FakeDevicePairing::pollError("access_denied")});
  auto* screen = show();
  ASSERT_TRUE(showingCode(*screen));
  advance(clock, 5s, *screen);
  EXPECT_EQ(screen->errorCode(), "access_denied");
  EXPECT_EQ(labelText(test::findNamedWidget(*screen, "TvSignInError")), "The request was denied");
  advance(clock, 20s, *screen);
  EXPECT_EQ(polls(), 1u) << "no polls after a verdict";
  advance(clock, 5s, *screen);
  EXPECT_EQ(labelText(test::findNamedWidget(*screen, "TvSignInError")), "The code has expired");
  shoot("expired-light-en");

  // "Refresh code" has the focus: Return starts over with a new code.
  code(7);
  pairing.scriptPolls({FakeDevicePairing::pollError("authorization_pending")});
  auto* refresh = dynamic_cast<TvFocusButton*>(test::findNamedWidget(*screen, "TvRefreshCode"));
  ASSERT_NE(refresh, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return refresh->has_focus(); }));
  ASSERT_TRUE(test::pressKeys(*refresh, "Return"));
  // The first request came from show(), so the one caused by Return is the second.
  ASSERT_TRUE(test::pumpUntil([&] { return service.countOf(FakeDevicePairing::kCodePath) == 2; }, 20s));
  ASSERT_TRUE(showingCode(*screen));
  EXPECT_EQ(screen->errorCode(), std::nullopt);
  EXPECT_EQ(screen->intervalSeconds(), 7);
}

// Thirty seconds in the background would be six intervals of 5 s. On return a whole new interval
// starts: nothing at 4 s, the first poll at 5 s.
TEST_F(DeviceCodeSignInTest, NoPollsInTheBackground) {
  async::TestClock clock;
  code(5);
  auto* screen = show();
  ASSERT_TRUE(showingCode(*screen));
  appVisibility().isForeground.set(false);
  advance(clock, 30s, *screen);
  EXPECT_EQ(polls(), 0u);
  appVisibility().isForeground.set(true);
  advance(clock, 4s, *screen);
  EXPECT_EQ(polls(), 0u) << "not at once on return";
  advance(clock, 1s, *screen);
  EXPECT_EQ(polls(), 1u);
}

TEST_F(DeviceCodeSignInTest, GuestGrantOnAForeignHostEndsWithTheChecksText) {
  async::TestClock clock;
  code(5);
  pairing.scriptPolls({FakeDevicePairing::guestGrant("https://evil.example/sub/abc")});
  auto* screen = show();
  ASSERT_TRUE(showingCode(*screen));
  advance(clock, 5s, *screen);
  EXPECT_EQ(screen->errorCode(), "guest_refused");
  // The expected text comes from the same function the guest-link check uses for its refusals, so
  // rewording the message does not break the test, while showing a different reason does.
  EXPECT_EQ(labelText(test::findNamedWidget(*screen, "TvSignInError")),
            std::string(guestLinkRejectionText(*appLEn(), GuestLinkRejection::foreignHost)));
  // A refused grant must leave the viewer on this page, so no navigation may have been recorded.
  EXPECT_TRUE(nav.went.empty());
}

TEST_F(DeviceCodeSignInTest, SignInSelectsItsSubscriptionAfterTheSessionIsSignedIn) {
  // The virtual clock starts at the real time, the same base as the now + 3600 given to
  // startSession below. With different bases the two would disagree about how far ahead that
  // moment lies.
  async::TestClock& clock = lastingClock.emplace(std::chrono::system_clock::now());
  code(5);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  pairing.scriptPolls({FakeDevicePairing::signIn(service.startSession(now.count() + 3600), 42)});
  auto* screen = show();
  ASSERT_TRUE(showingCode(*screen));
  advance(clock, 5s, *screen);
  ASSERT_TRUE(test::pumpUntil([&] {
    return c->read(sessionProvider).hasValue() && c->read(sessionProvider).value().kind() == AuthKind::signedIn;
  }, 20s));
  // Waited for separately and after the sign-in: the subscription id 42 from the poll's answer
  // must end up as the active choice once the session is signed in.
  ASSERT_TRUE(test::pumpUntil([&] { return c->read(activeSubscriptionChoiceProvider).subscriptionId == 42; }, 20s));
  // A second store reads the keyring directly, so this proves that the tokens were written out and
  // are not merely held in the container's memory.
  TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
  const auto stored = async::runUntil(direct.readTokens(), 20s);
  ASSERT_TRUE(stored.has_value()) << "the pair is stored";
}

TEST_F(DeviceCodeSignInTest, BackKeysResumeGuestModeAndPopOrCloseTheClient) {
  struct Case {
    const char* keys;
    bool canPop;
    bool guestLinksStored;
    bool failedCode;  // "Refresh code" then holds the focus; else nothing on the page has it
  };
  const std::vector<Case> cases{
      {"Escape", false, false, false},
      {"BackSpace", false, false, true},
      {"XF86Back", true, false, true},
      // Last: the session stays a guest's from here on.
      {"BackSpace", true, true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", k.keys, k.canPop ? "over a page" : "alone", k.failedCode ? "failed" : "code"));
    // Each round begins with no stored guest link, so a Back key finds a guest session to resume
    // in the one case that saves a link itself.
    async::runUntil(clearStoredGuestLink(std::make_shared<KeyringSecureStorage>()), 20s);
    if (k.guestLinksStored) {
      GuestLinkStorage storage(std::make_shared<KeyringSecureStorage>());
      GuestLinkStore store;
      store.sessions.push_back(GuestLink{.id = -1, .link = "https://127.0.0.1/sub/guest", .createdAtMs = 1});
      async::runUntil(storage.saveGuestLinks(store), 20s);
    }
    int pops = 0, closes = 0;
    std::optional<AuthKind> kindAtPop;
    // After the first pop nothing is left below, just as in the real stack, so a second pop caused
    // by the same key would not be hidden.
    nav.canPop = [&k, &pops] { return k.canPop && pops == 0; };
    nav.pop = [&] {
      ++pops;
      // The session kind is recorded inside the pop. Read afterwards, it could not show whether
      // guest mode came back before the page left or after it.
      kindAtPop = c->read(sessionProvider).value().kind();
      return true;
    };
    // The two page states take the key by different routes. A failed code puts the focus on the
    // refresh button, which must let Back through; a shown code leaves no focused widget, so the
    // key has to be caught without one.
    if (k.failedCode) {
      pairing.scriptCodes({test::Reply::json(503, R"({"detail":"down"})")});
    } else {
      code(5);
    }
    auto* screen = show(false, false, [&closes] { ++closes; });
    ASSERT_TRUE(test::pumpUntil([&] { return !screen->loading(); }, 20s));
    if (k.failedCode) {
      auto* refresh = test::findNamedWidget(*screen, "TvRefreshCode");
      ASSERT_NE(refresh, nullptr);
      ASSERT_TRUE(test::pumpUntil([&] { return refresh->has_focus(); }));
    } else {
      ASSERT_TRUE(test::pumpUntil([&] { return window->window() && !gtk_window_get_focus(window->window()); }))
          << "nothing on the code page takes the focus";
    }
    ASSERT_TRUE(test::pressKeys(*screen, k.keys));
    ASSERT_TRUE(test::pumpUntil([&] { return pops + closes > 0; }, 20s));
    // Lets the page's own work finish in this round, since the navigation callbacks refer to
    // variables that end with it.
    if (screen->lastWork()) async::runUntil(*screen->lastWork(), 20s);
    test::pumpPending();
    EXPECT_EQ(pops, k.canPop ? 1 : 0);
    EXPECT_EQ(closes, k.canPop ? 0 : 1) << "with nothing below, Back asks to close the client";
    if (k.canPop) {
      ASSERT_TRUE(kindAtPop.has_value());
      EXPECT_EQ(*kindAtPop, k.guestLinksStored ? AuthKind::guest : AuthKind::signedOut)
          << "guest mode comes back before the page goes";
    }
    window.reset();
    test::pumpPending();
  }
  // The callbacks set in the loop hold references to its local variables, which are gone by now.
  // They are replaced before anything else can call them.
  nav.canPop = [] { return false; };
  nav.pop = [] { return false; };
  async::runUntil(clearStoredGuestLink(std::make_shared<KeyringSecureStorage>()), 20s);

  // The splash has nothing to focus and nothing below it.
  int closes = 0;
  window = std::make_unique<test::TestWindow>(1280, 720);
  auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  setPaletteScope(*root, lightTheme().palette);
  auto* splash = Gtk::manage(new TvSplashScreen([&closes] { ++closes; }));
  root->pack_start(*splash, Gtk::PACK_EXPAND_WIDGET);
  window->setChild(GTK_WIDGET(root->gobj()));
  ASSERT_TRUE(window->showAndWait());
  ASSERT_TRUE(test::pressKeys(*splash, "Escape"));
  ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }, 20s));
  // Three keys are sent but one more close is expected: Return and space must be ignored, and
  // BackSpace brings the count from 1 to 2.
  ASSERT_TRUE(test::pressKeys(*splash, "Return space BackSpace"));
  ASSERT_TRUE(test::pumpUntil([&] { return closes >= 2; }, 20s));
  // Runs what is still queued, so that a late extra close would be counted before the exact
  // comparison.
  test::pumpPending();
  EXPECT_EQ(closes, 2) << "other keys do nothing";
}

TEST_F(DeviceCodeSignInTest, ShotsInBothLanguagesAndPalettes) {
  for (const test::Look& look : test::kEveryLook) {
    async::TestClock clock;
    code(5);
    auto* screen = show(look.dark, look.russian);
    ASSERT_TRUE(showingCode(*screen));
    shoot(fmt::format("code-{}", look.name));
    window.reset();
    test::pumpPending();
  }
  // A long code stays on one line, whole, beside the QR code.
  for (const bool ru : {false, true}) {
    async::TestClock clock;
    // Fourteen characters instead of the usual nine, tried in both languages because the text
    // beside the code differs in length.
    pairing.scriptCodes({FakeDevicePairing::deviceCode("dev-2", "WDJB-MJHT-KQ7P", service.baseUrl() + "/device?code=x",
                                                       600, 5)});
    auto* screen = show(false, ru);
    ASSERT_TRUE(showingCode(*screen));
    auto* userCode = dynamic_cast<PaletteLabel*>(test::findNamedWidget(*screen, "TvUserCode"));
    ASSERT_NE(userCode, nullptr);
    // Widgets have no final size until a frame has been laid out, so the measurements below have
    // to wait for one.
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
    EXPECT_EQ(pango_layout_get_line_count(userCode->get_layout()->gobj()), 1);
    int natural = 0, minimum = 0;
    // One Pango line rules out wrapping, but a shortened label also has one line. An allocated
    // width of at least the natural width shows that nothing was cut.
    userCode->get_preferred_width(minimum, natural);
    EXPECT_GE(userCode->get_allocated_width(), natural) << "not cut";
    int x = 0, y = 0;
    // The label's left edge in window coordinates plus its width gives its right edge, which must
    // stay clear of the overscan margin at the right of the 1280-pixel window.
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(userCode->gobj()), GTK_WIDGET(window->window()), 0, 0, &x, &y));
    EXPECT_LE(x + userCode->get_allocated_width(), 1280 - TvScaffold::kOverscanX) << "inside the page";
    shoot(fmt::format("code-long-light-{}", ru ? "ru" : "en"));
    window.reset();
    test::pumpPending();
  }

  code(5, 600, "http://insecure.example/device");
  auto* screen = show();
  ASSERT_TRUE(showingCode(*screen));
  EXPECT_EQ(test::findNamedWidget(*screen, "TvSignInQr"), nullptr) << "no QR code of a link that is not safe https";
  EXPECT_EQ(labelText(test::findNamedWidget(*screen, "TvUserCode")), "WDJB-MJHT");

  // Assigning the new window destroys the old one together with the page in it, so screen must not
  // be used from here on.
  window = std::make_unique<test::TestWindow>(1280, 720);
  auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  setPaletteScope(*root, darkTheme().palette);
  root->pack_start(*Gtk::manage(new TvSplashScreen()), Gtk::PACK_EXPAND_WIDGET);
  window->setChild(GTK_WIDGET(root->gobj()));
  ASSERT_TRUE(window->showAndWait());
  // The splash has far less on it than the code page, so its size floor is lower.
  shoot("splash-dark", 4000);
}

}  // namespace
}  // namespace qv
