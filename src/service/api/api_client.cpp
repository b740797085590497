/*
 * Puts the bearer token on requests to the API origin, renews it when it is due or refused, and
 * repeats reads that lost their connection. Requests pass through the interceptors in Access, two
 * of which hold the client weakly and call back into it for tokens, refreshes and repeats. The
 * early refresh and the refresh on 401 both go through refreshSingleFlight, so overlapping
 * requests share one POST and one outcome. The pause deadline, the success count and the two
 * brakes on early refresh are client state that both paths consult or change. buildApiClient
 * assembles the client from the container and may leave runLateIdentity running behind it.
 */
#include "service/api/api_client.h"

#include <fmt/format.h>

#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/text/text.h"
#include "service/api/client_identity.h"
#include "service/api/server_clock.h"
#include "service/api/session_end_hooks.h"
#include "service/device/device_identity.h"
#include "service/models/auth/sign_in_records.h"
#include "shell/log/app_log.h"
#include "shell/settings/package_info.h"

namespace qv {

namespace {

using namespace std::chrono_literals;
using http::HttpError;
using http::HttpErrorKind;
using http::Request;
using http::Response;

constexpr auto kConnectTimeout = 10s;
constexpr auto kReceiveTimeout = 15s;
// Shared by the repeat of a lost GET or HEAD and the repeat of a lost refresh POST.
constexpr auto kRepeatDelay = 400ms;
constexpr auto kDigestPause = 60s;

void trace(std::string_view message) { appLogWrite("api", message, AppLogLevel::debug); }

// Auth lets this path through untouched: a refresh that waited for the running refresh would wait
// for itself.
bool isRefreshPath(const Request& r) { return r.path == kRefreshPath; }

}  // namespace

std::string_view toString(RefreshOutcome outcome) {
  switch (outcome) {
    case RefreshOutcome::success: return "success";
    case RefreshOutcome::authFailed: return "authFailed";
    case RefreshOutcome::transientFailure: return "transientFailure";
    case RefreshOutcome::noSession: return "noSession";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // still warn about an enumerator without a case.
  return "transientFailure";
}

Request unauthenticatedOptions(std::optional<http::Duration> receiveTimeout, std::function<bool(int)> validateStatus) {
  Request options;
  options.setFlag(std::string(kSkipAuthFlag));
  if (receiveTimeout) options.receiveTimeout = receiveTimeout;
  if (validateStatus) options.validateStatus = std::move(validateStatus);
  return options;
}

// --- interceptors ---

struct ApiClient::Access {
  static ApiClient& of(const std::shared_ptr<ApiClient>& c) { return *c; }

  // Debug traces only, and those are dropped: it passes everything on as it came.
  class RequestTrace final : public http::Interceptor {};

  class ServerDate final : public http::Interceptor {
   public:
    async::Future<Response> onResponse(Response response) override {
      record(response);
      return async::makeReady(std::move(response));
    }
    async::Future<Response> onError(HttpError error) override {
      // A lost connection or a time-out has no response and so no date; a 404 has one and gives a
      // reading.
      if (error.response()) record(*error.response());
      return async::makeFailed<Response>(std::move(error));
    }

   private:
    static void record(const Response& response) noexcept {
      try {
        const auto date = response.headers.single("date");
        if (date) recordServerDate(std::string_view(*date), async::currentClock().now());
      } catch (...) {
        // The reading is a by-product; it never fails the request.
      }
    }
  };

  // Holds the client weakly because the client owns the HTTP client that holds this interceptor; a
  // shared pointer would close a cycle and keep all of them alive.
  class Auth final : public http::Interceptor {
   public:
    explicit Auth(std::weak_ptr<ApiClient> client) : client_(std::move(client)) {}

    async::Future<Request> onRequest(Request request) override {
      auto client = client_.lock();
      if (!client || isRefreshPath(request) || request.flag(kSkipAuthFlag) ||
          !isApiOrigin(request.url(), client->base_)) {
        co_return request;
      }
      // Noted before the wait: a request that waited for a refresh does not start another one
      // afterwards, even if the token it then reads is due.
      const bool wasRunning = client->refresh_.isRunning();
      if (wasRunning) {
        auto running = *client->refresh_.current();
        try {
          co_await running;
        } catch (...) {
          // Its failure is the refresh's business; this request goes on with what is stored.
        }
      }
      // Taken before the token read suspends. If another request completes a refresh during the
      // read, the count moves from, say, 0 to 1, and proactiveRefresh reads the store again
      // instead of posting a second refresh.
      const std::uint64_t noted = client->successfulRefreshes_;
      auto reading = client->readTokensQuietly();
      std::optional<TokenPair> pair = co_await reading;
      if (pair && !wasRunning && !request.flag(kAuthRetriedFlag) &&
          client->shouldRefreshProactively(pair->accessToken)) {
        auto renewing = client->proactiveRefresh(*pair, noted);
        pair = co_await renewing;
      }
      // With no pair, whether none is stored or the storage cannot be read, the request goes out
      // without the header and the server decides.
      if (pair) request.headers.set("Authorization", "Bearer " + pair->accessToken);
      co_return request;
    }

    async::Future<Response> onError(HttpError error) override {
      auto client = client_.lock();
      const Request& request = error.request();
      // Only a first 401 from the API origin, on a request that takes part in the session, leads
      // to a refresh. The authRetried flag ends the chain: a 401 on the repeat goes straight to
      // the caller.
      if (!client || error.status() != 401 || isRefreshPath(request) || request.flag(kSkipAuthFlag) ||
          !isApiOrigin(request.url(), client->base_) || request.flag(kAuthRetriedFlag)) {
        throw error;
      }
      auto refreshing = client->refreshSingleFlight();
      const RefreshOutcome outcome = co_await refreshing;
      switch (outcome) {
        case RefreshOutcome::success: {
          Request repeat = request;
          repeat.setFlag(std::string(kAuthRetriedFlag));
          // The repeat runs through the whole chain, where onRequest reads the new pair. Without
          // this removal the refused token would be sent again if that read gave nothing.
          repeat.headers.remove("Authorization");
          auto again = client->http_->fetch(std::move(repeat));
          co_return co_await again;
        }
        case RefreshOutcome::authFailed: {
          // The pair is cleared before the hook runs, so code called from the hook no longer finds
          // the refused session in the store.
          auto clearing = client->tokens_->clearTokens();
          co_await clearing;
          if (client->onRevoked_) {
            auto telling = client->onRevoked_();
            co_await telling;
          }
          // The caller gets its own 401, not the failure of the refresh.
          throw error;
        }
        case RefreshOutcome::noSession: {
          if (client->onVanished_) {
            auto telling = client->onVanished_();
            co_await telling;
          }
          throw error;
        }
        // The pair stays stored and no hook is called, so a later request can try the refresh
        // again.
        case RefreshOutcome::transientFailure: break;
      }
      throw error;
    }

   private:
    std::weak_ptr<ApiClient> client_;
  };

  // Repeats reads only: a server may have carried out a write before the connection dropped, and
  // sending it again could apply it twice.
  class TransportRetry final : public http::Interceptor {
   public:
    explicit TransportRetry(std::weak_ptr<ApiClient> client) : client_(std::move(client)) {}

    async::Future<Response> onError(HttpError error) override {
      const Request& request = error.request();
      const std::string method = text::toUpperAscii(request.method);
      const bool repeat = !error.hasResponse() && error.kind() == HttpErrorKind::connectionError &&
                          (method == "GET" || method == "HEAD") && !request.flag(kTransportRetriedFlag);
      if (!repeat) throw error;
      Request again = request;
      // Marks the repeat, so that a second loss fails the check above and reaches the caller.
      again.setFlag(std::string(kTransportRetriedFlag));
      trace(fmt::format("{} {} lost its connection — retrying once (usually a socket the tunnel came up under)",
                        method, request.path));
      auto pause = async::delay(kRepeatDelay);
      co_await pause;
      // Locked only after the pause, so a waiting repeat does not keep the client alive. If the
      // client went away in those 400 ms, the caller gets the original error.
      auto client = client_.lock();
      if (!client) throw error;
      auto sending = client->http_->fetch(std::move(again));
      co_return co_await sending;
    }

   private:
    std::weak_ptr<ApiClient> client_;
  };
};

// --- the client ---

ApiClient::ApiClient(Config config)
    : endpoint_(std::move(config.endpoint)),
      base_(uriOrigin(endpoint_.baseUrl)),
      tokens_(std::move(config.tokens)),
      onRevoked_(std::move(config.onRevoked)),
      onVanished_(std::move(config.onVanished)) {
  http::ClientOptions options;
  // Read from endpoint_, because the initialiser list has already moved config.endpoint away.
  options.baseUrl = endpoint_.baseUrl;
  options.connectTimeout = kConnectTimeout;
  options.receiveTimeout = kReceiveTimeout;
  options.responseType = http::ResponseType::json;
  options.extraTrustedCaFiles = endpoint_.extraCaFiles;
  options.headers = http::Headers{
      {"X-Requested-With", "XMLHttpRequest"},
      {"User-Agent", config.userAgent},
      {"X-Forwarded-User-Agent", config.identity},
      {"X-Client", "app"},
      {"X-Client-Features", "assistant, plan_shapes"},
  };
  http_ = std::make_unique<http::Client>(std::move(options));
}

ApiClient::~ApiClient() = default;

// The interceptors are added here and not in the constructor, because a weak pointer to the client
// can be had only once a shared pointer owns it. Plain new is used since make_shared cannot reach
// the private constructor.
std::shared_ptr<ApiClient> ApiClient::make(Config config) {
  std::shared_ptr<ApiClient> client(new ApiClient(std::move(config)));
  client->http_->addInterceptor(std::make_shared<Access::RequestTrace>());
  client->http_->addInterceptor(std::make_shared<Access::ServerDate>());
  client->http_->addInterceptor(std::make_shared<Access::Auth>(client));
  client->http_->addInterceptor(std::make_shared<Access::TransportRetry>(client));
  return client;
}

void ApiClient::setIdentity(std::string identity) { http_->setDefaultHeader("X-Forwarded-User-Agent", std::move(identity)); }

async::Future<RefreshOutcome> ApiClient::refreshSingleFlight() {
  return refresh_.run([this] { return refreshTokens(); });
}

async::Future<RefreshOutcome> ApiClient::refreshTokens() {
  // Taken before the first suspension. The client may be destroyed during any co_await below, so
  // the handle is checked before members are touched again.
  auto alive = alive_.handle();
  std::optional<TokenPair> pair;
  try {
    auto reading = tokens_->readTokens();
    pair = co_await reading;
  } catch (const TokenStorageUnavailable&) {
    // Storage that cannot be read is not the same as an empty one: noSession here would report the
    // session as vanished while its pair may still be stored.
    co_return RefreshOutcome::transientFailure;
  }
  if (!alive) co_return RefreshOutcome::transientFailure;
  if (!pair) co_return RefreshOutcome::noSession;
  // The comparison is strict: 59 s into a 60 s pause the refresh is declined without a request, at
  // exactly 60 s it goes out.
  if (pausedUntil_ && async::currentClock().monotonicNow() < *pausedUntil_) co_return RefreshOutcome::transientFailure;

  std::optional<Response> reply;
  try {
    auto posting = postRefresh(*pair);
    reply = co_await posting;
  } catch (const HttpError& e) {
    const auto status = e.status();
    // The status alone does not end a session. A 401 or 403 without the marks of isAuthRejection
    // counts as transient, and the pair is kept.
    if ((status == 401 || status == 403) && isAuthRejection(e)) co_return RefreshOutcome::authFailed;
    co_return RefreshOutcome::transientFailure;
  }
  if (!alive) co_return RefreshOutcome::transientFailure;
  if (reply->data.is_null()) co_return RefreshOutcome::transientFailure;

  std::optional<RefreshTokenResponse> answer;
  try {
    answer = RefreshTokenResponse::fromJson(reply->data);
  } catch (const std::exception&) {
    co_return RefreshOutcome::transientFailure;
  }
  if (!answer->success) co_return RefreshOutcome::transientFailure;

  bool rejected = false;
  try {
    auto saving = tokens_->saveTokens({answer->accessToken, answer->refreshToken});
    co_await saving;
  } catch (const TokenStorageRejected& e) {
    trace(fmt::format("refresh returned something that is not a token ({}) — keeping the previous pair and pausing "
                      "refresh for {}s",
                      e.what(), std::chrono::duration_cast<std::chrono::seconds>(kDigestPause).count()));
    // Only noted here; pausedUntil_ is a member and may be written only after the alive check
    // below.
    rejected = true;
  } catch (const TokenStorageUnavailable&) {
    // The new pair is held in memory and the not-persisted flag is raised.
    co_return RefreshOutcome::transientFailure;
  }
  if (!alive) co_return RefreshOutcome::transientFailure;
  if (rejected) {
    pausedUntil_ = async::currentClock().monotonicNow() + kDigestPause;
    co_return RefreshOutcome::transientFailure;
  }
  // Raised only after the new pair was saved, so whoever sees a changed count can read the renewed
  // pair from the store.
  ++successfulRefreshes_;
  co_return RefreshOutcome::success;
}

async::Future<Response> ApiClient::postRefresh(TokenPair pair) {
  auto alive = alive_.handle();
  http::JsonBody body;
  body.value = nlohmann::ordered_json::object();
  body.value["refresh_token"] = pair.refreshToken;
  std::optional<HttpError> lost;
  try {
    auto posting = http_->post(std::string(kRefreshPath), body, unauthenticatedOptions());
    co_return co_await posting;
  } catch (const HttpError& e) {
    // An error with an answer, or of another kind such as a time-out, goes to refreshTokens to be
    // judged. TransportRetry leaves POSTs alone, so the repeat of this one has to be made here.
    if (e.hasResponse() || e.kind() != HttpErrorKind::connectionError) throw;
    // Carried out of the handler because co_await is not allowed inside a catch block.
    lost = e;
  }
  auto pause = async::delay(kRepeatDelay);
  co_await pause;
  if (!alive) throw *lost;
  auto again = http_->post(std::string(kRefreshPath), body, unauthenticatedOptions());
  co_return co_await again;
}

// A body of {"detail":"expired"} counts as a refusal; {"detail":[...]}, {"message":"..."} and a
// body that is no object do not, unless the header is present.
bool ApiClient::isAuthRejection(const HttpError& error) {
  const auto& response = error.response();
  if (!response) return false;
  if (response->headers.contains("x-auth-error-code")) return true;
  if (!response->data.is_object()) return false;
  const auto detail = response->data.find("detail");
  return detail != response->data.end() && detail->is_string();
}

// Unreadable storage looks like a missing pair to the caller. refreshTokens needs to tell the two
// apart and therefore reads the store itself.
async::Future<std::optional<TokenPair>> ApiClient::readTokensQuietly() {
  try {
    auto reading = tokens_->readTokens();
    co_return co_await reading;
  } catch (const TokenStorageUnavailable&) {
    co_return std::nullopt;
  }
}

bool ApiClient::shouldRefreshProactively(std::string_view accessToken) const {
  if (proactiveDisabled_) return false;
  // A token whose early refresh failed is not tried again, or each request would post another
  // refresh. A different token lifts this by itself.
  if (failedProactiveToken_ && *failedProactiveToken_ == accessToken) return false;
  if (pausedUntil_ && async::currentClock().monotonicNow() < *pausedUntil_) return false;
  // Expiry is a wall-clock time, so the wall clock is used here, while the pause above runs on the
  // monotonic clock and ignores changes of the system time.
  return isTokenDue(accessToken, async::currentClock().now());
}

// Ends with a pair to send whichever outcome the refresh has: the stored one after a success,
// otherwise the one passed in.
async::Future<TokenPair> ApiClient::proactiveRefresh(TokenPair pair, std::uint64_t notedRefreshCount) {
  auto alive = alive_.handle();
  if (successfulRefreshes_ != notedRefreshCount) {
    auto reading = readTokensQuietly();
    auto stored = co_await reading;
    co_return stored ? *stored : pair;
  }
  auto refreshing = refreshSingleFlight();
  const RefreshOutcome outcome = co_await refreshing;
  if (!alive) co_return pair;
  if (outcome == RefreshOutcome::success) {
    auto reading = readTokensQuietly();
    auto stored = co_await reading;
    if (!stored) co_return pair;
    // A new token that is due at once would make each request refresh first, so early refresh
    // stays off for the rest of this client's life. The handle is checked again because the read
    // above suspended.
    if (alive && isTokenDue(stored->accessToken, async::currentClock().now())) proactiveDisabled_ = true;
    co_return *stored;
  }
  failedProactiveToken_ = pair.accessToken;
  trace(fmt::format("proactive refresh ended {} — sending with the current token (refresh-on-401 still applies)",
                    toString(outcome)));
  co_return pair;
}

// --- construction ---

async::Future<void> runLateIdentity(std::weak_ptr<ApiClient> client, std::shared_ptr<DeviceIdentityService> identity,
                                    std::string buildNumber, std::string version) {
  auto wait = std::chrono::seconds(5);
  // Counted from the start and leaving out the time of the lookups, the attempts fall at 5, 15,
  // 35, 75 and 155 s. A continue still doubles the wait.
  for (int attempt = 1; attempt <= 5; ++attempt, wait *= 2) {
    auto pause = async::delay(wait);
    co_await pause;
    if (client.expired()) co_return;
    DeviceDetails details;
    try {
      auto computing = identity->deviceDetailsOnce();
      details = co_await computing;
    } catch (...) {
      continue;
    }
    if (!details.hwid || details.hwid->empty()) continue;
    // Locked anew, since the client may have gone while the details were being computed.
    auto live = client.lock();
    if (!live) co_return;
    live->setIdentity(clientIdentity(buildNumber, details.hwid, details.model, details.osVersion,
                                     details.osName.value_or("Linux"), version));
    co_return;
  }
}

async::Future<std::shared_ptr<ApiClient>> buildApiClient(state::ProviderContainer& container) {
  auto tokens = container.read(tokenStoreProvider);
  const PackageInfo package = container.read(packageInfoProvider);
  auto identity = container.read(deviceIdentityProvider);
  const ApiEndpoint endpoint = container.read(apiEndpointProvider);
  // The hooks below keep this pointer, so the container must outlive the calls to them.
  auto* where = &container;

  DeviceDetails details;
  try {
    auto computing = identity->deviceDetailsOnce();
    details = co_await computing;
  } catch (...) {
    // Missing details only leave their parts out of the identity.
  }
  const std::string osName = details.osName.value_or("Linux");

  ApiClient::Config config;
  config.endpoint = endpoint;
  config.userAgent = userAgentText(package.version, package.buildNumber);
  config.identity = clientIdentity(package.buildNumber, details.hwid, details.model, details.osVersion, osName,
                                   package.version);
  config.tokens = tokens;
  // The hooks are looked up when they are called: the root container binds them after the
  // client may already exist.
  config.onRevoked = [where] {
    where->read(onSessionRevokedProvider)();
    return async::makeReady();
  };
  config.onVanished = [where] {
    where->read(onSessionVanishedProvider)();
    return async::makeReady();
  };
  auto client = ApiClient::make(std::move(config));
  // The task takes the client as a weak pointer, so detaching it does not prolong the client's
  // life.
  if (!details.hwid || details.hwid->empty()) {
    runLateIdentity(client, identity, package.buildNumber, package.version).detach();
  }
  co_return client;
}

async::Future<std::shared_ptr<ApiClient>> ApiClientNotifier::build() {
  auto building = buildApiClient(ref().container());
  co_return co_await building;
}

const state::AsyncNotifierProvider<ApiClientNotifier> apiClientProvider =
    state::asyncNotifierProvider<ApiClientNotifier>();

}  // namespace qv
