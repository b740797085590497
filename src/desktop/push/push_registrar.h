#pragma once
// Tells the service which push-messaging token this installation holds: register jobs after
// the account changes and unregister jobs before a sign-out, one after the other, and a small
// record of the last successful registration in the settings store (the token's digest, never
// the token). This desktop has no push-messaging service, so no token ever arrives: every job
// ends at once without a request, and the record is only ever deleted (an earlier
// installation's record goes at the next sign-out or switch to guest mode).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/async/alive_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/serial_chain.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "shell/settings/prefs_access.h"

namespace qv {

inline constexpr std::string_view kPushRegisterPath = "/api/web-fcm/register";
inline constexpr std::string_view kPushUnregisterPath = "/api/web-fcm/unregister";
inline constexpr std::chrono::seconds kPushUnregisterLimit{3};

// SHA-256 of the token's UTF-8 bytes as 64 lower-case hexadecimal digits.
std::string pushTokenDigest(std::string_view token);

struct PushRegistrationRecord {
  std::string token;    // the digest
  std::string account;  // the session scope key at the time
  std::int64_t at = 0;  // milliseconds since the epoch (UTC)

  nlohmann::json toJson() const;
  // None unless an object whose "token" and "account" are texts and whose "at" is an integer
  // within ±8,640,000,000,000,000.
  static std::optional<PushRegistrationRecord> fromText(std::string_view text);
  bool operator==(const PushRegistrationRecord&) const = default;
};

std::optional<PushRegistrationRecord> readPushRegistrationRecord(const prefs::PrefsStore& store);
async::Future<void> savePushRegistrationRecord(PrefsStorePtr store, PushRegistrationRecord record);
// Deletes the record; failures are ignored.
async::Future<void> forgetPushRegistration(PrefsStorePtr store);
async::Future<void> forgetPushRegistration(state::ProviderContainer& container);

// "user:" and the access token's "user_id" claim, "session" when it has none or cannot be
// decoded; none without a stored pair or when the keyring cannot be read.
std::optional<std::string> sessionScopeKeyOf(std::string_view accessToken);
async::Future<std::optional<std::string>> sessionScopeKey(TokenStore& tokens);

enum class FcmRegisterDecision { registerToken, skipNoSession };

class PushRegistrar : public std::enable_shared_from_this<PushRegistrar> {
 public:
  using ScopeKeySource = std::function<async::Future<std::optional<std::string>>()>;
  using StoreSource = std::function<async::Future<PrefsStorePtr>()>;

  PushRegistrar(std::shared_ptr<ApiClient> api, ScopeKeySource scopeKey, StoreSource store,
                async::Clock& clock = async::currentClock());

  // The job's own future; a failed job never holds up the next one.
  async::Future<void> enqueuePushRegister();
  async::Future<void> enqueuePushUnregister();
  // The step the notification host runs every 24 hours and on resume: with no push-messaging
  // service here there is nothing to renew.
  async::Future<void> reRegister() { return async::makeReady(); }

  const std::optional<std::string>& token() const { return token_; }
  // The sign-out wipe clears it; only a push-messaging service would ever set one.
  void setToken(std::optional<std::string> token) { token_ = std::move(token); }
  std::optional<FcmRegisterDecision> lastDecision() const { return lastDecision_; }
  void dispose() {}

  async::Future<void> registerPushToken();
  async::Future<void> unregisterPushToken();

 private:
  std::shared_ptr<ApiClient> api_;
  ScopeKeySource scopeKey_;
  StoreSource store_;
  async::Clock& clock_;
  std::optional<std::string> token_;
  std::optional<FcmRegisterDecision> lastDecision_;
  async::SerialChain chain_;
};

class PushRegistrarNotifier : public state::AsyncNotifier<std::shared_ptr<PushRegistrar>> {
 public:
  async::Future<std::shared_ptr<PushRegistrar>> build() override;
};
extern const state::AsyncNotifierProvider<PushRegistrarNotifier> pushRegistrarProvider;

// The registrar once its provider has made it; never makes one.
std::shared_ptr<PushRegistrar> readyPushRegistrar(state::ProviderContainer& container);

}  // namespace qv
