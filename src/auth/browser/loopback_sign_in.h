#pragma once
// The pieces that both browser sign-ins share: the proof pair (a verifier kept here, its
// challenge sent with the authorize request), the short-lived HTTP server on the loopback
// address that receives the browser's return, the page the browser shows after it, the wait
// with its 5-minute limit, and opening the browser (https only).
//
//   auto attempt = withLoopbackServer(kGoogleLoopbackPort, [&](httpd::LoopbackHttpServer& server) {
//     ... ask the service, openSignInPage(url) ...
//     auto waiting = awaitLoopbackCallback(server, {state, "/oauth/google/callback", "Google", language}, cancel);
//     CallbackParameters got = co_await waiting;
//   });
//
// Each failure of these steps is an ApiClientException with status 0 and an "oauth_" code,
// whose code picks the user text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/cancel_token.h"
#include "platform/async/future.h"
#include "platform/httpd/httpd.h"
#include "service/errors/api_error.h"
#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

inline constexpr std::uint16_t kGoogleLoopbackPort = 53682;
inline constexpr std::uint16_t kTelegramLoopbackPort = 53683;
inline constexpr auto kLoopbackCallbackLimit = std::chrono::minutes(5);

inline constexpr std::string_view kOAuthBrowserFailedCode = "oauth_browser_failed";
inline constexpr std::string_view kOAuthTimeoutCode = "oauth_timeout";
inline constexpr std::string_view kOAuthProviderErrorCode = "oauth_provider_error";
inline constexpr std::string_view kOAuthCancelledCode = "oauth_cancelled";

// 32 secure random bytes as unpadded base64url: 43 characters, new on every call.
std::string pkceVerifier();
// The S256 value of a verifier: unpadded base64url of SHA-256 over its ASCII bytes.
std::string pkceChallenge(std::string_view verifier);

// Binds 127.0.0.1 and the port, without sharing it. Throws httpd::PortBusyError or
// httpd::BindError.
std::unique_ptr<httpd::LoopbackHttpServer> bindLoopbackServer(std::uint16_t port);

// The "state" query parameter of an authorize URL, read leniently; none when missing or empty.
std::optional<std::string> authorizeUrlState(std::string_view url);

// The failures of the local steps.
ApiClientException browserFailedError();
ApiClientException timeoutError();
ApiClientException cancelledError();

// True for a URL that parses and whose scheme is "https".
bool isHttpsUrl(std::string_view url);

// Hands the URL to the desktop's default https handler; anything else, or a handler that does
// not take it, fails with "oauth_browser_failed".
async::Future<void> openSignInPage(std::string url, const Gtk::Widget* where = nullptr);

// The query parameters of the accepted callback, decoded as form parameters.
using CallbackParameters = std::map<std::string, std::string>;

struct LoopbackCallback {
  std::string expectedState;
  std::string callbackPath;
  std::string providerName;
  AppLanguage language = AppLanguage::en;  // the result page's
};

// One wait's view of the requests: the first GET on the callback path with the expected state
// is accepted and answered with the result page; every other request gets 404.
class LoopbackCallbackWait {
 public:
  explicit LoopbackCallbackWait(LoopbackCallback callback) : callback_(std::move(callback)) {}
  httpd::Reply filter(const httpd::Request& request);
  async::Future<CallbackParameters> result() const { return done_.future(); }
  bool handled() const { return handled_; }

 private:
  LoopbackCallback callback_;
  bool handled_ = false;
  async::Completer<CallbackParameters> done_;
};

httpd::Reply loopbackRequestFilter(LoopbackCallbackWait& wait, const httpd::Request& request);

// Listens on the server until the callback is accepted (its parameters), 5 minutes pass
// ("oauth_timeout") or `cancel` fires ("oauth_cancelled"); stops listening in every outcome.
// The server must outlive the wait.
async::Future<CallbackParameters> awaitLoopbackCallback(httpd::LoopbackHttpServer& server, LoopbackCallback callback,
                                                        async::CancelToken cancel = {});

// Listens first, so that no early return of the browser is missed, then opens the URL
// (openSignInPage) and waits as awaitLoopbackCallback does. When the browser does not open,
// the wait is ended before the "oauth_browser_failed" failure is raised.
async::Future<CallbackParameters> openAndAwaitCallback(httpd::LoopbackHttpServer& server, std::string url,
                                                       LoopbackCallback callback, async::CancelToken cancel,
                                                       const Gtk::Widget* where = nullptr);

// The answer: with a body, as HTML in UTF-8.
httpd::Reply respondOnLoopback(int status, std::optional<std::string> body = std::nullopt);

// The page of the browser's return: the error version when `error` is given (even empty).
std::string callbackResultPage(const std::optional<std::string>& error, std::string_view providerName,
                               AppLanguage language);

// &, <, >, " and ' as entities, the ampersand first.
std::string escapeHtml(std::string_view text);

// Binds the port (a failure is OAuthPortBusyException naming it, before anything else runs),
// runs the attempt on the server and closes the server with force in every outcome, before
// the result or the failure reaches the caller.
template <class T>
async::Future<T> withLoopbackServer(std::uint16_t port,
                                    std::function<async::Future<T>(httpd::LoopbackHttpServer&)> attempt);

[[noreturn]] void raisePortBusy(std::uint16_t port);

template <class T>
async::Future<T> withLoopbackServer(std::uint16_t port,
                                    std::function<async::Future<T>(httpd::LoopbackHttpServer&)> attempt) {
  std::unique_ptr<httpd::LoopbackHttpServer> server;
  try {
    server = bindLoopbackServer(port);
  } catch (const std::exception&) {
    raisePortBusy(port);
  }
  std::exception_ptr failure;
  std::optional<T> result;
  try {
    auto running = attempt(*server);
    result.emplace(co_await running);
  } catch (...) {
    failure = std::current_exception();
  }
  server->close();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

}  // namespace qv
