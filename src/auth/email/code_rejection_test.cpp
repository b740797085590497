// The code refusals in plain words: the service's Russian phrases at the start of the message,
// the attempts left with the plural forms of both languages, and the sign-in error line.
#include "auth/email/code_rejection.h"

#include <gtest/gtest.h>

#include "shell/l10n/app_l.h"

namespace qv {
namespace {

using K = VerifyCodeRejectionKind;

// Each row is a kind and a message, with the classification and the number of attempts expected
// from them.
TEST(CodeRejection, ClassifiesByTheBeginningOfAClientRefusal) {
  struct Case {
    std::optional<ApiErrorKind> kind;
    const char* message;
    K expected;
    std::optional<std::int64_t> attempts;
  };
  // In the first row only the last 2 is read, because a word follows the earlier one. Capitals and
  // outer blanks make no difference, and both spellings of "истек" are known. "Ваш код истёк"
  // holds a known phrase but not at its beginning, so it is `other`. The unauthorized row and the
  // one without a kind begin with known phrases and are still `other`, since the kind is tested
  // first.
  const std::vector<Case> cases{
      {ApiErrorKind::client, "Неверный код. Осталось 2 попытки 2", K::wrongCode, 2},
      {ApiErrorKind::client, "  НЕВЕРНЫЙ КОД  ", K::wrongCode, std::nullopt},
      {ApiErrorKind::client, "Неверный код, осталось 21  ", K::wrongCode, 21},
      {ApiErrorKind::client, " Код истёк", K::expired, std::nullopt},
      {ApiErrorKind::client, "КОД ИСТЕК, запросите новый", K::expired, std::nullopt},
      {ApiErrorKind::client, "Код не найден", K::notFound, std::nullopt},
      {ApiErrorKind::client, "Превышено количество попыток", K::attemptsExhausted, std::nullopt},
      {ApiErrorKind::client, "Слишком много попыток. Подождите", K::rateLimited, std::nullopt},
      {ApiErrorKind::client, "Регистрацию на этот адрес начали заново", K::superseded, std::nullopt},
      {ApiErrorKind::client, "Обновите приложение", K::superseded, std::nullopt},
      {ApiErrorKind::client, "Ваш код истёк", K::other, std::nullopt},
      {ApiErrorKind::unauthorized, "Код истёк", K::other, std::nullopt},
      {std::nullopt, "Неверный код", K::other, std::nullopt},
      {ApiErrorKind::client, "", K::other, std::nullopt},
  };
  for (const auto& row : cases) {
    const CodeRejection got = classifyCodeRejection(row.kind, row.message);
    EXPECT_EQ(got.kind, row.expected) << row.message;
    EXPECT_EQ(got.attemptsLeft, row.attempts) << row.message;
  }
}

// Goes the whole way from the service's message to the shown line, so the reading of the number is
// covered along with the plural forms.
TEST(CodeRejection, WrongCodeTextsTakeThePluralFormsOfBothLanguages) {
  // The number is put last, where the classifier looks for it.
  const auto text = [](const AppL& l, const std::string& n) {
    return codeRejectionText(l, ApiErrorKind::client, "Неверный код. Осталось " + n);
  };
  // 0 shows no count at all. In English 21 is plural, while the Russian rows below give it the
  // singular.
  const std::vector<std::pair<const char*, const char*>> en{
      {"0", "Wrong code"}, {"1", "Wrong code. 1 attempt left"}, {"2", "Wrong code. 2 attempts left"},
      {"21", "Wrong code. 21 attempts left"}};
  for (const auto& [n, want] : en) EXPECT_EQ(text(*appLEn(), n), want) << n;
  // The last digit chooses the form: 1 and 21 share one, 2, 3 and 22 another. 11 and 12 are the
  // exceptions and go with 5, although they end in 1 and 2.
  const std::vector<std::pair<const char*, const char*>> ru{
      {"0", "Неверный код"},
      {"1", "Неверный код. Осталась 1 попытка"},
      {"21", "Неверный код. Осталась 21 попытка"},
      {"2", "Неверный код. Осталось 2 попытки"},
      {"3", "Неверный код. Осталось 3 попытки"},
      {"22", "Неверный код. Осталось 22 попытки"},
      {"5", "Неверный код. Осталось 5 попыток"},
      {"11", "Неверный код. Осталось 11 попыток"},
      {"12", "Неверный код. Осталось 12 попыток"},
  };
  for (const auto& [n, want] : ru) EXPECT_EQ(text(*appLRu(), n), want) << n;
  // Without a number the line is the same as for 0.
  EXPECT_EQ(codeRejectionText(*appLEn(), ApiErrorKind::client, "Неверный код"), "Wrong code");
}

// Covers the fixed texts of classified refusals, the fallback for the others, and which kinds end
// a code.
TEST(CodeRejection, OtherKindsReadAsTheirTextsAndTheRestAsTheSignInLine) {
  EXPECT_EQ(codeRejectionText(*appLEn(), ApiErrorKind::client, "Код истёк"),
            "This code has expired — request a new one.");
  EXPECT_EQ(codeRejectionText(*appLRu(), ApiErrorKind::client, "Слишком много попыток"),
            "Слишком много попыток подряд. Подождите минуту и попробуйте снова.");
  // Unclassified: the service's own message for the client-side kinds.
  EXPECT_EQ(codeRejectionText(*appLEn(), ApiErrorKind::unauthorized, "Код истёк"), "Код истёк");
  // The phrase isn't at the beginning, so the message is shown as it came.
  EXPECT_EQ(codeRejectionText(*appLEn(), ApiErrorKind::client, "Ваш код истёк"), "Ваш код истёк");
  // With neither a kind nor a message only the generic text is left.
  EXPECT_EQ(signInErrorText(*appLEn(), std::nullopt, ""), "Something went wrong. Please try again.");
  EXPECT_EQ(signInErrorText(*appLRu(), std::nullopt, ""), "Что-то пошло не так. Попробуйте ещё раз.");
  EXPECT_EQ(signInErrorText(*appLEn(), std::nullopt, "boom"), "boom");
  // A server failure shows its kind's own text, and the message "detail" is dropped.
  EXPECT_EQ(signInErrorText(*appLEn(), ApiErrorKind::server, "detail"),
            "Something went wrong on our side. We're on it — please try again later.");
  // Together the two lists name all seven kinds, so a new kind should be added to one of them.
  for (K ends : {K::expired, K::notFound, K::attemptsExhausted, K::superseded}) EXPECT_TRUE(rejectionEndsCode(ends));
  for (K stays : {K::wrongCode, K::rateLimited, K::other}) EXPECT_FALSE(rejectionEndsCode(stays));
}

}  // namespace
}  // namespace qv
