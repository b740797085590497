// The e-mail road's screens in real windows on the test's own display, against the fake
// service and a real keyring: typing and clicks through the X server, and a shot of every
// screen in both languages and palettes for a person to look at.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <filesystem>

#include "auth/email/change_password_screen.h"
#include "auth/email/email_session.h"
#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_layout.h"
#include "auth/email/forgot_password_screen.h"
#include "auth/email/auth_screens_testing.h"
#include "auth/email/register_screen.h"
#include "auth/email/sign_in_screen.h"
#include "auth/email/verify_email_screen.h"
#include "auth/session/session_controller.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/theme/app_theme.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/dbus_session.h"
#include "support/fake_service/email_accounts.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/overlay_host.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Drives real screens against a fake service. Each test gets its own display, service, accounts
// and container, so counts of requests and pops start from nothing. The tests act through the X
// server and then pump the main loop until the expected state shows, because both input and
// service answers arrive asynchronously.
class EmailScreensTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, while TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    c.start();
    // Waits until the session has loaded. state() takes the value without asking whether there is
    // one, so it relies on this wait.
    async::runUntil(c->read(sessionProvider.future()), 30s);
  }
  // The window closes before the container stops, because the screen in it still listens to the
  // container's session.
  void TearDown() override {
    window.close();
    c.stop();
  }
  // Shows the screen in a 480 × 900 window of the look.
  void show(Gtk::Widget* screen, bool dark, bool russian) { ASSERT_TRUE(window.show(screen, dark, russian)); }
  void shoot(const std::string& name) { window.shoot(name); }
  // Returns a copy, so a test's assertion is unaffected by a later change of the session.
  AuthState state() { return c->read(sessionProvider).value(); }

  // Members are built in this order and destroyed in reverse. The display comes first because the
  // window needs one, and the window comes last so its screen goes before the clock, the
  // navigation and the container it uses.
  test::PrivateDisplay display{"1280x1024x24"};
  // Declared ahead of the accounts and the container, which both take a reference or pointer to
  // it.
  test::FakeService service;
  test::FakeEmailAccounts accounts{service};
  test::AppContainer c{"qv-email-ui-", {.service = &service, .keyring = true}};
  // Follows the container because the value is the container's own folder, which keeps data
  // written under this variable out of the user's home.
  test::ScopedEnv home{"XDG_DATA_HOME", c.folder().string()};
  test::RecordedNavigation nav;
  // Declared before the window's screen goes, after it is gone: a countdown's timer lives on it.
  std::optional<async::TestClock> clock;
  test::LookWindow window{"auth-email"};
};

using test::typeInto;

// Walks both sides of the length limit. Five characters are stopped on the screen with no request
// sent; a sixth lets the attempt through, and the service refuses it because no account was added.
// The refusal is in Russian on an English screen, since the service's message is shown as it came.
TEST_F(EmailScreensTest, SignInRefusesAShortPasswordWithoutACallThenShowsTheServicesRefusal) {
  auto* screen = new SignInScreen(*c, nav);
  show(screen, false, false);
  ASSERT_TRUE(test::clickWidget(screen->emailField().entry()));
  // The spaces around the address and its capitals are deliberate: the request checked below
  // carries it trimmed but with its case kept.
  ASSERT_TRUE(test::typeText(screen->emailField().entry(), " Ann@Example.com "));
  ASSERT_TRUE(test::clickWidget(screen->passwordField().entry()));
  ASSERT_TRUE(test::typeText(screen->passwordField().entry(), "12345"));
  // Typed keys arrive through the main loop, so the click has to wait until the field really holds
  // the text.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->passwordController()->get_text() == "12345"; }));
  ASSERT_TRUE(test::clickWidget(screen->signInButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->passwordField().errorText().has_value(); }));
  EXPECT_EQ(screen->passwordField().errorText(), "At least 6 characters");
  // A count of zero shows that the length error came from the screen and not from an answer.
  EXPECT_EQ(service.countOf(test::FakeEmailAccounts::kLoginPath), 0u);
  shoot("sign-in-short-password-en-light");

  ASSERT_TRUE(test::clickWidget(screen->passwordField().entry()));
  // A click may leave the caret in the middle of the text. End moves it behind the last character,
  // so the added 6 turns "12345" into "123456".
  ASSERT_TRUE(test::pressKeys(screen->passwordField().entry(), "End"));
  ASSERT_TRUE(test::typeText(screen->passwordField().entry(), "6"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->passwordController()->get_text() == "123456"; }));
  ASSERT_TRUE(test::clickWidget(screen->signInButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value(); }, 20s));
  EXPECT_EQ(*screen->errorText(), "Неверный email или пароль");
  const auto sent = nlohmann::json::parse(service.requestsTo(test::FakeEmailAccounts::kLoginPath).back().body);
  EXPECT_EQ(sent["email"], "Ann@Example.com");
  EXPECT_TRUE(screen->signInButton().hasAction()) << "enabled again after the attempt";
  shoot("sign-in-refused-en-light");
}

// The notice is stored before the screen exists, as it is after a password change. Showing it must
// also empty the provider, which is what keeps the next sign-in screen from repeating it.
TEST_F(EmailScreensTest, SignInShowsThePasswordChangedNoticeOnce) {
  c->read(authNoticeProvider.notifier())->set(AuthNotice::passwordChanged);
  auto* screen = new SignInScreen(*c, nav);
  show(screen, true, true);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->noticeShown(); }));
  EXPECT_EQ(c->read(authNoticeProvider), std::nullopt);
  ASSERT_TRUE(test::clickWidget(screen->forgotLink()));
  ASSERT_TRUE(test::pumpUntil([&] { return !nav.pushed.empty(); }));
  EXPECT_EQ(nav.pushed.back(), "/forgot-password");
  shoot("sign-in-notice-ru-dark");
}

TEST_F(EmailScreensTest, RegistrationAsksForTheTermsFirstThenRegisters) {
  auto* screen = new RegisterScreen(*c, nav);
  show(screen, false, false);
  ASSERT_TRUE(test::clickWidget(screen->createButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->terms().errorShown(); }));
  EXPECT_EQ(screen->terms().errorText(), "Accept the terms to create an account");
  EXPECT_FALSE(screen->usernameField().errorText()) << "the fields wait for their first edit";
  shoot("register-terms-en-light");
  ASSERT_TRUE(test::clickWidget(screen->terms().checkbox()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->termsAccepted(); }));
  EXPECT_FALSE(screen->terms().errorShown());
  ASSERT_TRUE(test::clickWidget(screen->usernameField().entry()));
  ASSERT_TRUE(test::typeText(screen->usernameField().entry(), "NewUser"));
  ASSERT_TRUE(test::clickWidget(screen->emailField().entry()));
  ASSERT_TRUE(test::typeText(screen->emailField().entry(), "New@Example.com"));
  ASSERT_TRUE(test::clickWidget(screen->passwordField().field().entry()));
  ASSERT_TRUE(test::typeText(screen->passwordField().field().entry(), "Passw0rd1"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->passwordField().field().text() == "Passw0rd1"; }));
  ASSERT_TRUE(test::clickWidget(screen->createButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return state().is<EmailNotVerifiedAuthState>(); }, 20s));
  EXPECT_EQ(state().as<EmailNotVerifiedAuthState>()->email, "new@example.com");
  const auto sent = nlohmann::json::parse(service.requestsTo(test::FakeEmailAccounts::kRegisterPath).back().body);
  EXPECT_EQ(sent["username"], "newuser");
  EXPECT_EQ(sent["email"], "New@Example.com");
  // With no referral code given, the key is left out of the request altogether.
  EXPECT_FALSE(sent.contains("referral_code"));
}

// Covers one wrong and one right code on the same screen. The confirm button is never clicked:
// typing the sixth digit is enough to submit.
TEST_F(EmailScreensTest, TheCodeStepShowsTheRefusalKeepsResendBackAndSignsIn) {
  // Registers without a screen first, so that the service has a code waiting for this address.
  async::runUntil(registerWithEmail(*c, "new@example.com", "Passw0rd1", std::nullopt, "newbie"), 30s);
  auto* screen = new VerifyEmailScreen(*c, nav, "new@example.com");
  show(screen, false, true);
  EXPECT_FALSE(screen->block().resendLink().hasAction());
  EXPECT_EQ(screen->block().resendLink().label().plainText(), "Повторить можно через 60 с");
  ASSERT_TRUE(test::clickWidget(screen->block().codeInput().entry()));
  ASSERT_TRUE(test::typeText(screen->block().codeInput().entry(), "000000"));
  // Waiting for the end of the work as well as for the error means the checks below read a settled
  // screen.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->showError() && !screen->busy(); }, 20s));
  EXPECT_EQ(screen->block().shownError(), "Неверный код. Осталось 2 попытки");
  EXPECT_TRUE(screen->block().highlighted());
  EXPECT_EQ(screen->codeText(), "000000") << "a wrong code stays";
  shoot("verify-wrong-code-ru-light");
  // The refused digits stay in the field, so it is emptied before the real code is typed.
  screen->block().codeInput().entry().set_text("");
  ASSERT_TRUE(test::clickWidget(screen->block().codeInput().entry()));
  ASSERT_TRUE(test::typeText(screen->block().codeInput().entry(), *accounts.codeFor("new@example.com")));
  ASSERT_TRUE(test::pumpUntil([&] { return state().is<SignedInAuthState>(); }, 20s));
  // The state turns signed in before the submit's work has read it back; the container must
  // outlive that work.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->lastWork() && screen->lastWork()->isReady(); }, 20s));
}

// Follows a password change through a refusal and a success to the sign-in screen. The refusal
// must leave the session signed in and the form filled; the success must sign out and leave a
// notice that exactly one sign-in screen shows.
TEST_F(EmailScreensTest, APasswordChangeRefusedKeepsTheFormAndAGoodOneSignsOutWithTheNoticeOnce) {
  accounts.addAccount("ann@example.com", "secret-pass1", true);
  // The change needs a signed-in session, so this sign-in is a precondition and stops the test
  // when it fails.
  ASSERT_EQ(async::runUntil(signInWithEmail(*c, "ann@example.com", "secret-pass1"), 30s).kind(), AuthKind::signedIn);
  auto* screen = new ChangePasswordScreen(*c, nav);
  show(screen, false, false);
  typeInto(screen->currentField(), "wrong-one");
  typeInto(screen->newField(), "Newpass123");
  typeInto(screen->repeatField(), "Newpass123");
  ASSERT_TRUE(test::clickWidget(screen->changeButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value() && !screen->busy(); }, 20s));
  EXPECT_EQ(*screen->errorText(), "Current password is incorrect");
  EXPECT_EQ(screen->currentField().text(), "wrong-one") << "the form stays as typed";
  EXPECT_EQ(screen->newField().text(), "Newpass123");
  EXPECT_EQ(state().kind(), AuthKind::signedIn);
  shoot("change-password-refused-en-light");

  // Only the current password is corrected. The two new-password fields still hold what was typed
  // before the refusal, so the second attempt also proves that the form was kept.
  typeInto(screen->currentField(), "secret-pass1");
  ASSERT_TRUE(test::clickWidget(screen->changeButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return state().kind() == AuthKind::signedOut; }, 20s));
  EXPECT_EQ(accounts.passwordOf("ann@example.com"), "Newpass123");
  // Reading the provider does not use the notice up, so the sign-in screen below still finds it.
  EXPECT_EQ(c->read(authNoticeProvider), AuthNotice::passwordChanged);

  // The router then shows the sign-in screen: the notice there once, and not on the next one.
  auto* signIn = new SignInScreen(*c, nav);
  show(signIn, false, false);
  ASSERT_TRUE(test::pumpUntil([&] { return signIn->noticeShown(); }));
  EXPECT_EQ(authNoticeText(emailTexts.en, AuthNotice::passwordChanged), "Password changed. Sign in with the new one.");
  shoot("sign-in-after-password-change-en-light");
  auto* again = new SignInScreen(*c, nav);
  show(again, false, false);
  // The condition is never true, so this simply runs the main loop for 100 ms, time in which a
  // second notice could appear. The result is ignored because running out of time is the expected
  // end.
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(again->noticeShown());
}

// Measures the same bar on two screens and compares the numbers, so the test holds whatever the
// theme's actual sizes are.
TEST_F(EmailScreensTest, ResetPasswordHasTheRegistrationsTopBarWithItsBackArrow) {
  // Without a route to go back to, the scaffold gets no back arrow and there would be nothing to
  // measure.
  nav.poppable = true;
  struct Bar {
    int height = 0;
    int arrowX = 0;
  };
  // The top bar's back arrow: where it sits, and that a click on it goes back.
  const auto barOf = [&](Gtk::Widget* screen) -> Bar {
    show(screen, true, true);
    auto* scaffold = test::findDescendant<AuthScaffold>(*screen);
    EXPECT_NE(scaffold, nullptr);
    // The fatal assertion macros return without a value and cannot be used in a lambda that
    // returns a Bar, so the checks are non-fatal and an empty Bar is returned by hand.
    if (scaffold == nullptr) return {};
    auto* back = test::findDescendant<AuthIconLink>(scaffold->topBar());
    EXPECT_NE(back, nullptr) << "no back arrow";
    if (back == nullptr) return {};
    EXPECT_EQ(back->icon().plainText(), "arrow_back");
    // Both screens share one navigation record, so the click is judged by the increase: 0 to 1 on
    // the first screen, 1 to 2 on the second.
    const int pops = nav.pops;
    EXPECT_TRUE(test::clickWidget(*back));
    EXPECT_TRUE(test::pumpUntil([&] { return nav.pops == pops + 1; }));
    int x = 0, y = 0;
    // The position is taken relative to the screen, which makes the two screens' values
    // comparable.
    back->translate_coordinates(*screen, 0, 0, x, y);
    return {scaffold->topBar().get_allocated_height(), x};
  };
  const Bar registration = barOf(new RegisterScreen(*c, nav));
  shoot("register-top-bar-ru-dark");
  const Bar reset = barOf(new ForgotPasswordScreen(*c, nav, ""));
  shoot("forgot-top-bar-ru-dark");
  EXPECT_EQ(reset.height, registration.height);
  EXPECT_EQ(reset.arrowX, registration.arrowX);
}

// Goes through sending, waiting, a failed resend and the return to the form. The service names 42
// seconds: after 41 the link still reads 1s and does nothing, and one second later it can be
// clicked.
TEST_F(EmailScreensTest, RecoveryCountsDownTheResendKeepsTheSentViewOnAFailureAndReturnsToTheForm) {
  // The test clock has to be in place before the screen starts its countdown; the seconds then
  // pass only through advance.
  clock.emplace();
  accounts.setNextResendSeconds(42);
  auto* screen = new ForgotPasswordScreen(*c, nav, "ann@example.com");
  show(screen, false, false);
  EXPECT_EQ(screen->emailText(), "ann@example.com");
  ASSERT_TRUE(test::clickWidget(screen->sendButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->sentAddress().has_value() && !screen->busy(); }, 20s));
  // The stack names its new child as soon as the slide begins. Positions measured before the
  // transition ends would be those of a moving view.
  ASSERT_TRUE(test::pumpUntil([&] {
    return screen->views().get_visible_child_name() == "sent" && !screen->views().get_transition_running();
  }));
  EXPECT_EQ(screen->resendLink().label().plainText(), "Resend available in 42s");
  EXPECT_FALSE(screen->resendLink().hasAction());
  // The resend link and "Use a different address" share one row, side by side.
  int resendX = 0, resendY = 0, otherX = 0, otherY = 0;
  ASSERT_TRUE(screen->resendLink().translate_coordinates(*screen, 0, 0, resendX, resendY));
  ASSERT_TRUE(screen->differentAddressLink().translate_coordinates(*screen, 0, 0, otherX, otherY));
  EXPECT_EQ(resendY, otherY);
  EXPECT_GE(otherX, resendX + screen->resendLink().get_allocated_width());
  shoot("forgot-sent-countdown-en-light");
  clock->advance(41s);
  EXPECT_EQ(screen->resendLink().label().plainText(), "Resend available in 1s");
  EXPECT_FALSE(screen->resendLink().hasAction());
  clock->advance(1s);
  EXPECT_TRUE(screen->resendLink().hasAction());

  // Scripts a failure for the resend, so the sent view meets an error after an earlier success.
  service.script("POST", std::string(test::FakeEmailAccounts::kForgotPasswordPath),
                 {test::Reply::json(500, R"({"detail":"Mail is down"})")});
  ASSERT_TRUE(test::clickWidget(screen->resendLink()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value() && !screen->busy(); }, 20s));
  EXPECT_EQ(screen->views().get_visible_child_name(), "sent") << "a failed resend keeps the sent view";
  EXPECT_EQ(screen->sentAddress(), "ann@example.com");
  shoot("forgot-resend-failed-en-light");

  ASSERT_TRUE(test::clickWidget(screen->differentAddressLink()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->views().get_visible_child_name() == "form"; }));
  EXPECT_EQ(screen->emailText(), "ann@example.com") << "the form comes back with the last address";
  // Going back forgets the sent address, yet the form keeps it as editable text.
  EXPECT_FALSE(screen->sentAddress().has_value());
  // Two requests: the first send and the failed resend. Returning to the form sends nothing.
  EXPECT_EQ(service.countOf(test::FakeEmailAccounts::kForgotPasswordPath), 2u);
}

// The first wait of 60 seconds starts with the screen itself, before any resend; the second takes
// its length from the answer. Each is checked one second before its end and at its end: 59 and 60,
// then 119 and 120.
TEST_F(EmailScreensTest, TheCodeStepHoldsResendFor60SecondsThenForTheDelayTheServiceNames) {
  clock.emplace();
  async::runUntil(registerWithEmail(*c, "new@example.com", "Passw0rd1", std::nullopt, "newbie"), 30s);
  auto* screen = new VerifyEmailScreen(*c, nav, "new@example.com");
  show(screen, true, false);
  auto& resend = screen->block().resendLink();
  EXPECT_EQ(resend.label().plainText(), "Resend available in 60s");
  clock->advance(59s);
  EXPECT_FALSE(resend.hasAction());
  clock->advance(1s);
  ASSERT_TRUE(resend.hasAction());
  // Differs from the initial 60, so a label showing 120 can only come from the service's answer.
  accounts.setNextResendSeconds(120);
  ASSERT_TRUE(test::clickWidget(resend));
  ASSERT_TRUE(test::pumpUntil([&] { return resend.label().plainText() == "Resend available in 120s"; }, 20s));
  EXPECT_EQ(service.countOf(test::FakeEmailAccounts::kResendPath), 1u);
  shoot("verify-resend-120-en-dark");
  clock->advance(119s);
  EXPECT_FALSE(resend.hasAction());
  clock->advance(1s);
  EXPECT_TRUE(resend.hasAction());
}

// Every screen of the road in the four looks, for a person to look at.
TEST_F(EmailScreensTest, EveryScreenInBothLanguagesAndPalettes) {
  // Five screens in each look give separate files because the look's name is part of the shot's
  // name. The trace adds that name to a failure message, which would otherwise not tell which
  // round failed.
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    show(new SignInScreen(*c, nav), look.dark, look.russian);
    shoot(fmt::format("gallery-sign-in-{}", look.name));
    show(new RegisterScreen(*c, nav), look.dark, look.russian);
    shoot(fmt::format("gallery-register-{}", look.name));
    show(new VerifyEmailScreen(*c, nav, "ann@example.com"), look.dark, look.russian);
    shoot(fmt::format("gallery-verify-{}", look.name));
    show(new ForgotPasswordScreen(*c, nav, ""), look.dark, look.russian);
    shoot(fmt::format("gallery-forgot-{}", look.name));
    show(new ChangePasswordScreen(*c, nav), look.dark, look.russian);
    shoot(fmt::format("gallery-change-password-{}", look.name));
  }
}

}  // namespace
}  // namespace qv
