#pragma once
// The checks of the sign-in area's e-mail and username fields: the error text to show, or none
// when the text is acceptable. The service judges the rest.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

class AppL;

inline constexpr std::size_t kUsernameMinLength = 3;
inline constexpr std::size_t kUsernameMaxLength = 50;

// Trimmed: empty is "Enter your email", without "@" "Invalid email".
std::optional<std::string> validateEmail(const AppL& texts, std::string_view email);
// Trimmed: 3 to 50 characters, a Latin letter first, then only [a-zA-Z0-9_].
std::optional<std::string> validateUsername(const AppL& texts, std::string_view username);

}  // namespace qv
