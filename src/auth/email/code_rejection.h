#pragma once
// The service's refusals of an e-mail code in plain words, and the error line of a failed
// sign-in. The service words its code refusals in Russian; the beginning of the message tells
// which case it is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session/auth_state.h"
#include "service/errors/api_error.h"

namespace qv {

class AppL;

enum class VerifyCodeRejectionKind { wrongCode, expired, notFound, attemptsExhausted, rateLimited, superseded, other };

const char* toString(VerifyCodeRejectionKind kind);

struct CodeRejection {
  VerifyCodeRejectionKind kind = VerifyCodeRejectionKind::other;
  std::optional<std::int64_t> attemptsLeft;  // only with wrongCode
  bool operator==(const CodeRejection&) const = default;
};

// Only refusals of kind client are read; every other kind is `other`.
CodeRejection classifyCodeRejection(std::optional<ApiErrorKind> kind, std::string_view message);
std::string codeRejectionText(const AppL& texts, std::optional<ApiErrorKind> kind, std::string_view message);
// After these a code can no longer succeed, so the screens clear it.
bool rejectionEndsCode(VerifyCodeRejectionKind kind);

// The kind's text (the message itself for the client-side kinds), else the message, else the
// generic text.
std::string signInErrorText(const AppL& texts, std::optional<ApiErrorKind> kind, std::string_view message);
std::string signInErrorText(const AppL& texts, const FailedAuthState& failed);

}  // namespace qv
