// The texts of the service's support codes, and the refusals that act with their status.
#include "features/support/chat/support_errors.h"

#include <gtest/gtest.h>

#include "features/support/chat/support_texts.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

// Builds the failure as a request would deliver it: 500 and above becomes the server exception,
// anything lower, such as 409, the client one.
std::exception_ptr refusal(int status, const std::string& code) {
  return status >= 500 ? ApiServerException(code, status).asExceptionPtr() : ApiClientException(code, status).asExceptionPtr();
}

// Each code goes through the lookup once per language. The statuses are all 400, so the texts are
// shown to depend on the code and not on the status.
TEST(SupportErrorText, ReadsTheTrimmedCodeExactlyInBothLanguages) {
  const auto en = appLEn();
  const auto ru = appLRu();
  struct Case {
    std::string code;
    const char* english;
    const char* russian;
  };
  // The first row has blanks and a newline around its code to exercise the trimming; "not_found"
  // has no row in the table and reaches its text through "ticket_not_resolved".
  const Case cases[] = {
      {"  file_too_large \n", "That file is too large", "Файл слишком большой"},
      {"support_banned", "Your access to support is restricted. If that's a mistake, reach us on Telegram.",
       "Доступ к поддержке ограничен. Если это ошибка — напишите нам в Telegram."},
      {"invalid_file_content", "That file can't be uploaded", "Такой файл не поддерживается для загрузки"},
      {"no_file", "That file can't be uploaded", "Такой файл не поддерживается для загрузки"},
      {"upload_quota_exceeded", "Daily upload limit reached. Please try again later.",
       "Исчерпан дневной лимит загрузок. Пожалуйста, попробуйте позже."},
      {"not_found", "This conversation can no longer be rated", "Оператора уже нельзя оценить"},
      {"already_rated", "You've already rated this conversation", "Вы уже оценили оператора"},
  };
  for (const auto& c : cases) {
    // Names the code in a failure message, since all the rows share the same two expectations.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(supportErrorText(*en, refusal(400, c.code)), c.english);
    EXPECT_EQ(supportErrorText(*ru, refusal(400, c.code)), c.russian);
  }
  // In capitals it is no code of the table: the general text of the error's kind.
  EXPECT_EQ(supportErrorText(*en, refusal(400, "FILE_TOO_LARGE")), apiErrorMessage(*en, refusal(400, "FILE_TOO_LARGE")));
  // Not an ApiException, so no code is compared and the general text is returned.
  EXPECT_EQ(supportErrorText(*en, std::make_exception_ptr(std::runtime_error("disk"))), "Something went wrong. Please try again.");
}

// Starts from a match that needs trimming, then changes one thing at a time: the status, then the
// case of a letter.
TEST(SupportRefusal, ComparesTheTrimmedCodeAndTheStatusExactly) {
  EXPECT_TRUE(isSupportRefusal(refusal(409, " assistant_busy "), 409, "assistant_busy"));
  EXPECT_FALSE(isSupportRefusal(refusal(400, "assistant_busy"), 409, "assistant_busy"));
  EXPECT_FALSE(isSupportRefusal(refusal(409, "Assistant_busy"), 409, "assistant_busy"));
  EXPECT_TRUE(isSupportRefusal(refusal(404, "not_found"), std::nullopt, "not_found"));
  // The text equals the code, but the exception's type is wrong, and the type is checked first.
  EXPECT_FALSE(isSupportRefusal(std::make_exception_ptr(std::runtime_error("assistant_busy")), std::nullopt, "assistant_busy"));
  // A null error is answered with false and is not rethrown.
  EXPECT_FALSE(isSupportRefusal(nullptr, std::nullopt, "x"));
}

// The number goes into the text as given, with no conversion from bytes: 50 reads "50 MB".
TEST(SupportTexts, TheFileLimitIsSaidInWholeMebibytes) {
  EXPECT_EQ(fileLargerThan(*appLEn(), 50), "File is larger than 50 MB");
  EXPECT_EQ(fileLargerThan(*appLRu(), 5), "Файл больше 5 МБ");
}

}  // namespace
}  // namespace qv
