/*
 * Checks a password against the policy and grades its strength. checkPasswordPolicy reports the
 * first broken rule in a fixed order, and passwordPolicyMessage turns that into text in the user's
 * language. passwordStrength starts from the same check, so a password that breaks a rule is never
 * graded above weak.
 */
#include "auth/controls/password_policy.h"

#include <algorithm>

#include "auth/controls/auth_texts.h"
#include "platform/text/text.h"

namespace qv {

namespace {
bool anyOf(std::string_view s, bool (*pred)(char)) { return std::any_of(s.begin(), s.end(), pred); }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Any byte outside [A-Za-z0-9] belongs to a character outside it: UTF-8 never encodes a
// non-ASCII character with ASCII bytes.
bool isOther(char c) { return !isLower(c) && !isUpper(c) && !isDigit(c); }
}  // namespace

const char* toString(PasswordPolicyViolation violation) {
  switch (violation) {
    case PasswordPolicyViolation::tooShort:
      return "PasswordPolicyViolation.tooShort";
    case PasswordPolicyViolation::tooLong:
      return "PasswordPolicyViolation.tooLong";
    case PasswordPolicyViolation::noLowercase:
      return "PasswordPolicyViolation.noLowercase";
    case PasswordPolicyViolation::noDigit:
      return "PasswordPolicyViolation.noDigit";
  }
  // Reached only by a value outside the enum. Without a default label, a compiler can warn about
  // an enumerator left out.
  return "PasswordPolicyViolation.tooShort";
}

const char* toString(PasswordStrength strength) {
  switch (strength) {
    case PasswordStrength::empty:
      return "PasswordStrength.empty";
    case PasswordStrength::weak:
      return "PasswordStrength.weak";
    case PasswordStrength::fair:
      return "PasswordStrength.fair";
    case PasswordStrength::strong:
      return "PasswordStrength.strong";
  }
  return "PasswordStrength.empty";
}

std::optional<PasswordPolicyViolation> checkPasswordPolicy(std::string_view password) {
  // Counts UTF-16 units, not bytes: "é" is one, though it takes two bytes in UTF-8.
  const std::size_t length = text::utf16Length(password);
  if (length < kPasswordMinLength) return PasswordPolicyViolation::tooShort;
  if (length > kPasswordMaxLength) return PasswordPolicyViolation::tooLong;
  // Only a to z count here, so a lowercase Cyrillic letter does not meet the rule.
  if (!anyOf(password, isLower)) return PasswordPolicyViolation::noLowercase;
  if (!anyOf(password, isDigit)) return PasswordPolicyViolation::noDigit;
  return std::nullopt;
}

std::string passwordPolicyMessage(const AppL& texts, PasswordPolicyViolation violation) {
  const AuthTexts& t = authTexts.pick(texts);
  switch (violation) {
    case PasswordPolicyViolation::tooShort:
      return std::string(t.policyTooShort);
    case PasswordPolicyViolation::tooLong:
      return std::string(t.policyTooLong);
    case PasswordPolicyViolation::noLowercase:
      return std::string(t.policyNoLowercase);
    case PasswordPolicyViolation::noDigit:
      return std::string(t.policyNoDigit);
  }
  return std::string(t.policyTooShort);
}

PasswordStrength passwordStrength(std::string_view password) {
  if (password.empty()) return PasswordStrength::empty;
  if (checkPasswordPolicy(password)) return PasswordStrength::weak;
  // Each condition that holds adds 1. "abcdefg1" has none and is fair; "Abcdefg1!" has a capital
  // and a sign, so 2 and strong.
  const int extras = int{anyOf(password, isUpper)} + int{text::utf16Length(password) >= 12} + int{anyOf(password, isOther)};
  return extras >= 2 ? PasswordStrength::strong : PasswordStrength::fair;
}

}  // namespace qv
