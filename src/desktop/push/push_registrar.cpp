/*
 * Registers and withdraws a push token with the service and keeps a local record of the last
 * accepted registration. Queued jobs share one serial chain and read the token when they run. A
 * register job finds the account scope, posts the token and, on a 2xx answer, saves the record; an
 * unregister job sends the deletion and then drops the record. Transport failures end the network
 * step quietly, while other request errors reach the job's future. Problems with the settings
 * store never fail a job.
 */
#include "desktop/push/push_registrar.h"

#include "platform/async/timer.h"
#include "platform/crypto/crypto.h"
#include "platform/http/http_error.h"
#include "service/tokens/jwt.h"
#include "shell/log/best_effort.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

namespace {

constexpr std::int64_t kTimeLimitMs = 8'640'000'000'000'000LL;

// No answer, a time-out, the cancellation or a status of 500 or more.
bool isTransportFailure(std::exception_ptr failure) {
  // Rethrowing is how the stored exception's type is found, so the pointer must not be null.
  // Cancellation is recognised in two shapes, the HTTP kind and CancelledError, and a bad
  // certificate counts as well.
  try {
    std::rethrow_exception(failure);
  } catch (const http::HttpError& e) {
    switch (e.kind()) {
      case http::HttpErrorKind::connectionTimeout:
      case http::HttpErrorKind::sendTimeout:
      case http::HttpErrorKind::receiveTimeout:
      case http::HttpErrorKind::cancel:
      case http::HttpErrorKind::connectionError:
      case http::HttpErrorKind::badCertificate:
        return true;
      case http::HttpErrorKind::badResponse:
        // A 503 is a transport failure, a 404 is not; neither is a bad response that carries no
        // answer.
        return e.response() && e.response()->status >= 500;
      default:
        return false;
    }
  } catch (const async::CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Any answer up to 499 is an answer, not a failure.
http::Request answeredUpTo499() {
  http::Request options;
  // A 404 therefore comes back as a normal response and the caller must look at the status itself,
  // while a 503 is thrown.
  options.validateStatus = [](int status) { return status <= 499; };
  return options;
}

std::int64_t epochMs(async::WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

std::string pushTokenDigest(std::string_view token) {
  const auto digest = crypto::sha256(crypto::asBytes(token));
  return crypto::hexEncode(digest);
}

nlohmann::json PushRegistrationRecord::toJson() const { return {{"token", token}, {"account", account}, {"at", at}}; }

std::optional<PushRegistrationRecord> PushRegistrationRecord::fromText(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which the object check
  // then rejects.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto token = value.find("token");
  const auto account = value.find("account");
  const auto at = value.find("at");
  // The end checks come first because the iterators may not be dereferenced otherwise. A time
  // written as 1.0 is a floating-point number and is refused.
  if (token == value.end() || !token->is_string() || account == value.end() || !account->is_string() ||
      at == value.end() || !at->is_number_integer()) {
    return std::nullopt;
  }
  std::int64_t when = 0;
  // Non-negative numbers are parsed as unsigned. Converting first would turn 18446744073709551615
  // into -1, which would pass the range check, so the limit is tested before the cast.
  if (at->is_number_unsigned()) {
    const auto u = at->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kTimeLimitMs)) return std::nullopt;
    when = static_cast<std::int64_t>(u);
  } else {
    when = at->get<std::int64_t>();
  }
  if (when > kTimeLimitMs || when < -kTimeLimitMs) return std::nullopt;
  return PushRegistrationRecord{token->get<std::string>(), account->get<std::string>(), when};
}

// An absent, unreadable or malformed record looks the same to the caller: none.
std::optional<PushRegistrationRecord> readPushRegistrationRecord(const prefs::PrefsStore& store) {
  std::optional<std::string> text;
  try {
    text = readSetting(store, settings::pushRegistration);
  } catch (...) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  return PushRegistrationRecord::fromText(*text);
}

// The arguments are taken by value so that they live across the suspension. The store must not be
// null; a failed write is only noted.
async::Future<void> savePushRegistrationRecord(PrefsStorePtr store, PushRegistrationRecord record) {
  try {
    auto saving = writeSetting(*store, settings::pushRegistration, record.toJson().dump());
    co_await saving;
  } catch (...) {
    noteDropped("push", "store the push registration", std::current_exception());
  }
}

// A null store is accepted and means there is nothing to delete.
async::Future<void> forgetPushRegistration(PrefsStorePtr store) {
  try {
    if (!store) co_return;
    auto removing = store->remove(settings::pushRegistration.key);
    co_await removing;
  } catch (...) {
    noteDropped("push", "forget the push registration", std::current_exception());
  }
}

// Opening the preferences can fail too, hence the outer catch; the inner call already handles its
// own failures.
async::Future<void> forgetPushRegistration(state::ProviderContainer& container) {
  try {
    auto opening = preferencesFor(container);
    PrefsStorePtr store = co_await opening;
    auto forgetting = forgetPushRegistration(store);
    co_await forgetting;
  } catch (...) {
    noteDropped("push", "forget the push registration", std::current_exception());
  }
}

// The number 42 and the text "42" both give "user:42". Every path returns a value here; none comes
// only from sessionScopeKey, and that is what makes a register job skip.
std::optional<std::string> sessionScopeKeyOf(std::string_view accessToken) {
  const auto payload = decodeJwtPayload(accessToken);
  if (!payload || !payload->is_object()) return "session";
  const auto id = payload->find("user_id");
  if (id == payload->end() || id->is_null()) return "session";
  if (id->is_string()) return "user:" + id->get<std::string>();
  if (id->is_number_integer()) return "user:" + id->dump();
  return "session";
}

async::Future<std::optional<std::string>> sessionScopeKey(TokenStore& tokens) {
  std::optional<TokenPair> pair;
  try {
    auto reading = tokens.readTokens();
    pair = co_await reading;
  } catch (...) {
    co_return std::nullopt;
  }
  if (!pair) co_return std::nullopt;
  co_return sessionScopeKeyOf(pair->accessToken);
}

PushRegistrar::PushRegistrar(std::shared_ptr<ApiClient> api, ScopeKeySource scopeKey, StoreSource store,
                             async::Clock& clock)
    : api_(std::move(api)), scopeKey_(std::move(scopeKey)), store_(std::move(store)), clock_(clock) {}

// The job holds shared ownership, so the registrar outlives its wait in the queue; it must itself
// be owned by a shared_ptr. A token cleared before the job's turn means no request.
async::Future<void> PushRegistrar::enqueuePushRegister() {
  return chain_.enqueue([self = shared_from_this()] { return self->registerPushToken(); });
}

// Queued on the same chain as registering, so an earlier register job cannot save its record after
// this one has deleted it.
async::Future<void> PushRegistrar::enqueuePushUnregister() {
  return chain_.enqueue([self = shared_from_this()] { return self->unregisterPushToken(); });
}

async::Future<void> PushRegistrar::registerPushToken() {
  if (!token_) co_return;
  // Copied because setToken may run during the waits below; the digest saved must belong to the
  // token that was posted.
  const std::string token = *token_;
  auto keying = scopeKey_();
  const std::optional<std::string> scope = co_await keying;
  if (!scope) {
    lastDecision_ = FcmRegisterDecision::skipNoSession;
    co_return;
  }
  // Set before the request, so it tells that registering was attempted, not that it succeeded.
  lastDecision_ = FcmRegisterDecision::registerToken;
  nlohmann::ordered_json body = {{"token", token}, {"platform", "linux"}};
  std::optional<http::Response> answer;
  try {
    auto posting = api_->http().post(std::string(kPushRegisterPath), http::JsonBody{std::move(body)}, answeredUpTo499());
    answer = co_await posting;
  } catch (...) {
    if (isTransportFailure(std::current_exception())) co_return;
    throw;
  }
  // Answers such as 404 arrive here without an exception; they leave the existing record as it
  // was.
  if (answer->status < 200 || answer->status > 299) co_return;
  auto opening = store_();
  PrefsStorePtr store;
  try {
    store = co_await opening;
  } catch (...) {
    // The service has accepted the token by now; only the local record is missed.
    co_return;
  }
  auto saving = savePushRegistrationRecord(store, {pushTokenDigest(token), *scope, epochMs(clock_.now())});
  co_await saving;
}

async::Future<void> PushRegistrar::unregisterPushToken() {
  // Without a token the stored record is left alone too; forgetPushRegistration deletes it
  // independently of any token.
  if (!token_) co_return;
  nlohmann::ordered_json body = {{"token", *token_}};
  http::Request options = answeredUpTo499();
  async::CancelToken cancel;
  options.cancelToken = cancel;
  // The timer and the request share the cancel token, so a deletion still open after three seconds
  // is cancelled and then treated as a transport failure.
  auto limit = async::Timer::oneShot(kPushUnregisterLimit, [cancel] { cancel.cancel("push unregister took too long"); },
                                     clock_);
  options.body = http::JsonBody{std::move(body)};
  try {
    auto deleting = api_->http().del(std::string(kPushUnregisterPath), std::move(options));
    co_await deleting;
  } catch (...) {
    // Stopped before a possible rethrow, so the timer does not outlast the request on either path.
    limit.cancel();
    if (!isTransportFailure(std::current_exception())) throw;
  }
  // Reached after any answer up to 499 and after a transport failure alike: the record goes even
  // if the service was not reached. Any other error has left above and keeps it.
  limit.cancel();
  auto opening = store_();
  try {
    PrefsStorePtr store = co_await opening;
    auto forgetting = forgetPushRegistration(store);
    co_await forgetting;
  } catch (...) {
    noteDropped("push", "forget the push registration after unregistering", std::current_exception());
  }
}

// What comes from ref() is taken before the first wait; afterwards only the container pointer is
// used, so the container must outlive that wait.
async::Future<std::shared_ptr<PushRegistrar>> PushRegistrarNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto* container = &ref().container();
  auto settings = preferencesAccessFor(ref());
  auto api = co_await waiting;
  auto tokens = container->read(tokenStoreProvider);
  auto registrar = std::make_shared<PushRegistrar>(api, [tokens] { return sessionScopeKey(*tokens); }, std::move(settings));
  co_return registrar;
}

// Existence is checked first because reading would create the provider. Null also covers one that
// is still loading or has failed without a value.
std::shared_ptr<PushRegistrar> readyPushRegistrar(state::ProviderContainer& container) {
  if (!container.exists(pushRegistrarProvider)) return nullptr;
  const auto state = container.read(pushRegistrarProvider);
  if (const auto* ready = state.valueOrNull()) return *ready;
  return nullptr;
}

const state::AsyncNotifierProvider<PushRegistrarNotifier> pushRegistrarProvider =
    state::asyncNotifierProvider<PushRegistrarNotifier>();

}  // namespace qv
