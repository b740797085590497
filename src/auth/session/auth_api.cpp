/*
 * Wraps the service client and the token store into the calls that sign-in flows share: fetching
 * the user, ending the session and storing a new pair. Each call waits on one step before starting
 * the next, and the providers at the end build the object or hand out a function that does so on
 * demand.
 */
#include "auth/session/auth_api.h"

#include "platform/http/http_error.h"
#include "service/api/api_request.h"

namespace qv {

// Zero and negative values are refused: 1 and 499 pass, 0 and 500 don't.
bool acceptsStatusBelow500(int status) { return status > 0 && status <= 499; }

async::Future<UserInfo> AuthApi::fetchCurrentUser() {
  auto fetching = client_->http().get(std::string(kMePath));
  auto reading = runApiRequest(std::move(fetching), [](const nlohmann::json& body) {
    if (body.is_null()) throw ApiServerException("Empty response body");
    return UserInfo::fromJson(body);
  });
  co_return co_await reading;
}

async::Future<bool> AuthApi::logout() {
  std::optional<TokenPair> pair;
  bool unreadable = false;
  try {
    auto reading = tokens_->readTokens();
    pair = co_await reading;
  } catch (const TokenStorageUnavailable&) {
    unreadable = true;
  }
  // The flag carries the failure out of the handler, because a coroutine can't co_await inside a
  // catch block. An unreadable pair can't be sent to the service, so it is only cleared here and
  // the answer is false.
  if (unreadable) {
    auto clearing = tokens_->clearTokens();
    co_await clearing;
    co_return false;
  }
  if (!pair) co_return true;

  std::exception_ptr unexpected;
  try {
    http::JsonBody body{nlohmann::ordered_json{{"refresh_token", pair->refreshToken}}};
    auto posting = client_->http().post(std::string(kLogoutPath), std::move(body));
    co_await posting;
  } catch (const http::HttpError&) {
    // Whatever the service answered, the pair goes here; its session simply expires there.
  } catch (...) {
    // Kept until the pair is cleared, then rethrown, so an unexpected error can't leave the tokens
    // behind.
    unexpected = std::current_exception();
  }
  auto clearing = tokens_->clearTokens();
  co_await clearing;
  if (unexpected) std::rethrow_exception(unexpected);

  // The answer comes from reading the store back; if that read fails, the pair counts as still
  // stored.
  try {
    auto again = tokens_->readTokens();
    auto left = co_await again;
    co_return !left.has_value();
  } catch (const TokenStorageUnavailable&) {
    co_return false;
  }
}

async::Future<void> AuthApi::persistSignInTokens(std::string accessToken, std::string refreshToken) {
  try {
    auto saving = tokens_->saveTokens(TokenPair{std::move(accessToken), std::move(refreshToken)});
    co_await saving;
  } catch (const TokenStorageRejected&) {
    throw;
  } catch (const TokenStorageUnavailable&) {
    // Held in memory; the not-persisted notice tells the user.
  }
}

async::Future<std::shared_ptr<AuthApi>> AuthApiNotifier::build() {
  auto building = ref().container().read(apiClientProvider.future());
  std::shared_ptr<ApiClient> client = co_await building;
  co_return std::make_shared<AuthApi>(client, ref().read(tokenStoreProvider));
}

const state::AsyncNotifierProvider<AuthApiNotifier> authApiProvider = state::asyncNotifierProvider<AuthApiNotifier>();

const state::Provider<std::function<async::Future<std::shared_ptr<AuthApi>>()>> authApiHandleProvider =
    state::provider([](state::Ref& ref) {
  // The handle keeps a plain pointer, so the container must outlive it.
  auto* container = &ref.container();
  return AuthApiHandle([container] { return container->read(authApiProvider.future()); });
});

}  // namespace qv
