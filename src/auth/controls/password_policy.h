#pragma once
// The password rules every screen that sets a password applies before sending it, and the
// strength the new-password field shows. The service judges the password again; these only
// keep a form from sending one it would refuse.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

class AppL;

enum class PasswordPolicyViolation { tooShort, tooLong, noLowercase, noDigit };
enum class PasswordStrength { empty, weak, fair, strong };

const char* toString(PasswordPolicyViolation violation);
const char* toString(PasswordStrength strength);

inline constexpr std::size_t kPasswordMinLength = 8;
inline constexpr std::size_t kPasswordMaxLength = 100;

// The first rule the password breaks, none when it passes. Lengths count UTF-16 code units;
// the letter and digit classes are ASCII only, and nothing is trimmed.
std::optional<PasswordPolicyViolation> checkPasswordPolicy(std::string_view password);

// The violation's text in the table's language.
std::string passwordPolicyMessage(const AppL& texts, PasswordPolicyViolation violation);

PasswordStrength passwordStrength(std::string_view password);

}  // namespace qv
