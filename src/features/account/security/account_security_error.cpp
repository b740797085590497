/*
 * Turns an HTTP answer into a typed refusal and answers questions about a failure held as an
 * exception pointer. readAccountSecurityError looks for a code in the body, adds the message,
 * attempts and wait, and returns none when the answer is no such refusal, so the caller can map
 * the error another way. The checks at the end share one rethrow-and-catch helper, which answers
 * false for null and for other exception types.
 */
#include "features/account/security/account_security_error.h"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/http/http_error.h"

namespace qv {
namespace {

bool isCodeTail(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// A JSON number cut to a whole number; none for anything else.
std::optional<std::int64_t> truncatedNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Casting NaN, an infinity or a value outside the 64-bit range to an integer is undefined, so
    // these leave first. The limit 9e15 also lies below 2^53, where doubles still hold whole
    // numbers exactly.
    if (!std::isfinite(d) || std::fabs(d) > 9e15) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return std::nullopt;
}

// The header's seconds: a decimal integer after trimming; none when unreadable or negative.
std::optional<std::int64_t> retryAfterHeader(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  const std::string& h = *header;
  std::size_t begin = h.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  const std::size_t end = h.find_last_not_of(" \t");
  const std::string digits = h.substr(begin, end - begin + 1);
  // At most 999999999999 gets through, so the sum below cannot overflow 64 bits.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    // A sign, a dot or an inner blank fails here, so "-3" and the date form of the header both
    // give none.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

template <class Predicate>
bool securityErrorIs(const std::exception_ptr& error, Predicate predicate) {
  // Rethrowing a null pointer is undefined, so null has to leave before the try.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AccountSecurityError& e) {
    return predicate(e.code());
  } catch (...) {
    return false;
  }
}

}  // namespace

bool matchesAccountErrorCode(std::string_view text) {
  if (text.size() < 2 || text.size() > 64) return false;
  if (text.front() < 'a' || text.front() > 'z') return false;
  for (char c : text.substr(1)) {
    if (!isCodeTail(c)) return false;
  }
  return true;
}

// text_ is formatted from the member code_, as the parameter has been moved from by then; this
// relies on code_ being declared before text_.
AccountSecurityError::AccountSecurityError(std::string message, int status, std::string code,
                                           std::optional<std::int64_t> attemptsLeft,
                                           std::optional<std::int64_t> retryAfterSeconds)
    : ApiClientException(std::move(message), status),
      code_(std::move(code)),
      attemptsLeft_(attemptsLeft),
      retryAfterSeconds_(retryAfterSeconds),
      text_(fmt::format("AccountSecurityError({}, {})", status, code_)) {}

std::optional<AccountSecurityError> readAccountSecurityError(const http::HttpError& error) {
  if (!error.hasResponse()) return std::nullopt;
  const http::Response& response = *error.response();
  const int status = response.status;
  if (status < 400 || status > 499 || status == 401) return std::nullopt;

  const nlohmann::json& body = response.data;
  // The const operator[] needs the key to exist, hence contains first. A missing detail becomes a
  // JSON null, which fails the is_string tests below.
  const nlohmann::json detail = body.is_object() && body.contains("detail") ? body["detail"] : nlohmann::json();
  std::string message;
  // Without a "message" string the detail doubles as the message, so a bare code lands in both;
  // accountErrorFallbackText compares the two to keep it off the screen.
  if (body.is_object() && body.contains("message") && body["message"].is_string()) {
    message = body["message"].get<std::string>();
  } else if (detail.is_string()) {
    message = detail.get<std::string>();
  }
  std::optional<std::int64_t> retryAfter = retryAfterHeader(response.headers.get("retry-after"));

  if (detail.is_string() && matchesAccountErrorCode(detail.get_ref<const std::string&>())) {
    std::optional<std::int64_t> attempts;
    if (body.contains("attempts_left")) attempts = truncatedNumber(body["attempts_left"]);
    // A readable header outranks the body. Of the body's two fields the first one present decides,
    // even when it is not a number.
    if (!retryAfter) {
      if (body.contains("resend_available_in")) {
        retryAfter = truncatedNumber(body["resend_available_in"]);
      } else if (body.contains("retry_after")) {
        retryAfter = truncatedNumber(body["retry_after"]);
      }
    }
    return AccountSecurityError(std::move(message), status, detail.get<std::string>(), attempts, retryAfter);
  }
  // Reached when detail holds no code; a 413 or 429 that carries one has kept it above.
  if (status == 413) return AccountSecurityError(std::move(message), status, "file_too_large");
  if (status == 429) return AccountSecurityError(std::move(message), status, "rate_limited", std::nullopt, retryAfter);
  return std::nullopt;
}

bool isWrongCodeError(const std::exception_ptr& error) {
  return securityErrorIs(error, [](const std::string& code) { return code == "code_invalid"; });
}

bool isFlowRestartError(const std::exception_ptr& error) {
  return securityErrorIs(error, [](const std::string& code) {
    return code == "flow_invalid" || code == "flow_expired" || code == "code_attempts_exceeded";
  });
}

std::optional<std::string> accountSecurityCodeOf(const std::exception_ptr& error) {
  std::optional<std::string> code;
  // The lambda runs for its side effect, and just for an AccountSecurityError; for other failures
  // code stays empty.
  securityErrorIs(error, [&](const std::string& c) {
    code = c;
    return true;
  });
  return code;
}

const char* toString(AvatarImageProblem problem) {
  switch (problem) {
    case AvatarImageProblem::unreadable:
      return "unreadable";
    case AvatarImageProblem::tooSmall:
      return "tooSmall";
    case AvatarImageProblem::tooLarge:
      return "tooLarge";
  }
  return "unreadable";
}

AvatarImageException::AvatarImageException(AvatarImageProblem problem)
    : std::runtime_error(std::string("AvatarImageException(") + toString(problem) + ")"), problem_(problem) {}

}  // namespace qv
