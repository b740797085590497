/*
 * Turns a failed support request into a sentence for the user, or into a yes or no about one
 * particular refusal. Both public functions first let apiExceptionIn find the ApiException behind
 * the exception_ptr, then compare its trimmed message with a code. A failure of another type gives
 * the general text or false.
 */
#include "features/support/chat/support_errors.h"

#include <array>

#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/bilingual.h"

namespace qv {

namespace {

struct CodeText {
  std::string_view code;
  Bilingual<std::string_view> text;
};

// The size is part of the type: a row too many does not compile, while a row too few leaves an
// empty code that an empty message would match.
constexpr std::array<CodeText, 12> kCodeTexts{{
    {"support_banned", {"Your access to support is restricted. If that's a mistake, reach us on Telegram.", "Доступ к поддержке ограничен. Если это ошибка — напишите нам в Telegram."}},
    {"ticket_limit_exceeded", {"You've reached the ticket limit. Please try again later.", "Исчерпан лимит обращений. Пожалуйста, попробуйте позже."}},
    {"support_unavailable", {"Support is temporarily unavailable. Please try again later.", "Поддержка временно недоступна. Пожалуйста, попробуйте позже."}},
    {"empty_message", {"The message is empty", "Сообщение пустое"}},
    {"attachment_not_found", {"Attachment not found — try attaching it again", "Вложение не найдено — попробуйте прикрепить заново"}},
    {"upload_quota_exceeded", {"Daily upload limit reached. Please try again later.", "Исчерпан дневной лимит загрузок. Пожалуйста, попробуйте позже."}},
    {"file_too_large", {"That file is too large", "Файл слишком большой"}},
    {"invalid_file_type", {"That file can't be uploaded", "Такой файл не поддерживается для загрузки"}},
    {"invalid_file_content", {"That file can't be uploaded", "Такой файл не поддерживается для загрузки"}},
    {"no_file", {"That file can't be uploaded", "Такой файл не поддерживается для загрузки"}},
    {"already_rated", {"You've already rated this conversation", "Вы уже оценили оператора"}},
    {"ticket_not_resolved", {"This conversation can no longer be rated", "Оператора уже нельзя оценить"}},
}};

// The result points into the exception, so it may be used only while the caller's `keep` lives;
// that reference outlasts the catch block.
const ApiException* apiExceptionIn(const std::exception_ptr& error, std::exception_ptr& keep) {
  keep = error;
  // Rethrowing a null exception_ptr is undefined behaviour, so it has to end here.
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return &e;
  } catch (...) {
    // Not a failure of the service: no code to compare.
  }
  return nullptr;
}

}  // namespace

bool isSupportRefusal(const std::exception_ptr& error, std::optional<int> status, std::string_view code) {
  std::exception_ptr keep;
  const ApiException* api = apiExceptionIn(error, keep);
  if (!api || text::trim(api->message()) != code) return false;
  // Without a status the code alone decides; with 409 wanted, a 400 carrying the same code is
  // false.
  return !status || api->status() == status;
}

std::string supportErrorText(const AppL& texts, const std::exception_ptr& error) {
  std::exception_ptr keep;
  if (const ApiException* api = apiExceptionIn(error, keep)) {
    const std::string_view code = text::trim(api->message());
    for (const auto& row : kCodeTexts)
      if (row.code == code) return std::string(row.text.pick(texts));
    // One level deep only: "ticket_not_resolved" has a row, so the second call returns from the
    // loop.
    if (code == "not_found") return supportErrorText(texts, std::make_exception_ptr(ApiClientException("ticket_not_resolved", 404)));
  }
  return apiErrorMessage(texts, error);
}

}  // namespace qv
