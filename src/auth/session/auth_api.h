#pragma once
// The sign-in endpoints over the service client. Every sign-in flow reaches the service
// through one AuthApi; the flows that start before it exists hold the lazy handle.
//
//   auto api = co_await container.read(authApiProvider.future());
//   auto fetching = api->fetchCurrentUser();
//   UserInfo me = co_await fetching;

#include <functional>
#include <memory>
#include <string>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/auth/user_info.h"
#include "service/tokens/token_store.h"

namespace qv {

inline constexpr std::string_view kMePath = "/api/web-auth/me";
inline constexpr std::string_view kLogoutPath = "/api/web-auth/logout";

// The status check of calls that must read a 4xx answer's body: any status up to 499.
bool acceptsStatusBelow500(int status);

class AuthApi {
 public:
  AuthApi(std::shared_ptr<ApiClient> client, std::shared_ptr<TokenStore> tokens)
      : client_(std::move(client)), tokens_(std::move(tokens)) {}

  ApiClient& client() { return *client_; }
  TokenStore& tokens() { return *tokens_; }

  // GET /me with the session. Fails with ApiException; an answer without a body is the server
  // failure "Empty response body".
  async::Future<UserInfo> fetchCurrentUser();
  // Ends the session at the service and forgets the pair here whatever the service says.
  // True when no pair is stored afterwards.
  async::Future<bool> logout();
  // Stores the pair of a completed sign-in. A pair the keyring could not take stays in memory
  // and the sign-in goes on; a pair the store refuses fails the sign-in, so that no older pair
  // goes out for the new account.
  async::Future<void> persistSignInTokens(std::string accessToken, std::string refreshToken);

 private:
  std::shared_ptr<ApiClient> client_;
  std::shared_ptr<TokenStore> tokens_;
};

class AuthApiNotifier : public state::AsyncNotifier<std::shared_ptr<AuthApi>> {
 public:
  async::Future<std::shared_ptr<AuthApi>> build() override;
};

extern const state::AsyncNotifierProvider<AuthApiNotifier> authApiProvider;

// Yields the AuthApi when called, building it first when needed.
using AuthApiHandle = std::function<async::Future<std::shared_ptr<AuthApi>>()>;

extern const state::Provider<std::function<async::Future<std::shared_ptr<AuthApi>>()>> authApiHandleProvider;

}  // namespace qv
