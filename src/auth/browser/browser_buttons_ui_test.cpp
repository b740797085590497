// The browser sign-in buttons on the sign-in and registration screens, in real windows on
// the test's own display, clicked through the X server: the press opens the authorize URL in
// the desktop's (recording) https handler, its button turns into "Cancel" while the others
// wait, a cancel frees the port at once, a link still owed opens its screen, and a service
// that does not offer Telegram says so. Each test runs in a network namespace of its own so
// that the fixed ports never collide; shots of both screens in both languages and palettes.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <filesystem>

#include "auth/browser/browser_buttons.h"
#include "auth/browser/browser_texts.h"
#include "auth/browser/browser_window_testing.h"
#include "auth/browser/loopback_sign_in.h"
#include "auth/browser/oauth_services.h"
#include "auth/email/auth_screens_testing.h"
#include "auth/email/register_screen.h"
#include "auth/email/sign_in_screen.h"
#include "auth/session/session_controller.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "service/api/service_endpoint.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/theme/app_theme.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/dbus_session.h"
#include "support/fake_service/browser_providers.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/netns.h"
#include "support/prerequisites.h"
#include "support/recording_url_handler.h"
#include "support/x_input.h"
#include "support/widget_lookup.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowserProviders;

// Bound at namespace scope, so the handler is installed before main and any test runs. All tests
// share it.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https"});

// Adds the browser's side to the window fixture: whether a loopback port is held, and the request
// a browser makes when the provider sends it back.
class BrowserButtonsTest : public test::BrowserWindowTest {
 protected:
  BrowserButtonsTest() : BrowserWindowTest("auth-browser", "qv-browser-ui-") {}
  void SetUp() override {
    // URLs left by an earlier test would otherwise satisfy this test's wait for the first one.
    kHandler.clear();
    BrowserWindowTest::SetUp();
  }
  // Finds out by binding the port itself; the server is a local, so the port is not kept after the
  // check. Any exception counts as "not free".
  bool portFree(std::uint16_t port) {
    try {
      auto server = bindLoopbackServer(port);
      return true;
    } catch (...) {
      return false;
    }
  }
  // Plays the browser coming back from the provider: a GET to the loopback callback with the given
  // query, returning the HTTP status.
  int browserReturns(std::uint16_t port, std::string_view path, const std::string& query) {
    http::ClientOptions options;
    // Accepts every status, so that an error answer reaches the test as a number to compare and
    // not as an exception.
    options.validateStatus = [](int) { return true; };
    options.responseType = http::ResponseType::text;
    http::Client client(options);
    auto fetching = client.get("http://127.0.0.1:" + std::to_string(port) + std::string(path) + "?" + query);
    // Waits by running the main loop, not by blocking: the sign-in that has to answer this request
    // lives in the same process.
    return async::runUntil(fetching, 20s).status;
  }
};

// Throws when the row is missing, so a test fails with a clear message before it uses a null
// pointer.
BrowserSignInButtons& buttonsOf(Gtk::Widget& screen) {
  auto* buttons = test::findDescendant<BrowserSignInButtons>(screen);
  if (!buttons) throw std::runtime_error("no browser buttons");
  return *buttons;
}

// Follows one Google press from idle to waiting and back, checking at each stage the buttons, the
// screen's busy state and the port.
TEST_F(BrowserButtonsTest, AWaitingPressTurnsIntoCancelWhichEndsItAndFreesThePort) {
  auto* screen = new SignInScreen(*c, nav);
  show(screen, false, false);
  BrowserSignInButtons& buttons = buttonsOf(*screen);
  EXPECT_EQ(buttons.divider().captionText(), "OR");
  EXPECT_EQ(buttons.googleButton().labelText(), "Continue with Google");
  EXPECT_EQ(buttons.telegramButton().labelText(), "Continue with Telegram");

  ASSERT_TRUE(test::clickWidget(GTK_WIDGET(buttons.googleButton().gobj())));
  // The URL arrives some time after the click, once the sign-in has been prepared, so the loop is
  // pumped until the handler has it.
  ASSERT_TRUE(test::pumpUntil([&] { return !kHandler.received().empty(); }, 20s));
  // The state in the opened URL must be the one the fake provider issued, since it ties the
  // browser's return to this attempt.
  EXPECT_EQ(authorizeUrlState(kHandler.received().front()), providers.googleState());
  ASSERT_TRUE(test::pumpUntil([&] { return buttons.googleButton().labelText() == "Cancel"; }));
  EXPECT_TRUE(buttons.googleButton().busy());
  // While waiting, the pressed button alone keeps an action, now the cancel; Telegram and the
  // e-mail sign-in have theirs taken away.
  EXPECT_TRUE(buttons.googleButton().hasAction());
  EXPECT_FALSE(buttons.telegramButton().hasAction());
  EXPECT_FALSE(screen->signInButton().hasAction());
  EXPECT_TRUE(screen->busy());
  // The port is held for the whole wait, which gives the check after the cancel its meaning.
  EXPECT_FALSE(portFree(kGoogleLoopbackPort));
  shoot("sign-in-waiting-en-light");

  // The same button is clicked again, and this time the click cancels.
  ASSERT_TRUE(test::clickWidget(GTK_WIDGET(buttons.googleButton().gobj())));
  // runGoogle clears the flag and calls `changed` before it shows the toast, so once the toast is
  // up the checks below need no further wait.
  ASSERT_TRUE(test::pumpUntil([&] { return toastText() == "Sign-in cancelled"; }, 20s)) << toastText();
  EXPECT_TRUE(portFree(kGoogleLoopbackPort));
  EXPECT_EQ(kind(), AuthKind::signedOut);
  EXPECT_EQ(buttons.googleButton().labelText(), "Continue with Google");
  EXPECT_FALSE(buttons.googleButton().busy());
  EXPECT_TRUE(buttons.telegramButton().hasAction());
  EXPECT_TRUE(screen->signInButton().hasAction());
  // The cancel came before any browser return, so nothing may have been sent to finish the
  // sign-in.
  EXPECT_EQ(service.countOf(FakeBrowserProviders::kGoogleFinalizePath), 0u);
  EXPECT_TRUE(nav.pushed.empty());
}

// Takes the sign-in through a full browser return whose outcome is "link_required", on the
// registration screen in Russian.
TEST_F(BrowserButtonsTest, ALinkStillOwedOpensTheLinkScreenWithTheResult) {
  providers.setGoogleOutcome({"link_required", "ann@example.com", "ann", std::nullopt});
  auto* screen = new RegisterScreen(*c, nav);
  show(screen, false, true);
  BrowserSignInButtons& buttons = buttonsOf(*screen);
  EXPECT_EQ(buttons.googleButton().labelText(), "Продолжить через Google");
  ASSERT_TRUE(test::clickWidget(GTK_WIDGET(buttons.googleButton().gobj())));
  ASSERT_TRUE(test::pumpUntil([&] { return !kHandler.received().empty(); }, 20s));
  ASSERT_TRUE(test::pumpUntil([&] { return buttons.googleButton().labelText() == "Отмена"; }));
  // The callback carries the issued state, so it is accepted and answered with 200; the code can
  // be anything the fake takes, here "c".
  EXPECT_EQ(browserReturns(kGoogleLoopbackPort, kGoogleCallbackPath, "state=" + providers.googleState() + "&code=c"),
            200);
  // The browser's answer and the navigation are separate events: the page may be served before the
  // result has been fetched and the screen pushed.
  ASSERT_TRUE(test::pumpUntil([&] { return !nav.pushed.empty(); }, 20s));
  EXPECT_EQ(nav.pushed, std::vector<std::string>{"/sign-in/google/link"});
  // The pointer form of any_cast gives null when the extra holds another type, so the assertion
  // below stops the test before the result is read.
  const auto* result = std::any_cast<GoogleFinalizeResult>(&nav.extras.front());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->status, GoogleFinalizeStatus::linkRequired);
  EXPECT_EQ(result->email, "ann@example.com");
  // An account that still has to be linked is not signed in yet.
  EXPECT_EQ(kind(), AuthKind::signedOut);
  // Needs no wait, because runGoogle clears the busy flag before it pushes the link screen.
  EXPECT_FALSE(buttons.googleButton().busy());
}

TEST_F(BrowserButtonsTest, TelegramNotOfferedShowsTheNeutralToastWithoutABrowser) {
  // A 501 from the login request is what reaches runTelegram as ApiNotImplementedException and
  // sets notOffered.
  service.script("POST", std::string(FakeBrowserProviders::kTelegramLoginPath), {test::Reply::json(501, "{}")});
  auto* screen = new SignInScreen(*c, nav);
  show(screen, true, false);
  BrowserSignInButtons& buttons = buttonsOf(*screen);
  ASSERT_TRUE(test::clickWidget(GTK_WIDGET(buttons.telegramButton().gobj())));
  ASSERT_TRUE(test::pumpUntil([&] { return toastText() == "Telegram sign-in isn't available yet"; }, 20s))
      << toastText();
  // The tone is checked besides the text, as a failure toast would differ in it.
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::neutral);
  // The refusal comes before there is a URL to open, so the browser must not have been started and
  // the port must not be left bound.
  EXPECT_TRUE(kHandler.received().empty());
  EXPECT_TRUE(portFree(kTelegramLoopbackPort));
  EXPECT_FALSE(buttons.telegramButton().busy());
  EXPECT_EQ(kind(), AuthKind::signedOut);
}

// Makes pictures for each look and compares nothing itself; it fails only if showing or shooting a
// screen does.
TEST_F(BrowserButtonsTest, ShotsOfBothScreensInBothLanguagesAndPalettes) {
  for (const test::Look& look : test::kEveryLook) {
    show(new SignInScreen(*c, nav), look.dark, look.russian);
    shoot(fmt::format("sign-in-{}", look.name));
    // Closes the sign-in window before the registration screen is shown, so each shot has one
    // window of its own.
    window.reset();
    show(new RegisterScreen(*c, nav), look.dark, look.russian);
    shoot(fmt::format("register-{}", look.name));
    window.reset();
  }
}

}  // namespace
}  // namespace qv
