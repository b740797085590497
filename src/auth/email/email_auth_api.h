#pragma once
// The e-mail calls of the sign-in endpoints: sign-in, a new code, registration, the code's
// confirmation, the password change and the reset link. Each goes through the session's
// AuthApi; the verification token that a refused sign-in or a registration hands out is kept
// beside it, in memory only, for the code step of the same address.
//
//   auto obtaining = obtainEmailAuthApi(container);
//   EmailAuthApi api = co_await obtaining;
//   auto signingIn = api.login(email, password);
//   LoginResponse answer = co_await signingIn;

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "auth/session/auth_api.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/models/auth/sign_in_records.h"

namespace qv {

inline constexpr std::string_view kLoginPath = "/api/web-auth/login";
inline constexpr std::string_view kResendCodePath = "/api/web-auth/resend-code";
inline constexpr std::string_view kRegisterPath = "/api/web-auth/register";
inline constexpr std::string_view kVerifyEmailPath = "/api/web-auth/verify-email";
inline constexpr std::string_view kChangePasswordPath = "/api/web-auth/change-password";
inline constexpr std::string_view kForgotPasswordPath = "/api/web-auth/forgot-password";
inline constexpr std::string_view kEmailNotVerifiedCode = "email_not_verified";
inline constexpr std::string_view kVerificationTokenHeader = "x-verification-token";

// The one token the service handed out for an address that still has to be confirmed.
struct PendingVerification {
  std::string email;  // trimmed and lower-cased
  std::string token;  // never empty
  bool operator==(const PendingVerification&) const = default;
};

// What the e-mail road keeps between its calls, for the container's lifetime only.
struct EmailVerificationMemory {
  std::optional<PendingVerification> pending;
  // The address whose code the service accepted while the user fetch after it failed: its
  // token pair is stored, so the next confirmation only fetches the user again.
  std::optional<std::string> acceptedAwaitingUser;
};

extern const state::Provider<std::shared_ptr<EmailVerificationMemory>> emailVerificationMemoryProvider;

// The address as the pending token is keyed: trimmed and lower-cased.
std::string normalizedEmailKey(std::string_view email);

// A 2xx answer whose body is not the record the call expects. Not an ApiException: the screens
// that meet it end their action quietly and the app log notes it.
class UnreadableAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EmailAuthApi {
 public:
  EmailAuthApi(std::shared_ptr<AuthApi> api, std::shared_ptr<EmailVerificationMemory> memory)
      : api_(std::move(api)), memory_(std::move(memory)) {}

  // Hands the answer's pair to persistSignInTokens. A refusal replaces the pending token with
  // the answer's "x-verification-token" (cleared without one, or without an answer).
  async::Future<LoginResponse> login(std::string email, std::string password);
  // The pending token is not touched.
  async::Future<ResendCodeResponse> resendCode(std::string email);
  // Entries without a value are not sent. The pending token follows the answer; a refusal
  // leaves it as it was.
  async::Future<RegisterResponse> registerAccount(std::string username, std::string email, std::string password,
                                                  std::optional<std::string> referralCode);
  // Sends the pending token only for the same address; stores the answer's pair.
  async::Future<VerifyEmailResponse> verifyEmail(std::string code, std::string email);
  // With the session. Any 2xx counts as done: the password has changed whatever its body says
  // (an unreadable one is noted in the app log).
  async::Future<ChangePasswordResponse> changePassword(std::string currentPassword, std::string newPassword);
  // An unreadable 2xx answer fails with UnreadableAnswerError.
  async::Future<ForgotPasswordResponse> forgotPassword(std::string address);

  AuthApi& authApi() { return *api_; }
  EmailVerificationMemory& memory() { return *memory_; }
  const std::optional<PendingVerification>& pendingVerification() const { return memory_->pending; }

 private:
  std::shared_ptr<AuthApi> api_;
  std::shared_ptr<EmailVerificationMemory> memory_;
};

// The AuthApi of the container (built when needed) with the container's verification memory.
async::Future<EmailAuthApi> obtainEmailAuthApi(state::ProviderContainer& container);

}  // namespace qv
