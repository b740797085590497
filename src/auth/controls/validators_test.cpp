/*
 * Puts each input through the checks twice, once per language table, and expects that language's
 * error text or nullopt where the input passes.
 */
#include "auth/controls/validators.h"

#include <gtest/gtest.h>

#include "shell/l10n/app_l.h"

namespace qv {
namespace {

using Result = std::optional<std::string>;

TEST(ValidateEmail, EmptyWithoutAtOrAccepted) {
  const auto en = appLEn();
  const auto ru = appLRu();
  // Blanks alone, a tab included, are empty once trimmed. "@" by itself passes because only the
  // presence of the sign is tested.
  const std::tuple<std::string, Result, Result> cases[] = {
      {"", "Enter your email", "Введите email"},
      {"   \t ", "Enter your email", "Введите email"},
      {"user.example.com", "Invalid email", "Некорректный email"},
      {"user@example.com", std::nullopt, std::nullopt},
      {"  user@example.com  ", std::nullopt, std::nullopt},
      {"@", std::nullopt, std::nullopt},  // the service judges the rest
  };
  for (const auto& [email, english, russian] : cases) {
    EXPECT_EQ(validateEmail(*en, email), english) << email;
    EXPECT_EQ(validateEmail(*ru, email), russian) << email;
  }
}

TEST(ValidateUsername, TheChecksInOrder) {
  const auto en = appLEn();
  const auto ru = appLRu();
  // 50 and 51 letters sit on the two sides of the upper limit, and the blanks around "ab" don't
  // help it reach 3. "_abc" fails on its first character although an underscore is allowed later
  // in a name. In "john doe" the blank is inside, so trimming leaves it for the character check.
  const std::tuple<std::string, Result, Result> cases[] = {
      {"ab", "At least 3 characters", "Минимум 3 символа"},
      {"  ab  ", "At least 3 characters", "Минимум 3 символа"},
      {std::string(51, 'a'), "At most 50 characters", "Не более 50 символов"},
      {std::string(50, 'a'), std::nullopt, std::nullopt},
      {"1abc", "Must start with a Latin letter", "Должно начинаться с латинской буквы"},
      {"_abc", "Must start with a Latin letter", "Должно начинаться с латинской буквы"},
      {"john-doe", "Only Latin letters, digits and underscores", "Только латинские буквы, цифры и подчёркивание"},
      {"john doe", "Only Latin letters, digits and underscores", "Только латинские буквы, цифры и подчёркивание"},
      {"jöhn", "Only Latin letters, digits and underscores", "Только латинские буквы, цифры и подчёркивание"},
      {"ivan", std::nullopt, std::nullopt},
      {"  John_Doe_42 ", std::nullopt, std::nullopt},
  };
  for (const auto& [name, english, russian] : cases) {
    EXPECT_EQ(validateUsername(*en, name), english) << name;
    EXPECT_EQ(validateUsername(*ru, name), russian) << name;
  }
}

}  // namespace
}  // namespace qv
