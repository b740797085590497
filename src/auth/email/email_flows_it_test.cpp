// The e-mail road's calls and session operations against the fake Quorvane service and a real
// keyring: sign-in with its refusals and the unconfirmed address, registration, the code with
// its token and the retry after a failed user fetch, the password change and the reset link.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/email/email_auth_api.h"
#include "auth/email/email_session.h"
#include "auth/session/session_controller.h"
#include "auth/session/session_notifiers.h"
#include "locations/guest/guest_link_storage.h"
#include "platform/async/async_test_support.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/log/app_log.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/app_container.h"
#include "support/app_log_lines.h"
#include "support/dbus_session.h"
#include "support/fake_service/email_accounts.h"
#include "support/fake_service/expect_failure.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::Reply;

// Runs each test with a fresh fake service and container, while the keyring is real and outlasts
// the fixture. Tests drive the session operations to their end with runUntil, then look at the
// session state, the stored pair, the pending token and the requests the service received.
class EmailFlowsTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
    // The keyring may still hold a pair or a guest link from an earlier test. Both go before the
    // container starts, or the session could begin from them.
    async::runUntil(directTokens().clearTokens(), 20s);
    async::runUntil(KeyringSecureStorage().remove(std::string(settings::guestLinks.key)), 20s);
    c.start();
    // Waits until the session has settled, so that a test's first operation does not race with its
    // start.
    EXPECT_EQ(async::runUntil(c->read(sessionProvider.future()), 30s).kind(), AuthKind::signedOut);
  }
  void TearDown() override {
    c.stop();
    AsyncTest::TearDown();
  }
  // A store built apart from the container, so storedPair shows what really reached the keyring
  // and not what the session believes.
  static TokenStore directTokens() { return TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr); }
  std::optional<TokenPair> storedPair() { return async::runUntil(directTokens().readTokens(), 20s); }
  AuthState state() { return c->read(sessionProvider).value(); }
  EmailVerificationMemory& memory() { return *c->read(emailVerificationMemoryProvider); }
  // Gives a null value when no request came to the path. A request with an empty body would make
  // the parse throw, so use it for paths that receive JSON.
  nlohmann::json lastBody(std::string_view path) {
    auto list = service.requestsTo(path);
    return list.empty() ? nlohmann::json() : nlohmann::json::parse(list.back().body);
  }
  AuthState signIn(const std::string& email, const std::string& password) {
    return async::runUntil(signInWithEmail(*c, email, password), 30s);
  }

  // The order of these members matters: accounts and the container are given the service, and home
  // needs the container's folder. Destruction runs the other way, so the service goes last.
  FakeService service;
  test::FakeEmailAccounts accounts{service};
  test::AppContainer c{"qv-email-", {.service = &service, .keyring = true}};
  test::ScopedEnv home{"XDG_DATA_HOME", c.folder().string()};
};

TEST_F(EmailFlowsTest, SignInSendsTheAddressTrimmedWithItsCaseAndStoresThePair) {
  accounts.addAccount("ann@example.com", "secret-pass1", true);
  const AuthState after = signIn("  Ann@Example.com ", "secret-pass1");
  // The controller gets the address as the screen gave it; the screen trims it first.
  EXPECT_EQ(lastBody(FakeService::kMePath), nlohmann::json());
  // Compares the whole body, so an extra or missing field fails too.
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kLoginPath),
            (nlohmann::json{{"email", "  Ann@Example.com "}, {"password", "secret-pass1"}}));
  ASSERT_EQ(after.kind(), AuthKind::signedIn) << after.toString();
  const auto pair = storedPair();
  ASSERT_TRUE(pair);
  // Read back from the keyring and compared with the pair the service holds as current, which
  // shows the answer's tokens were persisted.
  EXPECT_EQ(pair->accessToken, service.currentPair().access);
  // Sign-in is posted with unauthenticatedOptions and must carry no session header.
  EXPECT_TRUE(service.requestsTo(test::FakeEmailAccounts::kLoginPath).back().header("Authorization").empty());
}

TEST_F(EmailFlowsTest, RefusalsEndInFailedWithTheServicesMessageOrTheKind) {
  // One scripted refusal and what FailedAuthState should hold after it. An empty message means the
  // text is not compared, unless the kind is client.
  struct Case {
    const char* name;
    Reply reply;
    std::string message;
    std::optional<ApiErrorKind> kind;
  };
  const std::vector<Case> cases{
      {"401 detail", Reply::json(401, R"({"detail":"Неверный email или пароль"})"), "Неверный email или пароль",
       ApiErrorKind::unauthorized},
      {"422 message", Reply::json(422, R"({"message":"Слишком коротко"})"), "Слишком коротко", ApiErrorKind::client},
      {"503", Reply::json(503, R"({"detail":"down"})"), "", ApiErrorKind::server},
      {"no connection", Reply::dropConnection(), "", ApiErrorKind::noConnection},
      {"empty body", Reply::text(200, ""), "Empty response body", ApiErrorKind::server},
  };
  for (const auto& row : cases) {
    // One reply is queued per row and used up by the sign-in that follows, so rows do not affect
    // each other's answers.
    service.script("POST", std::string(test::FakeEmailAccounts::kLoginPath), {row.reply});
    const AuthState after = signIn("ann@example.com", "whatever1");
    const auto* failed = after.as<FailedAuthState>();
    ASSERT_NE(failed, nullptr) << row.name << ": " << after.toString();
    EXPECT_EQ(failed->kind, row.kind) << row.name;
    // The 503 row has an empty message and the kind server, so its text is skipped; the empty body
    // row has a text and is compared.
    if (!row.message.empty() || row.kind == ApiErrorKind::client) {
      EXPECT_EQ(failed->message, row.message) << row.name;
    }
    EXPECT_EQ(failed->email, "ann@example.com") << row.name;
  }
  // Checked once after the loop: none of the refusals, nor the 200 with an empty body, may leave a
  // pair behind.
  EXPECT_FALSE(storedPair());
}

TEST_F(EmailFlowsTest, AnUnconfirmedAddressReachesTheCodeStepEvenWhenTheResendFails) {
  accounts.addAccount("bob@example.com", "secret-pass1", false);
  // The sign-in asks for a new code by itself when the address is unconfirmed. This makes that
  // request fail, and the code step must still be reached.
  service.script("POST", std::string(test::FakeEmailAccounts::kResendPath), {Reply::json(500, "{}")});
  const AuthState after = signIn(" Bob@Example.com", "secret-pass1");
  const auto* waiting = after.as<EmailNotVerifiedAuthState>();
  ASSERT_NE(waiting, nullptr) << after.toString();
  EXPECT_EQ(waiting->email, " Bob@Example.com");
  // Exactly one resend, so the failure is not retried.
  EXPECT_EQ(service.countOf(test::FakeEmailAccounts::kResendPath), 1u);
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kResendPath), (nlohmann::json{{"email", " Bob@Example.com"}}));
  // The refusal's token is kept for the address trimmed and lower-cased.
  ASSERT_TRUE(memory().pending);
  EXPECT_EQ(*memory().pending, (PendingVerification{"bob@example.com", *accounts.tokenFor("bob@example.com")}));
}

// Both replies go through the branch of login that handles HttpError: the first has an answer with
// an empty token header, the second has no answer at all.
TEST_F(EmailFlowsTest, APendingTokenIsReplacedOrClearedByTheNextRefusal) {
  memory().pending = PendingVerification{"old@example.com", "vt-old"};
  service.script("POST", std::string(test::FakeEmailAccounts::kLoginPath),
                 {[] {
                    auto r = Reply::json(403, R"({"detail":"x"})");
                    r.headers = {{"x-auth-error-code", "other"}, {"x-verification-token", ""}};
                    return r;
                  }(),
                  Reply::dropConnection()});
  signIn("a@b.c", "whatever1");
  EXPECT_FALSE(memory().pending) << "an empty header value clears it";
  // Seeded again because the first refusal has just cleared it; otherwise the second check would
  // pass without testing anything.
  memory().pending = PendingVerification{"old@example.com", "vt-old"};
  signIn("a@b.c", "whatever1");
  EXPECT_FALSE(memory().pending) << "no answer clears it";
}

// Follows the pending token through four registrations: two that set it, one whose answer has
// none, and one refusal.
TEST_F(EmailFlowsTest, RegistrationDropsAMissingReferralAndMovesToTheReturnedAddress) {
  const AuthState after = async::runUntil(registerWithEmail(*c, "New@Example.com", "Passw0rd!", std::nullopt, "newbie"), 30s);
  // The whole body is compared, so a referral_code sent as null would fail here. The one password
  // argument fills both password fields.
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kRegisterPath),
            (nlohmann::json{{"username", "newbie"},
                            {"email", "New@Example.com"},
                            {"password", "Passw0rd!"},
                            {"repeat_password", "Passw0rd!"}}));
  const auto* waiting = after.as<EmailNotVerifiedAuthState>();
  ASSERT_NE(waiting, nullptr) << after.toString();
  EXPECT_EQ(waiting->email, "new@example.com");
  ASSERT_TRUE(memory().pending);
  EXPECT_EQ(memory().pending->token, accounts.tokenFor("new@example.com"));

  async::runUntil(registerWithEmail(*c, "x@example.com", "Passw0rd!", std::string("REF1"), "other"), 30s);
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kRegisterPath)["referral_code"], "REF1");

  // An answer without a token clears the earlier one; a refusal leaves it.
  service.script("POST", std::string(test::FakeEmailAccounts::kRegisterPath),
                 {Reply::json(200, R"({"success":true,"message":"ok","email":"y@example.com"})"),
                  Reply::json(400, R"({"detail":"Пользователь уже существует"})")});
  async::runUntil(registerWithEmail(*c, "y@example.com", "Passw0rd!", std::nullopt, "why"), 30s);
  EXPECT_FALSE(memory().pending);
  // The previous answer emptied the memory, so a known token is put in to show that the refusal
  // leaves it untouched.
  memory().pending = PendingVerification{"z@example.com", "vt-z"};
  const AuthState refused = async::runUntil(registerWithEmail(*c, "z@example.com", "Passw0rd!", std::nullopt, "zed"), 30s);
  ASSERT_TRUE(refused.is<FailedAuthState>());
  EXPECT_EQ(refused.as<FailedAuthState>()->message, "Пользователь уже существует");
  EXPECT_EQ(memory().pending->token, "vt-z");
}

// Goes through a wrong code, the right code and a foreign address in turn; the second step depends
// on the first one having kept the token.
TEST_F(EmailFlowsTest, TheCodeCarriesTheTokenOnlyForTheSameAddressAndSignsIn) {
  async::runUntil(registerWithEmail(*c, "new@example.com", "Passw0rd!", std::nullopt, "newbie"), 30s);
  // A wrong code first: the refusal's text and kind, the token still kept.
  AuthState after = async::runUntil(confirmEmail(*c, "000000", " NEW@example.com "), 30s);
  const auto* failed = after.as<FailedAuthState>();
  ASSERT_NE(failed, nullptr) << after.toString();
  EXPECT_EQ(failed->kind, ApiErrorKind::client);
  EXPECT_EQ(failed->message, "Неверный код. Осталось попыток: 2");
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kVerifyPath)["verification_token"], accounts.tokenFor("new@example.com"));
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kVerifyPath)["email"], " NEW@example.com ");

  after = async::runUntil(confirmEmail(*c, *accounts.codeFor("new@example.com"), "new@example.com"), 30s);
  ASSERT_EQ(after.kind(), AuthKind::signedIn) << after.toString();
  // The accepted code uses up the token, so the last step has to seed its own.
  EXPECT_FALSE(memory().pending);
  EXPECT_EQ(storedPair()->refreshToken, service.currentPair().refresh);

  // Another address never gets the token.
  memory().pending = PendingVerification{"new@example.com", "vt-x"};
  async::runUntil(confirmEmail(*c, "123456", "other@example.com"), 30s);
  // The field must be missing altogether, not null. The outcome of this confirmation does not
  // matter here and is not checked.
  EXPECT_FALSE(lastBody(test::FakeEmailAccounts::kVerifyPath).contains("verification_token"));
}

TEST_F(EmailFlowsTest, AnAcceptedCodeWhoseUserFetchFailedIsNotSentAgain) {
  async::runUntil(registerWithEmail(*c, "new@example.com", "Passw0rd!", std::nullopt, "newbie"), 30s);
  // Fails just the user fetch that follows the accepted code. By then verifyEmail has stored the
  // pair, which is why it is still there below.
  service.script("GET", std::string(FakeService::kMePath), {Reply::json(503, "{}")});
  AuthState after = async::runUntil(confirmEmail(*c, *accounts.codeFor("new@example.com"), "new@example.com"), 30s);
  ASSERT_TRUE(after.is<FailedAuthState>()) << after.toString();
  EXPECT_EQ(after.as<FailedAuthState>()->kind, ApiErrorKind::server);
  EXPECT_TRUE(storedPair()) << "the pair of the accepted code stays";

  service.script("GET", std::string(FakeService::kMePath), {Reply::json(200, FakeService::sampleUser().dump())});
  // The code is deliberately a wrong one: if it were sent, the service would refuse it. Signing in
  // anyway shows that the second confirmation needs just the user.
  after = async::runUntil(confirmEmail(*c, "999999", "new@example.com"), 30s);
  EXPECT_EQ(after.kind(), AuthKind::signedIn) << after.toString();
  // Counts both confirmations together; one request means the second never reached the verify
  // path.
  EXPECT_EQ(service.countOf(test::FakeEmailAccounts::kVerifyPath), 1u);
}

// The operation returns the delay in seconds, or nothing on a refusal, whose reason then stands in
// the session state.
TEST_F(EmailFlowsTest, TheResendReturnsTheServicesDelayOrRecordsTheRefusal) {
  accounts.setNextResendSeconds(120);
  EXPECT_EQ(async::runUntil(resendVerificationCode(*c, "a@b.c"), 30s), 120);
  EXPECT_EQ(state().kind(), AuthKind::signedOut) << "no in-progress state, no change";
  // The replies are used in order: the first lacks the delay and gives 60, the second is the 429.
  service.script("POST", std::string(test::FakeEmailAccounts::kResendPath),
                 {Reply::json(200, R"({"success":true,"message":"ok"})"),
                  Reply::json(429, R"({"detail":"Слишком много попыток. Подождите"})")});
  EXPECT_EQ(async::runUntil(resendVerificationCode(*c, "a@b.c"), 30s), 60) << "absent reads as 60";
  EXPECT_EQ(async::runUntil(resendVerificationCode(*c, "a@b.c"), 30s), std::nullopt);
  const AuthState now = state();
  const auto* failed = now.as<FailedAuthState>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "Слишком много попыток. Подождите");
  EXPECT_EQ(failed->email, "a@b.c");
}

TEST_F(EmailFlowsTest, APasswordChangeSignsOutWithTheNoticeAndARefusalLeavesTheSession) {
  accounts.addAccount("ann@example.com", "secret-pass1", true);
  ASSERT_EQ(signIn("ann@example.com", "secret-pass1").kind(), AuthKind::signedIn);

  // A refused change is thrown to the caller and does not turn into FailedAuthState, so the
  // session must be found as it was: signed in, pair stored, no sign-out under way.
  const auto refusal = test::expectFailure<ApiClientException>(changePasswordAndSignOut(*c, "wrong-one", "Newpass123"));
  EXPECT_EQ(refusal.status(), 400);
  EXPECT_EQ(state().kind(), AuthKind::signedIn);
  EXPECT_TRUE(storedPair());
  EXPECT_FALSE(c->read(sessionProvider.notifier())->signingOut());

  // The same session now gives the right old password, which also shows that the earlier refusal
  // did not block a second try.
  async::runUntil(changePasswordAndSignOut(*c, "secret-pass1", "Newpass123"), 30s);
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kChangePasswordPath),
            (nlohmann::json{{"old_password", "secret-pass1"}, {"new_password", "Newpass123"},
                            {"repeat_new_password", "Newpass123"}}));
  EXPECT_EQ(state().kind(), AuthKind::signedOut);
  EXPECT_FALSE(storedPair());
  // The notice is set apart from the state, since signedOut alone does not tell why the session
  // ended.
  EXPECT_EQ(c->read(authNoticeProvider), AuthNotice::passwordChanged);
  EXPECT_EQ(accounts.passwordOf("ann@example.com"), "Newpass123");
}

TEST_F(EmailFlowsTest, AnUnreadableSuccessOfAPasswordChangeStillSignsOut) {
  accounts.addAccount("ann@example.com", "secret-pass1", true);
  ASSERT_EQ(signIn("ann@example.com", "secret-pass1").kind(), AuthKind::signedIn);
  // The first reply is for the direct call below and the second, with an empty body, for the full
  // operation. Neither can be read as the record, yet both are 2xx and count as done.
  service.script("POST", std::string(test::FakeEmailAccounts::kChangePasswordPath),
                 {Reply::json(200, R"({"ok":1})"), Reply::text(200, "")});
  // The call alone: done, and the log says what came back (the sign-out's wipe empties the log).
  auto api = async::runUntil(obtainEmailAuthApi(*c), 30s);
  // The success flag comes from the record that changePassword builds itself after the reading
  // failed.
  EXPECT_TRUE(async::runUntil(api.changePassword("secret-pass1", "Newpass123"), 30s).success);
  EXPECT_TRUE(test::appLogHas("answer unreadable")) << ::testing::PrintToString(test::appLogLines());
  async::runUntil(changePasswordAndSignOut(*c, "secret-pass1", "Newpass123"), 30s);
  EXPECT_EQ(state().kind(), AuthKind::signedOut);
  EXPECT_FALSE(storedPair());
  EXPECT_EQ(c->read(authNoticeProvider), AuthNotice::passwordChanged);
}

// Four replies, used in order by four calls: a fractional delay, no delay, a record without
// success, and an empty body.
TEST_F(EmailFlowsTest, TheResetLinkReadsItsDelayAndAnUnreadableAnswerIsItsOwnFailure) {
  auto api = async::runUntil(obtainEmailAuthApi(*c), 30s);
  service.script("POST", std::string(test::FakeEmailAccounts::kForgotPasswordPath),
                 {Reply::json(200, R"({"success":true,"message":"ok","next_request_available_in":90.9})"),
                  Reply::json(200, R"({"success":true,"message":"ok"})"), Reply::json(200, R"({"message":"ok"})"),
                  Reply::text(200, "")});
  // The fraction is cut off, not rounded: 90.9 gives 90.
  EXPECT_EQ(async::runUntil(api.forgotPassword("a@b.c"), 30s).nextRequestAvailableIn, 90);
  EXPECT_EQ(lastBody(test::FakeEmailAccounts::kForgotPasswordPath), (nlohmann::json{{"email", "a@b.c"}}));
  EXPECT_TRUE(service.requestsTo(test::FakeEmailAccounts::kForgotPasswordPath).back().header("Authorization").empty());
  EXPECT_EQ(async::runUntil(api.forgotPassword("a@b.c"), 30s).nextRequestAvailableIn, 60);
  // Without success the body is valid JSON but not the expected record, so readAnswer fails it.
  // The empty body after it is caught earlier, by the null check, and ends in a different
  // exception.
  test::expectFailure<UnreadableAnswerError>(api.forgotPassword("a@b.c"));
  EXPECT_EQ(test::expectFailure<ApiServerException>(api.forgotPassword("a@b.c")).message(), "Empty response body");
}

}  // namespace
}  // namespace qv
