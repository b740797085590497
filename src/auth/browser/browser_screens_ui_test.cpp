// The screens that finish a browser sign-in, in real windows on the test's own display: the
// results come from the fake service's providers through the real loopback callback (each
// test in a network namespace of its own, the ports being fixed), the user types and clicks
// through the X server, and the tokens land in a real keyring. Shots of every screen in both
// languages and palettes.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <filesystem>

#include "auth/browser/browser_buttons.h"
#include "auth/browser/browser_routes.h"
#include "auth/browser/browser_session.h"
#include "auth/browser/browser_window_testing.h"
#include "auth/browser/google_link_screen.h"
#include "auth/browser/google_sign_up_screen.h"
#include "auth/browser/telegram_sign_up_screen.h"
#include "auth/controls/auth_notices.h"
#include "auth/email/auth_screens_testing.h"
#include "auth/email/sign_in_screen.h"
#include "auth/session/session_controller.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "platform/router/route_state.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/theme/app_theme.h"
#include "support/app_container.h"
#include "support/dbus_session.h"
#include "support/fake_service/browser_providers.h"
#include "support/fake_service/email_accounts.h"
#include "support/app_look.h"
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
using test::Reply;

// Installed during static initialisation, before any test runs. It records the https URLs the app
// opens, and one handler serves the whole process, so the tests must empty it between sign-ins.
const test::RecordingUrlHandler& kScreensHandler = test::RecordingUrlHandler::installAtStart({"https"});

// Combines the base window fixture with the fake providers, the recorded URLs and direct keyring
// access. A typical test obtains a result through googleResult or telegramResult, builds the page
// from it with page, shows it, drives it with input, and ends with settle.
class BrowserScreensTest : public test::BrowserWindowTest {
 protected:
  BrowserScreensTest() : BrowserWindowTest("auth-browser-screens", "qv-browser-screens-") {}
  // The recorded URLs and the keyring outlast a single fixture object, so both are emptied before
  // the base set-up runs. A pair left by an earlier test would otherwise make storedPair pass
  // without a sign-in.
  void SetUp() override {
    kScreensHandler.clear();
    async::runUntil(directTokens().clearTokens(), 20s);
    BrowserWindowTest::SetUp();
  }
  // Opens a separate store over the keyring on each call, so storedPair reports what was really
  // written there and not what the container holds in memory.
  static TokenStore directTokens() { return TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr); }
  std::optional<TokenPair> storedPair() { return async::runUntil(directTokens().readTokens(), 20s); }
  // Gives the JSON body of the latest request to the path, or a null value when there was none.
  // Indexing that null value yields null again, so a missing request shows up as a failed
  // comparison rather than a crash.
  nlohmann::json lastBody(std::string_view path) {
    auto list = service.requestsTo(path);
    return list.empty() ? nlohmann::json() : nlohmann::json::parse(list.back().body);
  }
  // Plays the browser: waits for the authorize URL, then comes back on the loopback callback.
  void browserReturns(bool telegram) {
    // The callback may come only after the app has opened its URL, so this wait must stay ahead of
    // the request. A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(test::pumpUntil([&] { return !kScreensHandler.received().empty(); }, 20s));
    const std::uint16_t port = telegram ? kTelegramLoopbackPort : kGoogleLoopbackPort;
    const std::string_view path = telegram ? kTelegramCallbackPath : kGoogleCallbackPath;
    const std::string state = telegram ? providers.telegramState() : providers.googleState();
    http::ClientOptions options;
    // Every status passes validation, so an error answer from the callback reaches the check below
    // as a number instead of being thrown by the client.
    options.validateStatus = [](int) { return true; };
    options.responseType = http::ResponseType::text;
    http::Client client(options);
    auto fetching =
        client.get("http://127.0.0.1:" + std::to_string(port) + std::string(path) + "?state=" + state + "&code=c");
    EXPECT_EQ(async::runUntil(fetching, 20s).status, 200);
  }
  // A Google sign-in that the service answers with the outcome.
  GoogleFinalizeResult googleResult(FakeBrowserProviders::Outcome outcome) {
    // The outcome is set before the sign-in starts, and the handler is emptied so that
    // browserReturns waits for this attempt's URL and not an earlier one. The future stays pending
    // while the callback is played, and only then is it run to its end.
    providers.setGoogleOutcome(std::move(outcome));
    kScreensHandler.clear();
    auto signingIn = signInWithGoogle(*c);
    browserReturns(false);
    return async::runUntil(signingIn, 30s);
  }
  TelegramFinalizeResult telegramResult(std::optional<std::string> suggested) {
    // Only the suggested name varies; the outcome is a required registration each time. The rest
    // follows the order of googleResult, with the Telegram port, path and state.
    providers.setTelegramOutcome({"register_required", std::nullopt, std::nullopt, std::move(suggested)});
    kScreensHandler.clear();
    auto signingIn = signInWithTelegram(*c);
    browserReturns(true);
    return async::runUntil(signingIn, 30s);
  }
  // The page gets the fixture's own navigation, whose pushed and extras lists the tests read.
  BrowserRoutePages pages() { return browserRoutePages(*c, std::function<AuthNavigation()>([this]() -> AuthNavigation { return nav; })); }
  // Calls the builder directly with the extra in a bare state. The guards are not run, so the
  // caller must pass a fitting result.
  Gtk::Widget* page(const router::PageBuilder& builder, std::any extra) {
    router::RouteState state;
    state.extra = std::move(extra);
    return builder(state);
  }
  // Waits for the screen's last piece of work: the container must outlive it.
  template <class Screen>
  void settle(Screen& screen) {
    // A screen that never started any work counts as settled. A visible result, such as the
    // signed-in state, can appear before the screen's own future is ready, hence this extra wait.
    ASSERT_TRUE(test::pumpUntil([&] { return !screen.lastWork() || screen.lastWork()->isReady(); }, 30s));
  }

  test::FakeEmailAccounts accounts{service};
  // Empty means real time. A test that moves time must fill it before the screen starts its
  // countdown.
  std::optional<async::TestClock> clock;
};

using test::typeInto;

// Follows one link from the button press to the stored tokens, with a refused password on the way.
// The service's address has spaces around it and capitals; the chip must drop the spaces and keep
// the capitals.
TEST_F(BrowserScreensTest, ALinkOwedFromThePressIsFinishedWithTheAccountsPassword) {
  providers.setGoogleOutcome({"link_required", " Ann@Example.com ", "ann", std::nullopt});
  providers.setLinkPassword("link-pass1");
  auto* signIn = new SignInScreen(*c, nav);
  show(signIn, false, false);
  auto* buttons = test::findDescendant<BrowserSignInButtons>(*signIn);
  ASSERT_NE(buttons, nullptr);
  ASSERT_TRUE(test::clickWidget(buttons->googleButton()));
  browserReturns(false);
  ASSERT_TRUE(test::pumpUntil([&] { return !nav.pushed.empty(); }, 20s));
  ASSERT_EQ(nav.pushed.back(), "/sign-in/google/link");
  // A link still owed is not a sign-in: the session settles as signed out while the result goes to
  // the next page.
  EXPECT_EQ(kind(), AuthKind::signedOut);

  // The extra recorded at the push is fed to the real builder, so this covers the hand-over
  // between the two screens as well.
  auto* screen = dynamic_cast<GoogleLinkScreen*>(page(pages().googleLink, nav.extras.back()));
  ASSERT_NE(screen, nullptr);
  show(screen, false, false);
  EXPECT_EQ(screen->chipText(), "Ann@Example.com");
  ASSERT_NE(screen->chip(), nullptr);
  EXPECT_TRUE(screen->passwordField().obscured());
  EXPECT_FALSE(screen->linkButton().hasAction()) << "nothing typed yet";
  ASSERT_TRUE(test::clickWidget(screen->visibilityToggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->passwordField().obscured(); }));

  typeInto(screen->passwordField(), "wrong-pass");
  EXPECT_TRUE(screen->linkButton().hasAction());
  ASSERT_TRUE(test::clickWidget(screen->linkButton()));
  // Waits for both the error and the end of the work, since the checks below need a screen that is
  // free again.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value() && !screen->busy(); }, 20s));
  // The screen is in English, yet the text is Russian: the service's refusal is shown as it came,
  // not translated.
  EXPECT_EQ(*screen->errorText(), "Неверный пароль");
  EXPECT_TRUE(screen->errorLineShown());
  EXPECT_EQ(kind(), AuthKind::signedOut);
  EXPECT_EQ(screen->passwordField().text(), "wrong-pass") << "the password stays for another try";
  shoot("google-link-refused-en-light");

  // The click moves the focus into the entry and End puts the cursor last, so BackSpace removes
  // one character. That single edit is enough to clear the error.
  ASSERT_TRUE(test::clickWidget(screen->passwordField().entry()));
  ASSERT_TRUE(test::pressKeys(screen->passwordField().entry(), "End BackSpace"));
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->errorText().has_value(); }));
  EXPECT_FALSE(screen->errorLineShown()) << "an edit clears the error";

  // The field still holds the rest of the first password. The exact comparison of the sent body
  // below relies on typeInto replacing the text, not adding to it.
  typeInto(screen->passwordField(), "link-pass1");
  // This time the form is submitted with the Return key; the first try used the button.
  ASSERT_TRUE(test::pressKeys(screen->passwordField().entry(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return kind() == AuthKind::signedIn; }, 20s));
  settle(*screen);
  // Nothing has been pushed since the link page, so the last extra is still its result. The
  // request must carry that result's session.
  const auto* result = std::any_cast<GoogleFinalizeResult>(&nav.extras.back());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(lastBody(FakeBrowserProviders::kGoogleLinkPath)["oauth_session"], result->session);
  EXPECT_EQ(lastBody(FakeBrowserProviders::kGoogleLinkPath)["password"], "link-pass1");
  EXPECT_TRUE(storedPair().has_value()) << "the pair is in the keyring";
}

// The chip shows the email, or the username when there is none, while password recovery is given
// the email alone. For a username of " ann " and no email the chip reads "ann" and recovery gets
// an empty string. A blank email counts as none, so the third row has no chip.
TEST_F(BrowserScreensTest, TheLinkChipAndTheRecoveryTakeTheEmailOnly) {
  struct Row {
    std::optional<std::string> email, username;
    std::optional<std::string> chip;
    std::string recovery;
  };
  const Row rows[] = {
      {" ann@example.com ", "ann", "ann@example.com", "ann@example.com"},
      {std::nullopt, " ann ", "ann", ""},
      {"  ", std::nullopt, std::nullopt, ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.email.value_or("<none>") + " / " + row.username.value_or("<none>"));
    // Emptied for each row, otherwise the wait after the click would be met by the previous row's
    // push.
    nav.pushed.clear();
    nav.extras.clear();
    GoogleFinalizeResult result{GoogleFinalizeStatus::linkRequired, "s", row.email, row.username, std::nullopt};
    auto* screen = dynamic_cast<GoogleLinkScreen*>(page(pages().googleLink, result));
    ASSERT_NE(screen, nullptr);
    show(screen, false, false);
    EXPECT_EQ(screen->chipText(), row.chip);
    EXPECT_EQ(screen->chip() != nullptr, row.chip.has_value());
    ASSERT_TRUE(test::clickWidget(screen->forgotLink()));
    ASSERT_TRUE(test::pumpUntil([&] { return !nav.pushed.empty(); }));
    EXPECT_EQ(nav.pushed.back(), "/forgot-password");
    // The extra must hold a std::string even without an email; an empty std::any would fail here.
    const auto* passed = std::any_cast<std::string>(&nav.extras.back());
    ASSERT_NE(passed, nullptr);
    EXPECT_EQ(*passed, row.recovery);
    // Each row ends without a window, so the next one clicks in a window of its own.
    window.reset();
  }
}

// Checks the order of the form's gates: terms first, then the fields, then the request. The result
// comes from a real sign-in, so the session sent at the end is one the fake service issued.
TEST_F(BrowserScreensTest, AGoogleSignUpAsksForTheTermsFirstThenCreatesTheAccount) {
  const GoogleFinalizeResult result = googleResult({"register_required", "new@example.com", std::nullopt, "new_user"});
  ASSERT_EQ(result.status, GoogleFinalizeStatus::registerRequired);
  auto* screen = dynamic_cast<GoogleSignUpScreen*>(page(pages().googleSignUp, result));
  ASSERT_NE(screen, nullptr);
  show(screen, false, true);
  BrowserSignUpForm& form = screen->form();
  EXPECT_EQ(form.usernameField().text(), "new_user") << "the service's suggestion";
  ASSERT_NE(screen->chip(), nullptr);
  EXPECT_EQ(screen->chip()->addressLabel().plainText(), "new@example.com");

  // Pressed with the terms unticked and the password empty. Only the terms may complain, and no
  // request may leave.
  ASSERT_TRUE(test::clickWidget(screen->createButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return form.terms().errorShown(); }));
  EXPECT_EQ(form.terms().errorText(), "Чтобы создать аккаунт, примите условия");
  EXPECT_FALSE(form.passwordField().field().errorText()) << "the fields wait behind the terms";
  EXPECT_EQ(service.countOf(FakeBrowserProviders::kGoogleCompletePath), 0u);
  shoot("google-sign-up-terms-ru-light");

  ASSERT_TRUE(test::clickWidget(form.terms().checkbox()));
  ASSERT_TRUE(test::pumpUntil([&] { return form.termsAccepted(); }));
  EXPECT_FALSE(form.terms().errorShown()) << "ticking hides the error";
  // Typed with capitals to show the change on the way out: "New_User" is sent as "new_user". The
  // password next to it has spaces at both ends, which must survive.
  typeInto(form.usernameField(), "New_User");
  typeInto(form.passwordField().field(), " Passw0rd1 ");
  ASSERT_TRUE(test::clickWidget(screen->createButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return kind() == AuthKind::signedIn; }, 20s));
  settle(*screen);
  const auto sent = lastBody(FakeBrowserProviders::kGoogleCompletePath);
  EXPECT_EQ(sent["oauth_session"], result.session);
  EXPECT_EQ(sent["username"], "new_user") << "trimmed and lower-cased";
  EXPECT_EQ(sent["password"], " Passw0rd1 ") << "a password is sent as typed";
  // One password is typed, and the same text fills both password members of the request.
  EXPECT_EQ(sent["repeat_password"], " Passw0rd1 ");
  // The referral field was never opened, so its member is left out of the body rather than sent
  // empty.
  EXPECT_FALSE(sent.contains("referral_code"));
  EXPECT_TRUE(storedPair().has_value());
}

// Built without the route, with a session the fake service never issued, so the refusal comes from
// its own check. The form is otherwise filled in correctly, which leaves the session as the one
// reason to refuse.
TEST_F(BrowserScreensTest, AGoogleSignUpShowsTheServicesRefusalInItsErrorLine) {
  auto* screen = new GoogleSignUpScreen(*c, nav, "expired-session", "", std::nullopt);
  show(screen, true, false);
  BrowserSignUpForm& form = screen->form();
  EXPECT_EQ(form.usernameField().text(), "") << "no suggestion, no name";
  EXPECT_EQ(screen->chip(), nullptr) << "no e-mail, no chip";
  ASSERT_TRUE(test::clickWidget(form.terms().checkbox()));
  typeInto(form.usernameField(), "bob");
  typeInto(form.passwordField().field(), "Passw0rd1");
  ASSERT_TRUE(test::clickWidget(form.referralField().link()));
  // The entry becomes usable only after the link is pressed. Being mapped is not enough, as it may
  // not have been given its height yet; above 10 pixels it can take a click.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto& entry = form.referralField().field().entry();
    return entry.get_mapped() && entry.get_allocated_height() > 10;
  }));
  // Lets the new layout reach the screen before the pointer is aimed at the field.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  typeInto(form.referralField().field(), " FRIEND ");
  ASSERT_TRUE(test::clickWidget(screen->createButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value() && !screen->busy(); }, 20s));
  settle(*screen);
  EXPECT_EQ(*screen->errorText(), "Сессия входа истекла");
  EXPECT_TRUE(screen->errorLineShown());
  // The typed code had spaces around it; they are trimmed and the capitals stay, unlike the
  // username, which is lower-cased.
  EXPECT_EQ(lastBody(FakeBrowserProviders::kGoogleCompletePath)["referral_code"], "FRIEND");
  EXPECT_EQ(kind(), AuthKind::signedOut);
  EXPECT_TRUE(screen->createButton().hasAction()) << "free for another try";
  shoot("google-sign-up-refused-en-dark");
}

// Walks the whole Telegram registration: an invalid email, step 1, a wrong code, a resend and the
// right code. The clock is replaced first, so the resend countdown moves only when the test
// advances it.
TEST_F(BrowserScreensTest, ATelegramSignUpGoesThroughBothStepsToSignedIn) {
  clock.emplace();
  // Differs from the initial 60 s on purpose: after the resend, 90 on the countdown can only have
  // come from the service.
  accounts.setNextResendSeconds(90);
  const TelegramFinalizeResult result = telegramResult("tg_user");
  ASSERT_EQ(result.status, TelegramFinalizeStatus::registerRequired);
  auto* screen = dynamic_cast<TelegramSignUpScreen*>(page(pages().telegramSignUp, result));
  ASSERT_NE(screen, nullptr);
  show(screen, false, false);
  EXPECT_EQ(screen->step(), 1);
  EXPECT_EQ(screen->stepCaptionText(), "STEP 1 OF 2");
  BrowserSignUpForm& form = screen->form();
  EXPECT_EQ(form.usernameField().text(), "tg_user");
  ASSERT_NE(form.emailField(), nullptr);

  // The terms are ticked first because an unticked box would stop the press before the email is
  // checked.
  ASSERT_TRUE(test::clickWidget(form.terms().checkbox()));
  ASSERT_TRUE(test::clickWidget(*screen->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return form.emailField()->errorText().has_value(); }));
  EXPECT_EQ(form.emailField()->errorText(), "Enter your email");
  EXPECT_EQ(service.countOf(FakeBrowserProviders::kTelegramRegisterPath), 0u);
  // No button is pressed between these edits. After the failed submit the error follows the text
  // by itself, from the missing email to the invalid one.
  typeInto(*form.emailField(), "nomail");
  EXPECT_EQ(form.emailField()->errorText(), "Invalid email") << "checked on every edit after the first submit";
  typeInto(*form.emailField(), " Tg@Example.com ");
  typeInto(form.passwordField().field(), "Passw0rd1");
  shoot("telegram-step1-en-light");
  ASSERT_TRUE(test::clickWidget(*screen->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == 2; }, 20s));
  // The step number changes as soon as the fade starts, so the test waits for the fade to end
  // before it reads the opacity and clicks in the second step.
  EXPECT_TRUE(screen->steps().fading()) << "the steps cross-fade";
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->steps().fading(); }, 5s));
  EXPECT_EQ(screen->steps().incomingOpacity(), 1.0);
  const auto registered = lastBody(FakeBrowserProviders::kTelegramRegisterPath);
  // Step 1 is identified by the session from the browser sign-in; step 2 switches to the one the
  // registration returns.
  EXPECT_EQ(registered["oauth_session"], *result.session);
  EXPECT_EQ(registered["email"], "Tg@Example.com");
  EXPECT_EQ(registered["username"], "tg_user");
  EXPECT_EQ(registered["repeat_password"], "Passw0rd1");
  EXPECT_EQ(screen->sentTo(), "Tg@Example.com");
  EXPECT_EQ(screen->stepCaptionText(), "STEP 2 OF 2");
  ASSERT_NE(screen->chip(), nullptr);
  EXPECT_EQ(screen->chip()->addressLabel().plainText(), "Tg@Example.com");
  ASSERT_NE(screen->codeBlock(), nullptr);
  VerificationCodeBlock& block = *screen->codeBlock();
  EXPECT_FALSE(block.resendLink().hasAction()) << "60 s before the first resend, whatever the expiry said";
  EXPECT_EQ(screen->countdown().value(), 60);

  // Five digits send nothing; a wrong six stay with the refusal.
  ASSERT_TRUE(test::clickWidget(block.codeInput().entry()));
  ASSERT_TRUE(test::typeText(block.codeInput().entry(), "12345"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->codeText() == "12345"; }));
  // Calls the submit directly, so the length check inside it is what holds the five digits back.
  screen->confirmCode();
  EXPECT_EQ(service.countOf(FakeBrowserProviders::kTelegramVerifyPath), 0u);
  // The sixth digit submits without any button. The code is then 123450, below the first code the
  // fake hands out, so it can't be right by chance.
  ASSERT_TRUE(test::typeText(block.codeInput().entry(), "0"));  // the fake's codes start at 400000
  ASSERT_TRUE(test::pumpUntil([&] { return screen->codeError().has_value() && !screen->busy(); }, 20s));
  EXPECT_EQ(service.countOf(FakeBrowserProviders::kTelegramVerifyPath), 1u);
  EXPECT_EQ(lastBody(FakeBrowserProviders::kTelegramVerifyPath)["oauth_session"], providers.registrationSession())
      << "the registration's session, not the OAuth one";
  EXPECT_EQ(screen->codeText().size(), 6u) << "a wrong code stays";
  EXPECT_TRUE(block.highlighted());
  shoot("telegram-step2-wrong-code-en-light");

  // The resend waits out its 60 s, then restarts with the service's delay.
  clock->advance(59s);
  EXPECT_FALSE(block.resendLink().hasAction());
  clock->advance(1s);
  ASSERT_TRUE(block.resendLink().hasAction());
  ASSERT_TRUE(test::clickWidget(block.resendLink()));
  // The wait for the toast runs on real time while the test clock stands still, so the countdown
  // is still at its full 90 when it is read below.
  ASSERT_TRUE(test::pumpUntil([&] { return toastText() == "Code resent"; }, 20s)) << toastText();
  settle(*screen);
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kResendPath)["email"], "Tg@Example.com");
  EXPECT_EQ(screen->countdown().value(), 90);
  EXPECT_EQ(screen->codeText(), "") << "a resend clears the code";
  EXPECT_FALSE(screen->codeError().has_value());

  ASSERT_TRUE(test::clickWidget(block.codeInput().entry()));
  ASSERT_TRUE(test::typeText(block.codeInput().entry(), providers.registrationCode()));
  ASSERT_TRUE(test::pumpUntil([&] { return kind() == AuthKind::signedIn; }, 20s));
  settle(*screen);
  EXPECT_TRUE(storedPair().has_value());
}

// Runs the refusals of both steps against scripted answers, so the texts and sessions are known
// exactly. The session and address used in step 2 come from the third registration answer.
TEST_F(BrowserScreensTest, TelegramRefusalsStayOnTheirStepAndAnEndedCodeIsCleared) {
  auto* screen = new TelegramSignUpScreen(*c, nav, "tg-oauth", std::nullopt);
  show(screen, true, true);
  BrowserSignUpForm& form = screen->form();
  ASSERT_TRUE(test::clickWidget(form.terms().checkbox()));
  typeInto(form.usernameField(), "bob");
  typeInto(*form.emailField(), "bob@example.com");
  typeInto(form.passwordField().field(), "Passw0rd1");
  // Three answers for three presses: a conflict, a success without a session, and a complete one.
  // The loop below uses up the first two and the press after it takes the third.
  service.script("POST", std::string(FakeBrowserProviders::kTelegramRegisterPath),
                 {Reply::json(409, R"({"detail":"Почта уже занята"})"), Reply::json(200, R"({"email":"b@example.com"})"),
                  Reply::json(200, R"({"session":"reg-1","email":"other@example.com"})")});
  struct Step1 {
    const char* error;
  };
  // Counts the presses. On the second pass the first error could still be on the screen, so the
  // wait also asks for the matching number of requests.
  std::size_t sent = 0;
  for (const Step1& row : {Step1{"Почта уже занята"}, Step1{nullptr}}) {
    ASSERT_TRUE(test::clickWidget(*screen->continueButton()));
    ++sent;
    ASSERT_TRUE(test::pumpUntil([&] {
      return service.countOf(FakeBrowserProviders::kTelegramRegisterPath) == sent && screen->errorText().has_value() &&
             !screen->busy();
    }, 20s));
    settle(*screen);
    EXPECT_EQ(screen->step(), 1);
    // A null row stands for an answer with status 200 but no session. The service gave no text
    // then, so the app's own server error is expected, in Russian as the screen is.
    const std::string expected = row.error ? std::string(row.error) : appLRu()->apiErrorServer();
    EXPECT_EQ(*screen->errorText(), expected) << "the service's refusal, then the server text for no session";
  }
  shoot("telegram-step1-refused-ru-dark");
  ASSERT_TRUE(test::clickWidget(*screen->continueButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->step() == 2 && !screen->busy() && !screen->steps().fading(); }, 20s));
  settle(*screen);
  // The address typed in step 1 was a different one, so this shows which of the two is kept.
  EXPECT_EQ(screen->sentTo(), "other@example.com") << "the answer's address is the one the code went to";

  struct Refusal {
    int status;
    const char* detail;
    bool cleared;
  };
  // Both refusals have status 400, so the status alone can't tell whether the code is cleared.
  // After the first, 111111 stays for correction; after the second, the expired code is gone.
  const Refusal refusals[] = {{400, "Неверный код. Осталось попыток: 2", false}, {400, "Код истёк, запросите новый", true}};
  std::size_t checks = 0;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.detail);
    service.script("POST", std::string(FakeBrowserProviders::kTelegramVerifyPath),
                   {Reply::json(refusal.status, nlohmann::json{{"detail", refusal.detail}}.dump())});
    VerificationCodeBlock& block = *screen->codeBlock();
    // The first refusal leaves six digits behind, and the second pass must start from an empty
    // input for its six to be a new entry.
    block.codeInput().entry().set_text("");
    ASSERT_TRUE(test::clickWidget(block.codeInput().entry()));
    ASSERT_TRUE(test::typeText(block.codeInput().entry(), "111111"));
    ++checks;
    ASSERT_TRUE(test::pumpUntil([&] {
      return service.countOf(FakeBrowserProviders::kTelegramVerifyPath) == checks && screen->codeError().has_value() &&
             !screen->busy();
    }, 20s));
    settle(*screen);
    EXPECT_EQ(screen->codeError()->message, refusal.detail);
    EXPECT_EQ(screen->codeText().empty(), refusal.cleared);
    EXPECT_TRUE(block.shownError().has_value());
    // The session stays the registration's through every refusal; a refused code does not send the
    // user back to step 1.
    EXPECT_EQ(lastBody(FakeBrowserProviders::kTelegramVerifyPath)["oauth_session"], "reg-1");
  }
  EXPECT_EQ(kind(), AuthKind::signedOut);
  shoot("telegram-step2-expired-ru-dark");
}

// Every screen in the four looks, for a person to look at.
TEST_F(BrowserScreensTest, EveryScreenInBothLanguagesAndPalettes) {
  // Each look gives four shots: the Google link, the Google sign-up and the two Telegram steps.
  // The look's name ends the file name, so no look overwrites another.
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    show(new GoogleLinkScreen(*c, nav, "s", "ann@example.com", "ann"), look.dark, look.russian);
    shoot(fmt::format("gallery-google-link-{}", look.name));
    show(new GoogleSignUpScreen(*c, nav, "s", "ann@example.com", "ann_new"), look.dark, look.russian);
    shoot(fmt::format("gallery-google-sign-up-{}", look.name));
    auto* telegram = new TelegramSignUpScreen(*c, nav, "tg", "tg_user");
    show(telegram, look.dark, look.russian);
    shoot(fmt::format("gallery-telegram-step1-{}", look.name));
    // Scripted again in each pass, because every look registers once to reach the second step. The
    // fixed answer makes the Telegram session passed above irrelevant.
    service.script("POST", std::string(FakeBrowserProviders::kTelegramRegisterPath),
                   {Reply::json(200, R"({"session":"reg","email":"ann@example.com"})")});
    BrowserSignUpForm& form = telegram->form();
    ASSERT_TRUE(test::clickWidget(form.terms().checkbox()));
    // The text is set straight into the entries, without key events. The username needs no entry,
    // as the suggestion has filled it.
    form.emailField()->entry().set_text("ann@example.com");
    form.passwordField().field().entry().set_text("Passw0rd1");
    ASSERT_TRUE(test::clickWidget(*telegram->continueButton()));
    // The shot must wait for the fade's end, or it would show both steps blended.
    ASSERT_TRUE(test::pumpUntil([&] { return telegram->step() == 2 && !telegram->steps().fading(); }, 20s));
    settle(*telegram);
    shoot(fmt::format("gallery-telegram-step2-{}", look.name));
  }
}

}  // namespace
}  // namespace qv
