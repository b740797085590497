/*
 * Signs users in with Google or Telegram through the browser and ends either with stored tokens or
 * with a session text for a further step. A browser attempt runs inside withLoopbackServer: it
 * makes a verifier, sends the challenge, waits for the callback and then exchanges the code
 * together with the verifier. The follow-up calls send the session text back with what the user
 * has entered. Answers that carry tokens go through storeLogin, which persists the pair before the
 * login is returned. The notifiers build each service once the AuthApi is available.
 */
#include "auth/browser/oauth_services.h"

#include <glib.h>

#include <utility>

#include "platform/http/http.h"
#include "platform/http/http_error.h"
#include "service/api/api_client.h"
#include "service/api/api_request.h"
#include "service/api/service_endpoint.h"

namespace qv {
namespace {

// The call's answer, an HTTP failure raised as its ApiException.
async::Future<http::Response> post(AuthApi& api, std::string_view path, nlohmann::ordered_json body,
                                   http::Request options = unauthenticatedOptions()) {
  // The api is only borrowed while the request runs, so the caller has to keep it alive until the
  // future is done.
  auto posting = api.client().http().post(std::string(path), http::JsonBody{std::move(body)}, std::move(options));
  std::optional<http::Response> answer;
  try {
    answer = co_await posting;
  } catch (const http::HttpError& e) {
    // raise() has to throw: if it returned, the optional read below would be empty. Failures other
    // than HttpError pass through unchanged.
    toApiException(e)->raise();
  }
  co_return std::move(*answer);
}

// A text member of an object answer; none when missing or of another type.
std::optional<std::string> textMember(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  // A null or a number counts as missing here, and the caller decides whether that is an error.
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A member that is a text or absent; a value of another type makes the answer unreadable.
std::optional<std::string> optionalTextMember(const nlohmann::json& answer, const char* key) {
  const auto it = answer.find(key);
  // Null is the same as missing, so a null email gives none, while the number 5 as email throws.
  if (it == answer.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string("finalize answer: \"") + key + "\" is not a text");
  return it->get<std::string>();
}

// The status as text for comparing and for messages: a text as it is, the number 7 as "7", a
// missing member as "null". An answer that is no object is dumped whole, so a bare text keeps its
// quotes and cannot pass for a known status.
std::string statusText(const nlohmann::json& answer) {
  if (!answer.is_object()) return answer.dump();
  const auto it = answer.find("status");
  if (it == answer.end()) return "null";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Has to agree with the port that googleBrowserSignIn binds and the path that the wait accepts;
// otherwise the browser's return is never seen.
std::string loopbackRedirect() {
  return "http://127.0.0.1:" + std::to_string(kGoogleLoopbackPort) + std::string(kGoogleCallbackPath);
}

// Removes trailing slashes from the site, so "host//" and "/cb" give "host/cb". The path has to
// bring its own leading slash.
std::string siteAddress(std::string site, std::string_view path) {
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site + std::string(path);
}

// Holds the api by shared pointer for as long as the attempt runs. The server is borrowed from
// withLoopbackServer, which closes it after this has ended.
async::Future<GoogleFinalizeResult> runGoogleAttempt(std::shared_ptr<AuthApi> api, BrowserAttempt attempt,
                                                     httpd::LoopbackHttpServer& server) {
  // Stays in this coroutine until the finalize call; before that only its challenge is sent.
  const std::string verifier = pkceVerifier();
  auto asking = post(*api, kGoogleLoginPath,
                     nlohmann::ordered_json{{"redirect_uri", loopbackRedirect()}, {"app_challenge", pkceChallenge(verifier)}});
  http::Response login = co_await asking;
  // A successful status with an empty body arrives as null.
  if (login.data.is_null()) throw ApiServerException("Empty /google/login response");
  const auto url = textMember(login.data, "authorize_url");
  if (!url || url->empty()) throw ApiServerException("No authorize_url in /google/login response");
  // Everything that can be wrong with the URL is settled before the browser opens, so the user
  // does not land on a page whose return could not be accepted.
  if (!isHttpsUrl(*url)) throw ApiServerException("Invalid authorize_url from /google/login");
  // The state is read from the URL itself. The same value is then expected in the callback and
  // sent with the finalize call.
  const auto state = authorizeUrlState(*url);
  if (!state) throw ApiServerException("No state in Google authorize_url");

  auto waiting = openAndAwaitCallback(server, *url, {*state, std::string(kGoogleCallbackPath), "Google", attempt.language},
                                      attempt.cancel, attempt.where);
  CallbackParameters callback = co_await waiting;
  // Any error parameter ends the attempt, even an empty one. The check comes before the code, so
  // an error wins when both are present.
  if (const auto error = callback.find("error"); error != callback.end()) {
    throw ApiClientException("Google returned an authorization error: " + error->second, 0,
                             std::string(kOAuthProviderErrorCode));
  }
  const auto code = callback.find("code");
  // A return with neither error nor code is treated as if the user had given up.
  if (code == callback.end()) throw cancelledError();

  // The verifier goes out here for the first time, so the service can match it with the challenge
  // from the login call. The call has its own receive limit.
  auto finalizing = post(*api, kGoogleFinalizePath,
                         nlohmann::ordered_json{{"code", code->second}, {"state", *state}, {"app_verifier", verifier}},
                         unauthenticatedOptions(kFinalizeReceiveLimit));
  http::Response finalized = co_await finalizing;
  if (finalized.data.is_null()) throw ApiServerException("Empty finalize response");
  co_return parseGoogleFinalizeResult(finalized.data);
}

// Borrows the service, which has to outlive the attempt.
async::Future<TelegramFinalizeResult> runTelegramAttempt(TelegramOAuthService& service, BrowserAttempt attempt,
                                                         httpd::LoopbackHttpServer& server) {
  const std::string verifier = pkceVerifier();
  auto asking = service.requestTelegramLogin(pkceChallenge(verifier));
  TelegramLogin login = co_await asking;
  // requestTelegramLogin has already refused an empty state and a URL that is not https, so
  // neither is checked again.
  auto waiting = openAndAwaitCallback(server, login.authorizeUrl,
                                      {login.state, std::string(kTelegramCallbackPath), "Telegram", attempt.language},
                                      attempt.cancel, attempt.where);
  CallbackParameters callback = co_await waiting;
  // The filter has matched the state before, but checkTelegramCallback compares it once more,
  // since it does not rely on where its parameters come from.
  auto checking = service.checkTelegramCallback(verifier, login.state, std::move(callback));
  co_return co_await checking;
}

}  // namespace

// Looks at the top level only and keeps the order of the members; a null deeper inside a value
// stays.
nlohmann::ordered_json withoutNullMembers(const nlohmann::ordered_json& full) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto it = full.begin(); it != full.end(); ++it)
    if (!it.value().is_null()) out[it.key()] = it.value();
  return out;
}

async::Future<LoginResponse> storeLogin(AuthApi& api, const nlohmann::json& answer) {
  // The answer has already arrived, so it is wrapped as a finished response with status 200. Its
  // reading then goes through runApiRequest without a second call to the server.
  auto reading = runApiRequest(async::makeReady(http::Response{.status = 200, .data = answer}),
                               [](const nlohmann::json& data) { return LoginResponse::fromJson(data); });
  LoginResponse login = co_await reading;
  // A refused pair fails the sign-in, so that no older pair goes out for the new account.
  auto persisting = api.persistSignInTokens(login.accessToken, login.refreshToken);
  // Awaited before the login is returned, so a caller that gets a login knows that its tokens are
  // stored.
  co_await persisting;
  co_return login;
}

// Shared by the calls whose answer is a login: sends the body, refuses an empty answer and leaves
// the rest to storeLogin.
async::Future<LoginResponse> postForLogin(AuthApi& api, std::string_view path, nlohmann::ordered_json body) {
  auto posting = post(api, path, std::move(body));
  http::Response answer = co_await posting;
  if (answer.data.is_null()) throw ApiServerException("Empty token response");
  auto storing = storeLogin(api, answer.data);
  co_return co_await storing;
}

GoogleFinalizeResult parseGoogleFinalizeResult(const nlohmann::json& answer) {
  const auto wire = textMember(answer, "status");
  // A missing status, one that is no text and one with an unknown name all end as none and raise
  // the same error.
  const auto status = wire ? googleStatusFromWire(*wire) : std::nullopt;
  if (!status) throw ApiServerException("Unknown OAuth status: " + statusText(answer));
  // The answer is known to be an object here, since textMember finds a status in nothing else.
  const auto session = answer.find("session");
  if (session == answer.end() || !session->is_string()) {
    throw std::runtime_error("finalize answer: \"session\" is not a text");
  }
  // The three optional members may be missing or null, but a value of another type still throws.
  return GoogleFinalizeResult{*status, session->get<std::string>(), optionalTextMember(answer, "email"),
                              optionalTextMember(answer, "username"), optionalTextMember(answer, "suggested_username")};
}

async::Future<GoogleFinalizeResult> GoogleOAuthService::googleBrowserSignIn(BrowserAttempt attempt) {
  // A local copy keeps the api alive while this coroutine is suspended, even if the service is
  // destroyed meanwhile. For the same reason the lambda captures the copy and not this.
  auto api = api_;
  auto running = withLoopbackServer<GoogleFinalizeResult>(
      kGoogleLoopbackPort,
      [api, attempt](httpd::LoopbackHttpServer& server) { return runGoogleAttempt(api, attempt, server); });
  co_return co_await running;
}

async::Future<LoginResponse> GoogleOAuthService::exchangeOAuthSession(std::string session) {
  auto api = api_;
  auto posting = postForLogin(*api, kOAuthExchangePath, nlohmann::ordered_json{{"oauth_session", std::move(session)}});
  co_return co_await posting;
}

// The session comes from an earlier googleBrowserSignIn; the password is sent with it in the same
// body.
async::Future<LoginResponse> GoogleOAuthService::linkGoogleAccount(std::string password, std::string session) {
  auto api = api_;
  auto posting = postForLogin(*api, kGoogleLinkPath,
                              nlohmann::ordered_json{{"oauth_session", std::move(session)}, {"password", password}});
  co_return co_await posting;
}

async::Future<LoginResponse> GoogleOAuthService::completeGoogleSignUp(std::string password,
                                                                      std::optional<std::string> referralCode,
                                                                      std::string session, std::string username) {
  auto api = api_;
  // The password fills both fields, so they cannot differ here. A missing referral code becomes
  // null and is then left out by withoutNullMembers, while an empty text would still be sent.
  nlohmann::ordered_json body{{"oauth_session", std::move(session)},
                              {"username", std::move(username)},
                              {"password", password},
                              {"repeat_password", password},
                              {"referral_code", referralCode ? nlohmann::ordered_json(*referralCode) : nullptr}};
  auto posting = postForLogin(*api, kGoogleCompletePath, withoutNullMembers(body));
  co_return co_await posting;
}

// The lambda captures this, so unlike the Google attempt the service itself has to live until the
// future is done.
async::Future<TelegramFinalizeResult> TelegramOAuthService::telegramBrowserSignIn(BrowserAttempt attempt) {
  auto running = withLoopbackServer<TelegramFinalizeResult>(
      kTelegramLoopbackPort,
      [this, attempt](httpd::LoopbackHttpServer& server) { return runTelegramAttempt(*this, attempt, server); });
  co_return co_await running;
}

async::Future<TelegramLogin> TelegramOAuthService::requestTelegramLogin(std::string challenge) {
  auto api = api_;
  // The redirect address lies on the site, not on the loopback server as Google's does. The status
  // rule lets everything below 500 and also 501 come back as an answer, so they can be told apart
  // below; 500 or 503 is raised by post.
  auto asking =
      post(*api, kTelegramLoginPath,
           nlohmann::ordered_json{{"redirect_uri", siteAddress(siteUrl_, kTelegramSiteCallbackPath)},
                                  {"app_challenge", std::move(challenge)}},
           unauthenticatedOptions(std::nullopt, [](int status) { return status < 500 || status == 501; }));
  http::Response answer = co_await asking;
  // Both are read as a service without Telegram sign-in. This has to come before the general
  // check, which would report them as a failed login.
  if (answer.status == 404 || answer.status == 501) {
    throw ApiNotImplementedException("Вход через Telegram пока недоступен");
  }
  if (answer.status >= 400) throw ApiServerException("Telegram login failed (" + std::to_string(answer.status) + ")");
  // Missing members become empty texts, so one check covers missing and empty alike.
  TelegramLogin login{textMember(answer.data, "authorize_url").value_or(""), textMember(answer.data, "state").value_or("")};
  if (login.authorizeUrl.empty() || login.state.empty()) throw ApiServerException("Telegram login вернул неполный ответ");
  // Refused here, before the browser is involved, with an error that points to the service's
  // answer.
  if (!isHttpsUrl(login.authorizeUrl)) throw ApiServerException("Telegram login вернул невалидный URL");
  co_return login;
}

async::Future<TelegramFinalizeResult> TelegramOAuthService::checkTelegramCallback(std::string verifier,
                                                                                  std::string expectedState,
                                                                                  CallbackParameters parameters) {
  const auto error = parameters.find("error");
  // An empty error is ignored and the check goes on to the code, unlike in the Google attempt.
  if (error != parameters.end() && !error->second.empty()) throw cancelledError();
  const auto code = parameters.find("code");
  const auto state = parameters.find("state");
  // Without both values there is nothing to finalize. This is reported as a fault of the answer,
  // not as a cancelled sign-in.
  if (code == parameters.end() || code->second.empty() || state == parameters.end() || state->second.empty()) {
    throw ApiServerException("Callback без code/state");
  }
  // A callback that belongs to another attempt must not be finalized; it ends like a cancelled
  // one, before the code is sent.
  if (state->second != expectedState) throw cancelledError();
  auto finalizing = finalizeTelegram(std::move(verifier), code->second, state->second);
  co_return co_await finalizing;
}

// Two outcomes are possible: the account exists and the answer holds its tokens, or it has to be
// registered first and the answer holds a session for that.
async::Future<TelegramFinalizeResult> TelegramOAuthService::finalizeTelegram(std::string verifier, std::string code,
                                                                             std::string state) {
  auto api = api_;
  auto finalizing =
      post(*api, kTelegramFinalizePath,
           nlohmann::ordered_json{{"code", std::move(code)}, {"state", std::move(state)}, {"app_verifier", verifier}},
           unauthenticatedOptions(kFinalizeReceiveLimit));
  http::Response answer = co_await finalizing;
  if (answer.data.is_null()) throw ApiServerException("Пустой ответ finalize");
  // Also serves the message at the end, so an answer without a status is reported there as "null".
  const std::string status = statusText(answer.data);
  if (status == "register_required") {
    const auto session = textMember(answer.data, "session");
    // registerWithTelegram needs this session, so an answer without it could not be continued. The
    // suggested username is a mere extra and may be missing.
    if (!session || session->empty()) throw ApiServerException("register_required без session");
    co_return TelegramFinalizeResult{TelegramFinalizeStatus::registerRequired, std::nullopt, *session,
                                     textMember(answer.data, "suggested_username")};
  }
  if (status == "success") {
    // The tokens are in the finalize answer itself, so no exchange call follows as it does with
    // Google.
    auto storing = storeLogin(*api, answer.data);
    LoginResponse login = co_await storing;
    co_return TelegramFinalizeResult{TelegramFinalizeStatus::success, std::move(login), std::nullopt, std::nullopt};
  }
  throw ApiServerException("Неизвестный статус Telegram OAuth: " + status);
}

async::Future<TelegramRegistration> TelegramOAuthService::registerWithTelegram(std::string email, std::string password,
                                                                               std::optional<std::string> referralCode,
                                                                               std::string session,
                                                                               std::string username) {
  auto api = api_;
  // The email is copied, not moved, because it is needed again for the result.
  nlohmann::ordered_json body{{"oauth_session", std::move(session)},
                              {"username", std::move(username)},
                              {"email", email},
                              {"password", password},
                              {"repeat_password", password},
                              {"referral_code", referralCode ? nlohmann::ordered_json(*referralCode) : nullptr}};
  auto posting = post(*api, kTelegramRegisterPath, withoutNullMembers(body));
  http::Response answer = co_await posting;
  if (answer.data.is_null()) throw ApiServerException("Пустой ответ register");
  // This is the session for the next step, verifyTelegramRegistration, and not the one that was
  // passed in.
  const auto registration = textMember(answer.data, "session");
  if (!registration || registration->empty()) throw ApiServerException("register не вернул session");
  // The service's form of the address wins; without one, the address the user entered is returned.
  co_return TelegramRegistration{textMember(answer.data, "email").value_or(email), *registration};
}

// Last step of the registration: the code and the session from registerWithTelegram are exchanged
// for tokens, which are stored before the login is returned.
async::Future<LoginResponse> TelegramOAuthService::verifyTelegramRegistration(std::string code, std::string session) {
  auto api = api_;
  auto posting =
      post(*api, kTelegramVerifyPath, nlohmann::ordered_json{{"oauth_session", std::move(session)}, {"code", code}});
  http::Response answer = co_await posting;
  if (answer.data.is_null()) throw ApiServerException("Пустой ответ verify");
  auto storing = storeLogin(*api, answer.data);
  co_return co_await storing;
}

async::Future<std::shared_ptr<GoogleOAuthService>> GoogleOAuthServiceNotifier::build() {
  // The api may still be under construction, so the service is built after waiting for it; a
  // failure there becomes the failure of this provider.
  auto building = ref().container().read(authApiProvider.future());
  std::shared_ptr<AuthApi> api = co_await building;
  co_return std::make_shared<GoogleOAuthService>(std::move(api));
}

async::Future<std::shared_ptr<TelegramOAuthService>> TelegramOAuthServiceNotifier::build() {
  // Copied before the first suspension, so ref() is not used after it. The service gets the site's
  // address as it was when the build began.
  const std::string site = ref().read(apiEndpointProvider).siteUrl;
  auto building = ref().container().read(authApiProvider.future());
  std::shared_ptr<AuthApi> api = co_await building;
  co_return std::make_shared<TelegramOAuthService>(std::move(api), site);
}

const state::AsyncNotifierProvider<GoogleOAuthServiceNotifier> googleOAuthServiceProvider =
    state::asyncNotifierProvider<GoogleOAuthServiceNotifier>();

const state::AsyncNotifierProvider<TelegramOAuthServiceNotifier> telegramOAuthServiceProvider =
    state::asyncNotifierProvider<TelegramOAuthServiceNotifier>();

}  // namespace qv
