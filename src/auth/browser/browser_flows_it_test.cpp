// Both browser sign-ins tried as a user would, each test in a network namespace of its own
// (the loopback ports are fixed): the client asks the fake service, the desktop's https
// handler (a recording one) gets the authorize URL, the test plays the browser's return on
// the loopback callback with a real HTTP client, and the tokens land in a real keyring.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/browser/browser_session.h"
#include "auth/session/session_controller.h"
#include "platform/async/async_test_support.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/app_container.h"
#include "support/dbus_session.h"
#include "support/fake_service/browser_providers.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/netns.h"
#include "support/prerequisites.h"
#include "support/recording_url_handler.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowserProviders;
using test::Reply;

// The handler goes in while statics are initialized, before a test body can launch anything,
// because a launch would fix where GLib looks for handlers. The one object and its record live for
// the whole process, so URLs recorded by one test are still there for the next until clear() is
// called.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https"});

using test::OwnNetwork;

// Each test gets a fresh fixture, but the keyring and the handler's record are reached from
// outside it, so SetUp empties both instead of trusting the previous test to have done so.
class BrowserFlowsTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // Two tests on one network could not both hold the fixed callback ports, so without a
    // namespace the test does not go on. The fallback text serves when the prerequisite check has
    // no explanation to offer.
    QV_REQUIRE_OR_SKIP(network.ns.has_value(), test::netnsPrerequisiteMissing().value_or("network namespace"));
    kHandler.clear();
    // This must come before c.start: a pair left in the keyring could restore a session, and the
    // signedOut expectation below would fail.
    async::runUntil(directTokens().clearTokens(), 20s);
    // The client is pointed at the fake service and given its CA file for TLS. The second address
    // is the account site, from which the redirect_uri of a Telegram login is expected to be
    // built.
    c.start({apiEndpointProvider.overrideWithValue(
        ApiEndpoint{service->baseUrl(), "https://account.quorvane.test/", {service->caFile()}})});
    // Waiting here also settles the provider: kind() later calls value() on a plain read, which
    // needs the session to have been loaded already.
    EXPECT_EQ(async::runUntil(c->read(sessionProvider.future()), 30s).kind(), AuthKind::signedOut);
    http::ClientOptions options;
    // Every status counts as an answer, so that a callback page other than 200 comes back to
    // browserReturns, which reports it with its query, instead of surfacing as a client exception.
    options.validateStatus = [](int) { return true; };
    options.responseType = http::ResponseType::text;
    browser.emplace(options);
  }
  void TearDown() override {
    // The browser client and the container are gone before the base class ends the async
    // environment they were set up in, the reverse of the order in SetUp.
    browser.reset();
    c.stop();
    AsyncTest::TearDown();
  }
  // A store separate from the container's, so that a test checks what was really written to the
  // keyring and not what the session holds in memory.
  static TokenStore directTokens() { return TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr); }
  std::optional<TokenPair> storedPair() { return async::runUntil(directTokens().readTokens(), 20s); }
  AuthKind kind() { return c->read(sessionProvider).value().kind(); }
  // Gives the newest request's body. A path that was never requested gives a JSON null, so
  // comparing it with an expected object fails cleanly instead of calling back() on an empty list.
  nlohmann::json lastBody(std::string_view path) {
    auto list = service->requestsTo(path);
    return list.empty() ? nlohmann::json() : nlohmann::json::parse(list.back().body);
  }

  // Waits for the authorize URL to reach the desktop's handler, then returns to the callback
  // as the browser would; the page's status.
  int browserReturns(std::uint16_t port, std::string_view path, const std::string& query) {
    // The handler is another process: its write to the record wakes nothing here, so the
    // wait must look again on its own rather than sleep until some event of the loop.
    if (!test::pumpUntil([&] { return !kHandler.received().empty(); }, 20s)) {
      // A timeout alone would not tell whether the login request was sent, so the message lists
      // each request the service saw and the state the session is in.
      std::string seen;
      for (const auto& r : service->requests()) seen += r.method + " " + r.path + "; ";
      ADD_FAILURE() << "no browser opened; the service saw: " << seen << " the session is "
                    << c->read(sessionProvider).value().toString();
    }
    // "{state}" stands for the state of the URL the browser was given.
    std::string filled = query;
    // The 7 is the length of "{state}". With a state of abc, "state={state}&code=x" has its mark
    // at 6 and becomes "state=abc&code=x". The state comes from the first recorded URL, so a test
    // that signs in twice must clear the record in between, or the second return carries the first
    // state.
    if (const auto at = filled.find("{state}"); at != std::string::npos && !kHandler.received().empty()) {
      filled.replace(at, 7, authorizeUrlState(kHandler.received().front()).value_or(""));
    }
    // The callback is served by the sign-in under test, in this same process, so the request is
    // only started here and then waited for with the loop running.
    auto fetching =
        browser->get("http://127.0.0.1:" + std::to_string(port) + std::string(path) + "?" + filled);
    const int status = async::runUntil(fetching, 20s).status;
    // The page is expected to be 200 even when the provider returned an error or no code; the
    // failure shows in the sign-in's future instead. Reporting it here covers the callers that
    // ignore the returned status.
    if (status != 200) {
      ADD_FAILURE() << "the callback got " << status << " for " << query << " after "
                    << (kHandler.received().empty() ? std::string("nothing") : kHandler.received().front());
    }
    return status;
  }
  // Tries a real bind, which fails while a sign-in still holds its listener. The server is local
  // to the try block, so the probe does not keep the port it has just tested.
  bool portFree(std::uint16_t port) {
    try {
      auto server = bindLoopbackServer(port);
      return true;
    } catch (...) {
      return false;
    }
  }
  template <class T>
  std::exception_ptr failureOf(const async::Future<T>& f) {
    // Waits only for the future to be ready and does not take its value, so the sign-in's own
    // exception is not thrown here but handed back. A timeout is recorded as a test failure and
    // gives null, which messageOf turns into "no failure".
    EXPECT_NO_THROW(async::waitFor([&] { return f.isReady(); }, 30s));
    return f.isReady() ? f.error() : nullptr;
  }

  // Members are built in the order of declaration and destroyed in reverse, so the namespace
  // exists before the fake service opens its socket and outlasts it. Moving this below the service
  // would break that.
  OwnNetwork network;
  // XDG_DATA_HOME stays the recording handler's: GLib reads it once, at the first launch.
  std::optional<test::FakeService> service{std::in_place};
  // Built from the service, so it has to stay declared after it.
  FakeBrowserProviders providers{*service};
  test::AppContainer c{"qv-browser-", {.keyring = true}};
  // Left empty until SetUp has made its options, and emptied again in TearDown ahead of the
  // fixture's own destruction.
  std::optional<http::Client> browser;
};

// Gives a text in each outcome it handles, so an EXPECT_EQ on it shows what happened: a null
// pointer reads as "no failure", and an exception of another type is marked as such and cannot be
// mistaken for an ApiException with the same words.
std::string messageOf(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const ApiException& x) {
    return x.message();
  } catch (const std::exception& x) {
    return std::string("not an ApiException: ") + x.what();
  }
  return "no failure";
}
// Both no failure and a failure of another type give nullopt, which never equals an expected code,
// so comparing with a code also checks the exception's type.
std::optional<std::string> codeOf(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const ApiException& x) {
    return x.code();
  } catch (...) {
    // Not an ApiException: no code.
  }
  return std::nullopt;
}

TEST_F(BrowserFlowsTest, GoogleSuccessExchangesOnceStoresThePairAndSignsIn) {
  auto signingIn = signInWithGoogle(*c);
  // Read straight after the call, before the browser's return: the session must already show
  // signingIn while the user is away in the browser.
  EXPECT_EQ(kind(), AuthKind::signingIn);
  // The code is sent percent-encoded, 4%2F0Ab, and the finalize body below must hold 4/0Ab, so the
  // callback has to decode it exactly once.
  EXPECT_EQ(browserReturns(kGoogleLoopbackPort, kGoogleCallbackPath, "state={state}&code=4%2F0Ab"), 200);
  const std::string state = providers.googleState();
  const GoogleFinalizeResult result = async::runUntil(signingIn, 30s);
  EXPECT_EQ(result.status, GoogleFinalizeStatus::success);
  EXPECT_EQ(kind(), AuthKind::signedIn);
  EXPECT_EQ(service->countOf(FakeBrowserProviders::kExchangePath), 1u);
  // The whole object is compared, so an extra member in the exchange body would fail as well as a
  // wrong session.
  EXPECT_EQ(lastBody(FakeBrowserProviders::kExchangePath), (nlohmann::json{{"oauth_session", result.session}}));
  const auto login = lastBody(FakeBrowserProviders::kGoogleLoginPath);
  EXPECT_EQ(login["redirect_uri"], "http://127.0.0.1:53682/oauth/google/callback");
  // A PKCE S256 challenge is a 32-byte digest in unpadded base64url: 256 bits at 6 bits a
  // character, rounded up, make 43.
  EXPECT_EQ(login["app_challenge"].get<std::string>().size(), 43u);
  const auto finalize = lastBody(FakeBrowserProviders::kGoogleFinalizePath);
  EXPECT_EQ(finalize["code"], "4/0Ab");
  EXPECT_EQ(finalize["state"], state);
  // The login carries only the challenge and the finalize carries the verifier; hashing the second
  // must give the first, which shows that both requests belong to one sign-in.
  EXPECT_EQ(pkceChallenge(finalize["app_verifier"].get<std::string>()), login["app_challenge"]);
  // Comparing the whole list also proves that the browser was opened once and no more.
  EXPECT_EQ(kHandler.received(), std::vector<std::string>{std::string(FakeBrowserProviders::kAuthorizeBase) +
                                                          "?client_id=quorvane&state=" + state});
  const auto pair = storedPair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->accessToken, service->currentPair().access);
  // The user has no tokens yet, so the finalize request must go out without an Authorization
  // header.
  EXPECT_TRUE(service->requestsTo(FakeBrowserProviders::kGoogleFinalizePath).back().header("Authorization").empty());
  EXPECT_TRUE(portFree(kGoogleLoopbackPort));
}

TEST_F(BrowserFlowsTest, GoogleLinkRequiredLeavesTheUserSignedOutUntilTheRightPasswordLinks) {
  // The values are the status, the email, the existing username and the suggested one, as the
  // expected result below shows.
  providers.setGoogleOutcome({"link_required", "ann@example.com", "ann", std::nullopt});
  auto signingIn = signInWithGoogle(*c);
  EXPECT_EQ(browserReturns(kGoogleLoopbackPort, kGoogleCallbackPath, "state={state}&code=x"),
            200);
  const GoogleFinalizeResult result = async::runUntil(signingIn, 30s);
  EXPECT_EQ(result, (GoogleFinalizeResult{GoogleFinalizeStatus::linkRequired, providers.lastOAuthSession(),
                                          "ann@example.com", "ann", std::nullopt}));
  EXPECT_EQ(kind(), AuthKind::signedOut);
  // The exchange is what would turn the OAuth session into tokens, so it must not run while the
  // link is still owed.
  EXPECT_EQ(service->countOf(FakeBrowserProviders::kExchangePath), 0u);

  // The same session is used for the wrong password and then for the right one: a refused password
  // must not use it up, and must leave neither a stored pair nor a signed-in state.
  auto wrong = linkGoogle(*c, "wrong-pass", result.session);
  EXPECT_EQ(messageOf(failureOf(wrong)), "Неверный пароль");
  EXPECT_EQ(kind(), AuthKind::signedOut);
  EXPECT_FALSE(storedPair());
  async::runUntil(linkGoogle(*c, "link-pass1", result.session), 30s);
  EXPECT_EQ(kind(), AuthKind::signedIn);
  EXPECT_EQ(lastBody(FakeBrowserProviders::kGoogleLinkPath),
            (nlohmann::json{{"oauth_session", result.session}, {"password", "link-pass1"}}));
  EXPECT_TRUE(storedPair());
}

TEST_F(BrowserFlowsTest, GoogleRegisterRequiredCompletesWithTheNewNameAndNoEmptyReferral) {
  providers.setGoogleOutcome({"register_required", "new@example.com", std::nullopt, "new_user"});
  auto signingIn = signInWithGoogle(*c);
  browserReturns(kGoogleLoopbackPort, kGoogleCallbackPath, "state={state}&code=x");
  const GoogleFinalizeResult result = async::runUntil(signingIn, 30s);
  EXPECT_EQ(result.status, GoogleFinalizeStatus::registerRequired);
  EXPECT_EQ(result.suggestedUsername, "new_user");
  // The spaces around the password are deliberate: both password fields must reach the service
  // untrimmed.
  async::runUntil(finishGoogleSignUp(*c, " pass word1 ", std::nullopt, result.session, "new_user"), 30s);
  EXPECT_EQ(kind(), AuthKind::signedIn);
  // With no referral given, the exact comparison fails if the body has a referral member at all,
  // even a null or empty one.
  EXPECT_EQ(lastBody(FakeBrowserProviders::kGoogleCompletePath),
            (nlohmann::json{{"oauth_session", result.session},
                            {"username", "new_user"},
                            {"password", " pass word1 "},
                            {"repeat_password", " pass word1 "}}));
}

TEST_F(BrowserFlowsTest, GoogleFailuresEndSignedOutWithThePortFree) {
  struct Case {
    const char* name;
    std::string path;
    Reply reply;
    std::string message;
    // False for the rows that spoil the login answer, which must fail before a launch; true for
    // those that spoil the finalize answer, which is only asked for after the callback.
    bool opensBrowser;
  };
  const std::vector<Case> cases{
      {"empty login", std::string(FakeBrowserProviders::kGoogleLoginPath), Reply::text(200, ""),
       "Empty /google/login response", false},
      {"no authorize_url", std::string(FakeBrowserProviders::kGoogleLoginPath), Reply::json(200, R"({"x":1})"),
       "No authorize_url in /google/login response", false},
      {"http authorize_url", std::string(FakeBrowserProviders::kGoogleLoginPath),
       Reply::json(200, R"({"authorize_url":"http://accounts.provider.test/a?state=s"})"),
       "Invalid authorize_url from /google/login", false},
      {"no state", std::string(FakeBrowserProviders::kGoogleLoginPath),
       Reply::json(200, R"({"authorize_url":"https://accounts.provider.test/a?client_id=q"})"),
       "No state in Google authorize_url", false},
      {"empty finalize", std::string(FakeBrowserProviders::kGoogleFinalizePath), Reply::text(200, ""),
       "Empty finalize response", true},
      {"unknown status", std::string(FakeBrowserProviders::kGoogleFinalizePath),
       Reply::json(200, R"({"status":"link_pending","session":"s"})"), "Unknown OAuth status: link_pending", true},
  };
  for (const auto& row : cases) {
    // Without this the check on received() would see the previous row's URL, and browserReturns
    // would answer with its state.
    kHandler.clear();
    providers.install();
    // Only the row's own path gets the bad reply. A finalize row still needs a working login
    // answer, or no browser would open for it.
    service->script("POST", row.path, {row.reply});
    auto signingIn = signInWithGoogle(*c);
    if (row.opensBrowser) {
      // The scripted login carries no state the fake knows: take it from the URL opened.
      ASSERT_TRUE(test::pumpUntil([&] { return !kHandler.received().empty(); }, 20s)) << row.name;
      browserReturns(kGoogleLoopbackPort, kGoogleCallbackPath, "state={state}&code=c");
    }
    const auto failure = failureOf(signingIn);
    EXPECT_EQ(messageOf(failure), row.message) << row.name;
    EXPECT_EQ(kind(), AuthKind::signedOut) << row.name;
    EXPECT_EQ(kHandler.received().empty(), !row.opensBrowser) << row.name;
    // Checked in each row, since the next sign-in has to bind the same port; a leaked listener is
    // then reported under the row that leaked it.
    EXPECT_TRUE(portFree(kGoogleLoopbackPort)) << row.name;
  }
}

TEST_F(BrowserFlowsTest, GoogleProviderErrorAndAMissingCodeAreTheirOwnFailures) {
  auto first = signInWithGoogle(*c);
  // An error parameter gets the provider-error code and has its value quoted in the message. The
  // second sign-in below returns neither code nor error and counts as cancelled.
  browserReturns(kGoogleLoopbackPort, kGoogleCallbackPath, "state={state}&error=access_denied");
  const auto providerError = failureOf(first);
  EXPECT_EQ(codeOf(providerError), std::string(kOAuthProviderErrorCode));
  EXPECT_EQ(messageOf(providerError), "Google returned an authorization error: access_denied");
  // browserReturns takes the state from the first recorded URL, so the first sign-in's URL has to
  // go before the second begins.
  kHandler.clear();
  auto second = signInWithGoogle(*c);
  browserReturns(kGoogleLoopbackPort, kGoogleCallbackPath, "state={state}");
  EXPECT_EQ(codeOf(failureOf(second)), std::string(kOAuthCancelledCode));
  // The count covers both sign-ins: without a code there is nothing to finalize.
  EXPECT_EQ(service->countOf(FakeBrowserProviders::kGoogleFinalizePath), 0u);
  EXPECT_EQ(kind(), AuthKind::signedOut);
}

TEST_F(BrowserFlowsTest, ABusyPortFailsAtOnceAndNothingReachesTheService) {
  // Both listeners live to the end of the test, so neither sign-in can get its port.
  test::TcpListener other("127.0.0.1", kGoogleLoopbackPort);
  test::TcpListener other2("127.0.0.1", kTelegramLoopbackPort);
  const auto google = failureOf(signInWithGoogle(*c));
  EXPECT_EQ(codeOf(google), std::string(OAuthPortBusyException::kCode));
  EXPECT_EQ(messageOf(google), "Could not bind loopback port 53682 for OAuth sign-in");
  const auto telegram = failureOf(signInWithTelegram(*c));
  EXPECT_EQ(messageOf(telegram), "Could not bind loopback port 53683 for OAuth sign-in");
  // An empty list shows that the port is bound before the login request: a sign-in that cannot
  // receive its callback must not begin one at the service.
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(kind(), AuthKind::signedOut);
}

TEST_F(BrowserFlowsTest, APairTheStoreRefusesFailsTheSignIn) {
  const std::string digest(64, 'a');
  // The exchange itself answers 200 with success, so the failure has to arise in the client as it
  // handles the pair. What matters is that the user is then neither signed in nor left with a
  // stored pair.
  service->script("POST", std::string(FakeBrowserProviders::kExchangePath),
                  {Reply::json(200, nlohmann::json{{"success", true},
                                                   {"access_token", digest},
                                                   {"refresh_token", digest},
                                                   {"expires_in", 3600},
                                                   {"user", test::FakeService::sampleUser()}}
                                        .dump())});
  auto signingIn = signInWithGoogle(*c);
  browserReturns(kGoogleLoopbackPort, kGoogleCallbackPath, "state={state}&code=x");
  const auto failure = failureOf(signingIn);
  EXPECT_TRUE(failure);
  EXPECT_EQ(kind(), AuthKind::signedOut);
  EXPECT_FALSE(storedPair());
}

TEST_F(BrowserFlowsTest, TelegramNotOfferedAndRefusedLoginsNeverOpenTheBrowser) {
  struct Case {
    int status;
    bool notOffered;
    std::string message;
  };
  // 404 and 501 both mean that the login is not offered and share one message; 429 stands for an
  // ordinary refusal, whose message carries the status.
  const Case cases[] = {{404, true, "Вход через Telegram пока недоступен"},
                        {501, true, "Вход через Telegram пока недоступен"},
                        {429, false, "Telegram login failed (429)"}};
  for (const auto& row : cases) {
    service->script("POST", std::string(FakeBrowserProviders::kTelegramLoginPath),
                    {Reply::json(row.status, R"({"detail":"nope"})")});
    const auto failure = failureOf(signInWithTelegram(*c));
    bool notImplemented = false;
    // The failure is thrown again to learn its class, and kind() must agree with that class.
    try {
      std::rethrow_exception(failure);
    } catch (const ApiNotImplementedException& e) {
      notImplemented = true;
      EXPECT_EQ(e.kind(), ApiErrorKind::notImplemented);
    } catch (const ApiServerException& e) {
      EXPECT_EQ(e.kind(), ApiErrorKind::server);
    } catch (...) {
      // Other failures leave notImplemented false, which the row checks.
    }
    EXPECT_EQ(notImplemented, row.notOffered) << row.status;
    EXPECT_EQ(messageOf(failure), row.message) << row.status;
    EXPECT_TRUE(kHandler.received().empty()) << row.status;
    // A refused login must give its port back, which the next row needs for its own sign-in.
    EXPECT_TRUE(portFree(kTelegramLoopbackPort)) << row.status;
    EXPECT_EQ(kind(), AuthKind::signedOut);
  }
  // The redirect goes to the account site given in SetUp, not to the loopback port as it does for
  // Google.
  EXPECT_EQ(lastBody(FakeBrowserProviders::kTelegramLoginPath)["redirect_uri"],
            "https://account.quorvane.test/oauth-callback/desktop");
}

TEST_F(BrowserFlowsTest, TelegramProviderErrorIsACancelAndBadLoginAnswersAreServerFailures) {
  auto signingIn = signInWithTelegram(*c);
  EXPECT_EQ(browserReturns(kTelegramLoopbackPort, kTelegramCallbackPath,
                           "state={state}&error=denied"),
            200);
  // For Telegram an error parameter counts as a cancel, whereas the same return from Google has a
  // provider-error code of its own.
  EXPECT_EQ(codeOf(failureOf(signingIn)), std::string(kOAuthCancelledCode));
  EXPECT_EQ(service->countOf(FakeBrowserProviders::kTelegramFinalizePath), 0u);
  // A missing state and an empty body both count as an incomplete answer; a complete one whose URL
  // is http and not https is refused as invalid.
  const std::pair<const char*, const char*> answers[] = {
      {R"({"authorize_url":"https://t.test/a"})", "Telegram login вернул неполный ответ"},
      {R"({"authorize_url":"http://t.test/a","state":"s"})", "Telegram login вернул невалидный URL"},
      {"", "Telegram login вернул неполный ответ"},
  };
  for (const auto& [body, message] : answers) {
    // *body looks at the first character: it is zero for the empty row, which is then sent as an
    // empty text reply instead of JSON.
    service->script("POST", std::string(FakeBrowserProviders::kTelegramLoginPath),
                    {*body ? Reply::json(200, body) : Reply::text(200, "")});
    EXPECT_EQ(messageOf(failureOf(signInWithTelegram(*c))), message) << body;
  }
}

TEST_F(BrowserFlowsTest, TelegramSuccessSignsInAtOnceAndRegisterRequiredGoesThroughTheCode) {
  auto signingIn = signInWithTelegram(*c);
  browserReturns(kTelegramLoopbackPort, kTelegramCallbackPath, "state={state}&code=tg");
  const TelegramFinalizeResult ok = async::runUntil(signingIn, 30s);
  EXPECT_EQ(ok.status, TelegramFinalizeStatus::success);
  ASSERT_TRUE(ok.login);
  EXPECT_EQ(kind(), AuthKind::signedIn);
  EXPECT_EQ(service->countOf(FakeBrowserProviders::kTelegramFinalizePath), 1u);
  EXPECT_EQ(storedPair()->accessToken, ok.login->accessToken);
  // The first half ends signed in. Clearing the keyring and setting the session back by hand keeps
  // the second half honest: otherwise the final storedPair() could find the old pair and the
  // signedOut check would fail.
  async::runUntil(directTokens().clearTokens(), 20s);
  c->read(sessionProvider.notifier())->setAuthState(SignedOutAuthState{});

  providers.setTelegramOutcome({"register_required", std::nullopt, std::nullopt, "tg_user"});
  kHandler.clear();
  auto again = signInWithTelegram(*c);
  browserReturns(kTelegramLoopbackPort, kTelegramCallbackPath, "state={state}&code=tg");
  const TelegramFinalizeResult pending = async::runUntil(again, 30s);
  // A pending registration has a session and a suggested name but no login, since no pair has been
  // issued.
  EXPECT_EQ(pending, (TelegramFinalizeResult{TelegramFinalizeStatus::registerRequired, std::nullopt,
                                             providers.lastOAuthSession(), "tg_user"}));
  EXPECT_EQ(kind(), AuthKind::signedOut);
  auto telegram = async::runUntil(c->read(telegramOAuthServiceProvider.future()), 20s);
  const TelegramRegistration registration =
      async::runUntil(telegram->registerWithTelegram("tg@example.com", "pass-word1", std::nullopt, *pending.session,
                                                     "tg_user"),
                      30s);
  EXPECT_EQ(registration.email, "tg@example.com");
  EXPECT_EQ(registration.session, providers.registrationSession());
  // An absent referral must leave the key out of the body, not send it as null.
  EXPECT_FALSE(lastBody(FakeBrowserProviders::kTelegramRegisterPath).contains("referral_code"));
  // The wrong code uses up one attempt, and the message says two are left. The session stays
  // usable, so the right code is accepted on it next.
  const auto wrongCode = failureOf(confirmTelegramSignUp(*c, "000000", registration.session));
  EXPECT_EQ(messageOf(wrongCode), "Неверный код. Осталось попыток: 2");
  async::runUntil(confirmTelegramSignUp(*c, providers.registrationCode(), registration.session), 30s);
  EXPECT_EQ(kind(), AuthKind::signedIn);
  EXPECT_EQ(lastBody(FakeBrowserProviders::kTelegramVerifyPath),
            (nlohmann::json{{"oauth_session", registration.session}, {"code", providers.registrationCode()}}));
  EXPECT_TRUE(storedPair());
}

}  // namespace
}  // namespace qv
