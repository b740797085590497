/*
 * Checks the text of an e-mail or username field and returns the message of the first check it
 * fails, in the language of the given table, or nothing when it passes.
 */
#include "auth/controls/validators.h"

#include <algorithm>

#include "auth/controls/auth_texts.h"
#include "platform/text/text.h"

namespace qv {

namespace {
bool isLatinLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isUsernameChar(char c) { return isLatinLetter(c) || (c >= '0' && c <= '9') || c == '_'; }
}  // namespace

std::optional<std::string> validateEmail(const AppL& texts, std::string_view email) {
  const std::string_view trimmed = text::trim(email);
  if (trimmed.empty()) return std::string(authTexts.pick(texts).emailEmpty);
  if (trimmed.find('@') == std::string_view::npos) return std::string(authTexts.pick(texts).emailInvalid);
  return std::nullopt;
}

std::optional<std::string> validateUsername(const AppL& texts, std::string_view username) {
  const AuthTexts& t = authTexts.pick(texts);
  const std::string_view name = text::trim(username);
  const std::size_t length = text::utf16Length(name);
  if (length < kUsernameMinLength) return std::string(t.usernameTooShort);
  if (length > kUsernameMaxLength) return std::string(t.usernameTooLong);
  // front() needs a non-empty name, which the minimum length tested above ensures.
  if (!isLatinLetter(name.front())) return std::string(t.usernameFirstLetter);
  // The test goes byte by byte, so "jöhn" fails here: both UTF-8 bytes of "ö" lie outside the
  // allowed ranges.
  if (!std::all_of(name.begin(), name.end(), isUsernameChar)) return std::string(t.usernameCharacters);
  return std::nullopt;
}

}  // namespace qv
