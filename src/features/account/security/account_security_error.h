#pragma once
// The refusals of the account's guarded endpoints (deletion, e-mail change, the photo): the
// service answers a 4xx whose "detail" is a short lower-case code, sometimes with the attempts
// left and the seconds to wait. Such an answer becomes an AccountSecurityError; every other
// failure stays the ApiException the service client makes of it.
//
//   catch (const AccountSecurityError& e) {
//     if (e.code() == "resend_cooldown") startResendCountdown(countdown, e.retryAfterSeconds().value_or(60));
//   }

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/errors/api_error.h"

namespace qv {

namespace http {
class HttpError;
}

// "^[a-z][a-z0-9_]{1,63}$": what tells a code from a sentence in "detail".
bool matchesAccountErrorCode(std::string_view text);

class AccountSecurityError : public ApiClientException {
 public:
  AccountSecurityError(std::string message, int status, std::string code,
                       std::optional<std::int64_t> attemptsLeft = std::nullopt,
                       std::optional<std::int64_t> retryAfterSeconds = std::nullopt);

  // The service's error code; the sign-in error code of the base stays empty.
  const std::string& code() const { return code_; }
  const std::optional<std::int64_t>& attemptsLeft() const { return attemptsLeft_; }
  const std::optional<std::int64_t>& retryAfterSeconds() const { return retryAfterSeconds_; }
  // "AccountSecurityError(400, code_invalid)".
  std::string toString() const { return what(); }
  const char* what() const noexcept override { return text_.c_str(); }

  [[noreturn]] void raise() const override { throw *this; }
  std::exception_ptr asExceptionPtr() const override { return std::make_exception_ptr(*this); }

 private:
  std::string code_;
  std::optional<std::int64_t> attemptsLeft_;
  std::optional<std::int64_t> retryAfterSeconds_;
  std::string text_;
};

// The refusal a client error stands for, or none: only a 4xx other than 401 (which stays with
// the token refresh) whose "detail" is a code, or a 413 or 429 without one.
std::optional<AccountSecurityError> readAccountSecurityError(const http::HttpError& error);

// The code was wrong; the flow goes on.
bool isWrongCodeError(const std::exception_ptr& error);
// The flow's token is dead ("flow_invalid", "flow_expired", "code_attempts_exceeded"): start over.
bool isFlowRestartError(const std::exception_ptr& error);
// The refusal's code, or none for any other failure.
std::optional<std::string> accountSecurityCodeOf(const std::exception_ptr& error);

enum class AvatarImageProblem { unreadable, tooSmall, tooLarge };
const char* toString(AvatarImageProblem problem);

// A picked photo that cannot be sent, found before any call.
class AvatarImageException : public std::runtime_error {
 public:
  explicit AvatarImageException(AvatarImageProblem problem);
  AvatarImageProblem problem() const { return problem_; }

 private:
  AvatarImageProblem problem_;
};

}  // namespace qv
