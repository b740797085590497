#include "auth/controls/password_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/l10n/app_l.h"

namespace qv {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PasswordPolicy, TheFirstBrokenRuleInOrder) {
  struct Case {
    std::string password;
    std::optional<PasswordPolicyViolation> expected;
  };
  const Case cases[] = {
      {"abcdefg1", std::nullopt},
      {"abcdef1", PasswordPolicyViolation::tooShort},
      {"", PasswordPolicyViolation::tooShort},
      {repeat("a", 101), PasswordPolicyViolation::tooLong},  // no digit, still too long first
      {repeat("a", 99) + "1", std::nullopt},                  // exactly 100
      {repeat("a", 100) + "1", PasswordPolicyViolation::tooLong},
      {"ABCDEFG12", PasswordPolicyViolation::noLowercase},
      {"abcdefgh", PasswordPolicyViolation::noDigit},
      // Cyrillic lower-case letters are no lower-case letters of the policy.
      {"пароль1234", PasswordPolicyViolation::noLowercase},
      // Eight characters count as eight however many bytes they take.
      {"ппппппп1", PasswordPolicyViolation::noLowercase},
      {"пппппп1", PasswordPolicyViolation::tooShort},
      // Blanks count, nothing is trimmed.
      {"  abc 1 ", std::nullopt},
      // A character beyond the basic plane is two code units: seven characters, eight units.
      {"abcde1\xF0\x9F\x98\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = checkPasswordPolicy(c.password);
    EXPECT_EQ(got, c.expected) << c.password << " gave " << (got ? toString(*got) : "none");
  }
}

TEST(PasswordPolicy, MessagesInBothLanguages) {
  const auto en = appLEn();
  const auto ru = appLRu();
  EXPECT_EQ(passwordPolicyMessage(*en, PasswordPolicyViolation::tooShort), "At least 8 characters");
  EXPECT_EQ(passwordPolicyMessage(*en, PasswordPolicyViolation::tooLong), "No longer than 100 characters");
  EXPECT_EQ(passwordPolicyMessage(*en, PasswordPolicyViolation::noLowercase), "Add a lowercase letter");
  EXPECT_EQ(passwordPolicyMessage(*en, PasswordPolicyViolation::noDigit), "Add a digit");
  EXPECT_EQ(passwordPolicyMessage(*ru, PasswordPolicyViolation::tooShort), "Минимум 8 символов");
  EXPECT_EQ(passwordPolicyMessage(*ru, PasswordPolicyViolation::tooLong), "Не длиннее 100 символов");
  EXPECT_EQ(passwordPolicyMessage(*ru, PasswordPolicyViolation::noLowercase), "Добавьте строчную букву");
  EXPECT_EQ(passwordPolicyMessage(*ru, PasswordPolicyViolation::noDigit), "Добавьте цифру");
}

TEST(PasswordStrength, FromThePolicyAndTheExtras) {
  const std::pair<std::string, PasswordStrength> cases[] = {
      {"", PasswordStrength::empty},
      {"abc", PasswordStrength::weak},
      {"abcdefg1", PasswordStrength::fair},          // just passes
      {"Abcdefg1", PasswordStrength::fair},          // one extra
      {"Abcdefg1!", PasswordStrength::strong},       // upper-case and punctuation
      {"abcdefghij1!", PasswordStrength::strong},    // 12 and punctuation
      {"abcdefghij12", PasswordStrength::fair},      // exactly 12, nothing else
      {"Abc defg1", PasswordStrength::strong},       // a blank and an upper-case letter
      {"abcdefg1ж", PasswordStrength::fair},         // a Cyrillic letter is "other": one extra
      {"Abcdefg1ж", PasswordStrength::strong},
      {"ABCDEFGH!1", PasswordStrength::weak},        // breaks the policy
  };
  for (const auto& [password, expected] : cases)
    EXPECT_EQ(passwordStrength(password), expected) << password << " gave " << toString(passwordStrength(password));
}

}  // namespace
}  // namespace qv
