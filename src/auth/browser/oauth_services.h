#pragma once
// The two providers' calls of the browser sign-in: ask the service for the authorize URL,
// open it, wait for the browser on the loopback callback, finish with the service, and the
// follow-up calls that link an existing account or complete a new one. Each answer that
// carries a token pair has the pair stored before it is returned.
//
//   auto obtaining = obtainGoogleOAuthService(container);
//   std::shared_ptr<GoogleOAuthService> google = co_await obtaining;
//   auto signingIn = google->googleBrowserSignIn(attempt);
//   GoogleFinalizeResult result = co_await signingIn;

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/browser/browser_results.h"
#include "auth/browser/loopback_sign_in.h"
#include "auth/session/auth_api.h"
#include "platform/async/cancel_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}

namespace qv {

inline constexpr std::string_view kGoogleLoginPath = "/api/web-auth/google/login";
inline constexpr std::string_view kGoogleFinalizePath = "/api/web-auth/google/finalize";
inline constexpr std::string_view kOAuthExchangePath = "/api/web-auth/oauth/exchange";
inline constexpr std::string_view kGoogleLinkPath = "/api/web-auth/google/link";
inline constexpr std::string_view kGoogleCompletePath = "/api/web-auth/google/complete";
inline constexpr std::string_view kTelegramLoginPath = "/api/web-auth/telegram/login";
inline constexpr std::string_view kTelegramFinalizePath = "/api/web-auth/telegram/finalize";
inline constexpr std::string_view kTelegramRegisterPath = "/api/web-auth/telegram/register";
inline constexpr std::string_view kTelegramVerifyPath = "/api/web-auth/telegram/register/verify";
inline constexpr std::string_view kGoogleCallbackPath = "/oauth/google/callback";
inline constexpr std::string_view kTelegramCallbackPath = "/oauth/telegram/callback";
inline constexpr std::string_view kTelegramSiteCallbackPath = "/oauth-callback/desktop";
inline constexpr auto kFinalizeReceiveLimit = std::chrono::seconds(30);

// What one press hands to the attempt: the way to end its wait, the result page's language
// and the window the browser is launched from.
struct BrowserAttempt {
  async::CancelToken cancel;
  AppLanguage language = AppLanguage::en;
  const Gtk::Widget* where = nullptr;
};

// POSTs the body without the session; an answer without a body is "Empty token response";
// stores the answer's pair (a pair the store refuses fails the call) and returns the answer.
async::Future<LoginResponse> postForLogin(AuthApi& api, std::string_view path, nlohmann::ordered_json body);
// Reads the answer as a LoginResponse and stores its pair as postForLogin does.
async::Future<LoginResponse> storeLogin(AuthApi& api, const nlohmann::json& answer);

// The body without its members whose value is null.
nlohmann::ordered_json withoutNullMembers(const nlohmann::ordered_json& full);

GoogleFinalizeResult parseGoogleFinalizeResult(const nlohmann::json& answer);

class GoogleOAuthService {
 public:
  explicit GoogleOAuthService(std::shared_ptr<AuthApi> api) : api_(std::move(api)) {}

  async::Future<GoogleFinalizeResult> googleBrowserSignIn(BrowserAttempt attempt = {});
  async::Future<LoginResponse> exchangeOAuthSession(std::string session);
  async::Future<LoginResponse> linkGoogleAccount(std::string password, std::string session);
  // No "referral_code" without a code.
  async::Future<LoginResponse> completeGoogleSignUp(std::string password, std::optional<std::string> referralCode,
                                                    std::string session, std::string username);

 private:
  std::shared_ptr<AuthApi> api_;
};

struct TelegramLogin {
  std::string authorizeUrl;
  std::string state;
};

struct TelegramRegistration {
  std::string email;
  std::string session;
  bool operator==(const TelegramRegistration&) const = default;
};

class TelegramOAuthService {
 public:
  // `siteUrl`: the account web site, whose callback page passes the browser on to us.
  TelegramOAuthService(std::shared_ptr<AuthApi> api, std::string siteUrl)
      : api_(std::move(api)), siteUrl_(std::move(siteUrl)) {}

  async::Future<TelegramFinalizeResult> telegramBrowserSignIn(BrowserAttempt attempt = {});
  // 404 and 501 fail with ApiNotImplementedException: the service does not offer it.
  async::Future<TelegramLogin> requestTelegramLogin(std::string challenge);
  async::Future<TelegramFinalizeResult> checkTelegramCallback(std::string verifier, std::string expectedState,
                                                              CallbackParameters parameters);
  async::Future<TelegramFinalizeResult> finalizeTelegram(std::string verifier, std::string code, std::string state);
  async::Future<TelegramRegistration> registerWithTelegram(std::string email, std::string password,
                                                           std::optional<std::string> referralCode,
                                                           std::string session, std::string username);
  async::Future<LoginResponse> verifyTelegramRegistration(std::string code, std::string session);

  AuthApi& authApi() { return *api_; }

 private:
  std::shared_ptr<AuthApi> api_;
  std::string siteUrl_;
};

class GoogleOAuthServiceNotifier : public state::AsyncNotifier<std::shared_ptr<GoogleOAuthService>> {
 public:
  async::Future<std::shared_ptr<GoogleOAuthService>> build() override;
};
extern const state::AsyncNotifierProvider<GoogleOAuthServiceNotifier> googleOAuthServiceProvider;

class TelegramOAuthServiceNotifier : public state::AsyncNotifier<std::shared_ptr<TelegramOAuthService>> {
 public:
  async::Future<std::shared_ptr<TelegramOAuthService>> build() override;
};
extern const state::AsyncNotifierProvider<TelegramOAuthServiceNotifier> telegramOAuthServiceProvider;

}  // namespace qv
