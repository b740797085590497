#pragma once
// The one client of the service's HTTP API. Every call to the service goes through its HTTP
// client, which fixes the base address, the time-outs and the identity headers and runs each
// request through four interceptors in this order:
//   trace -> server date -> auth (bearer token, proactive refresh, refresh on 401)
//         -> transport retry (a GET that lost its connection, once, after 400 ms)
// The client also owns the refresh state: one refresh at a time, the pause after a reply that
// was no token, and the count of successful refreshes that lets a request notice that another
// one already renewed the pair.
//
//   auto api = co_await container.read(apiClientProvider.future());
//   auto fetching = api->http().get("/api/web-auth/me");
//   UserInfo me = co_await requestJsonObject<UserInfo>(fetching, UserInfo::fromJson);
//
// A call that must not carry the session (sign-in, the refresh itself) passes
// unauthenticatedOptions() as its per-request options.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/alive_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/single_flight.h"
#include "platform/http/http.h"
#include "platform/state/state.h"
#include "service/api/api_origin.h"
#include "service/api/service_endpoint.h"
#include "service/tokens/jwt.h"
#include "service/tokens/token_store.h"

namespace qv {

class DeviceIdentityService;

enum class RefreshOutcome { success, authFailed, transientFailure, noSession };
std::string_view toString(RefreshOutcome outcome);

inline constexpr std::string_view kRefreshPath = "/api/web-auth/refresh";
inline constexpr std::string_view kSkipAuthFlag = "skipAuth";
inline constexpr std::string_view kAuthRetriedFlag = "authRetried";
inline constexpr std::string_view kTransportRetriedFlag = "transportRetried";

// Per-request options of a call without the session: no bearer token, no refresh on its 401.
// The receive time-out and the status check are replaced when given.
http::Request unauthenticatedOptions(std::optional<http::Duration> receiveTimeout = std::nullopt,
                                     std::function<bool(int)> validateStatus = nullptr);

class ApiClient : public std::enable_shared_from_this<ApiClient> {
 public:
  using Hook = std::function<async::Future<void>()>;

  struct Config {
    ApiEndpoint endpoint;
    std::string userAgent;
    std::string identity;  // X-Forwarded-User-Agent
    std::shared_ptr<TokenStore> tokens;
    Hook onRevoked;   // read the current callback when called
    Hook onVanished;
  };

  // Use make(): the interceptors hold the client weakly.
  static std::shared_ptr<ApiClient> make(Config config);
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  http::Client& http() { return *http_; }
  TokenStore& tokenStore() { return *tokens_; }
  const UriOrigin& apiBase() const { return base_; }
  const ApiEndpoint& endpoint() const { return endpoint_; }

  // Replaces the identity header of every later request.
  void setIdentity(std::string identity);

  // --- the refresh, one at a time ---
  async::Future<RefreshOutcome> refreshSingleFlight();
  async::Future<RefreshOutcome> refreshTokens();
  // POST of the refresh token; one more after 400 ms when the first lost its connection.
  async::Future<http::Response> postRefresh(TokenPair pair);
  // The refusal of a refresh token: an "x-auth-error-code" header, or a "detail" text.
  static bool isAuthRejection(const http::HttpError& error);
  async::Future<std::optional<TokenPair>> readTokensQuietly();
  bool shouldRefreshProactively(std::string_view accessToken) const;
  async::Future<TokenPair> proactiveRefresh(TokenPair pair, std::uint64_t notedRefreshCount);

  bool refreshRunning() const { return refresh_.isRunning(); }
  std::uint64_t successfulRefreshes() const { return successfulRefreshes_; }
  bool proactiveRefreshDisabled() const { return proactiveDisabled_; }
  std::optional<async::MonoTime> refreshPausedUntil() const { return pausedUntil_; }

  // The interceptors' way back into the client.
  struct Access;

 private:
  explicit ApiClient(Config config);

  ApiEndpoint endpoint_;
  UriOrigin base_;
  std::shared_ptr<TokenStore> tokens_;
  Hook onRevoked_;
  Hook onVanished_;
  std::unique_ptr<http::Client> http_;

  async::SingleFlight<RefreshOutcome> refresh_;
  std::optional<async::MonoTime> pausedUntil_;
  std::uint64_t successfulRefreshes_ = 0;
  std::optional<std::string> failedProactiveToken_;
  bool proactiveDisabled_ = false;
  async::AliveToken alive_;
};

// The construction: the token store, the package information and the device details, the
// identity built from them, the client with its interceptors; when the details came without a
// hardware id, the late identity task (5, 10, 20, 40 and 80 s) is started and not awaited.
async::Future<std::shared_ptr<ApiClient>> buildApiClient(state::ProviderContainer& container);

// Tries the device details again after 5, 10, 20, 40 and 80 s until they carry a hardware id,
// then puts the full identity on the client. Ends early when the client is gone.
async::Future<void> runLateIdentity(std::weak_ptr<ApiClient> client, std::shared_ptr<DeviceIdentityService> identity,
                                    std::string buildNumber, std::string version);

class ApiClientNotifier : public state::AsyncNotifier<std::shared_ptr<ApiClient>> {
 public:
  async::Future<std::shared_ptr<ApiClient>> build() override;
};

// Built once for the application's life; every reader gets the same client.
extern const state::AsyncNotifierProvider<ApiClientNotifier> apiClientProvider;

}  // namespace qv
