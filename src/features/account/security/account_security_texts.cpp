/*
 * Chooses the sentence a screen shows for a failed account operation, in English or Russian.
 * accountErrorText is the way in for a failure of unknown type: it rethrows the pointer and picks
 * a branch by exception type. A refusal goes through accountSecurityCodeText, which maps its code
 * to a table entry and fills in the wait or the attempts, and then, if the code has no entry,
 * through accountErrorFallbackText. Everything is read from one constant table, chosen by the
 * language of the AppL passed in.
 */
#include "features/account/security/account_security_texts.h"

#include <string_view>

#include "features/account/security/account_security_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace qv {
namespace {

// "{d}" in a text stands for the wait; "{n}" in a counted one for the count.
struct SecurityTexts {
  // The units carry their own leading blank, because formatWaitDuration joins them straight to the
  // number.
  std::string_view seconds, minutes, hours;
  std::string_view passwordInvalid, passwordRequired, flowInvalid, flowExpired;
  // Used when the service gives no count of attempts; the counted forms below need a number to
  // choose by.
  std::string_view codeInvalid;
  PluralForms codeInvalidCounted;
  std::string_view codeExpired, codeAttemptsExceeded, resendCooldown;
  std::string_view emailSameAsCurrent, emailInvalid, emailDisposable, emailChangeCooldown, emailTakenOrInvalid;
  std::string_view fileTooLarge, invalidImage, imageTooSmall, unsupportedImageType, storageUnavailable;
  std::string_view deletionBlockedStaff, deletionBlockedWithdrawal, balanceAckRequired, deletionAlreadyScheduled;
  std::string_view nothingToCancel, rateLimited, rateLimitedWait;
  // The last resort when no better text is found; it is also shown for a null error.
  std::string_view generic;
  // These speak of problems found in the picked file on the device, apart from fileTooLarge and
  // imageTooSmall above, which answer codes from the service.
  std::string_view avatarTooLarge, avatarTooSmall, avatarUnreadable;
  std::string_view panelUnavailable, serviceUnavailable;
};

// Designated initializers must follow the order in which the members are declared, so a new text
// goes to the same place in the struct and in both languages. A string_view member left out
// compiles as an empty text and would show as a blank message. The views point at literals, which
// live as long as the program.
const Bilingual<SecurityTexts> securityTexts{
    .en =
        {
            .seconds = " s",
            .minutes = " min",
            .hours = " h",
            .passwordInvalid = "Current password is incorrect",
            .passwordRequired = "This account has no password — it was created through Telegram. Sign in with Telegram and set an email and password, then try again.",
            .flowInvalid = "Confirmation was interrupted — please start over.",
            .flowExpired = "Time to confirm ran out — please start over.",
            .codeInvalid = "Wrong code",
            .codeInvalidCounted = {.zero = "Wrong code", .one = "Wrong code. {n} attempt left", .other = "Wrong code. {n} attempts left"},
            .codeExpired = "This code has expired — request a new one.",
            .codeAttemptsExceeded = "No code attempts left — please start over.",
            .resendCooldown = "You can request a new code in {d}.",
            .emailSameAsCurrent = "That's your current address.",
            .emailInvalid = "Check the address — it has a typo.",
            .emailDisposable = "Disposable addresses won't do — use a permanent one.",
            .emailChangeCooldown = "You can change your email once a day. Try again in {d}.",
            .emailTakenOrInvalid = "This address can't be used. Enter another one or contact support.",
            .fileTooLarge = "The file is too large.",
            .invalidImage = "Couldn't read this image — pick another one.",
            .imageTooSmall = "The photo is too small — it needs to be at least 64×64 pixels.",
            .unsupportedImageType = "This format isn't supported — pick a JPEG, PNG or WebP.",
            .storageUnavailable = "Couldn't save the photo. Try again later.",
            .deletionBlockedStaff = "This is a staff account — only the service owner can delete it.",
            .deletionBlockedWithdrawal = "Wait for a decision on your withdrawal request — after that the account can be deleted.",
            .balanceAckRequired = "Your balance has changed — review it and confirm again.",
            .deletionAlreadyScheduled = "Account deletion is already scheduled.",
            .nothingToCancel = "The deletion has already been cancelled.",
            .rateLimited = "Too many attempts in a row. Wait a minute and try again.",
            .rateLimitedWait = "Too many attempts. Try again in {d}.",
            .generic = "Something went wrong. Please try again.",
            .avatarTooLarge = "The file is too large — pick a photo under 40 MB.",
            .avatarTooSmall = "The photo is too small — it needs to be at least 64×64 pixels.",
            .avatarUnreadable = "Couldn't read this image — pick another one.",
            .panelUnavailable = "Couldn't remove the subscriptions — your account is intact. Try again in a couple of minutes.",
            .serviceUnavailable = "The service is temporarily unavailable. Try again in a couple of minutes.",
        },
    .ru =
        {
            .seconds = " с",
            .minutes = " мин",
            .hours = " ч",
            .passwordInvalid = "Неверный текущий пароль",
            .passwordRequired = "У этого аккаунта нет пароля — он создан через Telegram. Войдите через Telegram и задайте почту и пароль, затем повторите.",
            .flowInvalid = "Подтверждение прервано — начните заново.",
            .flowExpired = "Время на подтверждение вышло — начните заново.",
            .codeInvalid = "Неверный код",
            .codeInvalidCounted = {.zero = "Неверный код",
                                   .one = "Неверный код. Осталась {n} попытка",
                                   .few = "Неверный код. Осталось {n} попытки",
                                   .many = "Неверный код. Осталось {n} попыток",
                                   .other = "Неверный код. Осталось {n} попытки"},
            .codeExpired = "Срок действия кода истёк — запросите новый.",
            .codeAttemptsExceeded = "Попытки ввода кода закончились — начните заново.",
            .resendCooldown = "Новый код можно запросить через {d}.",
            .emailSameAsCurrent = "Это ваш текущий адрес.",
            .emailInvalid = "Проверьте адрес — в нём ошибка.",
            .emailDisposable = "Одноразовые адреса не подходят — укажите постоянную почту.",
            .emailChangeCooldown = "Почту можно менять не чаще раза в сутки. Снова получится через {d}.",
            .emailTakenOrInvalid = "Этот адрес нельзя использовать. Укажите другой или напишите в поддержку.",
            .fileTooLarge = "Файл слишком большой.",
            .invalidImage = "Не получилось прочитать изображение — выберите другое.",
            .imageTooSmall = "Фото слишком маленькое — нужно хотя бы 64×64 точки.",
            .unsupportedImageType = "Этот формат не подходит — выберите JPEG, PNG или WebP.",
            .storageUnavailable = "Не удалось сохранить фото. Попробуйте позже.",
            .deletionBlockedStaff = "Это аккаунт сотрудника — удалить его может только владелец сервиса.",
            .deletionBlockedWithdrawal = "Дождитесь решения по заявке на вывод средств — после него аккаунт можно будет удалить.",
            .balanceAckRequired = "Баланс изменился — проверьте и подтвердите ещё раз.",
            .deletionAlreadyScheduled = "Удаление аккаунта уже запланировано.",
            .nothingToCancel = "Удаление уже отменено.",
            .rateLimited = "Слишком много попыток подряд. Подождите минуту и попробуйте снова.",
            .rateLimitedWait = "Слишком много попыток. Повторите через {d}.",
            .generic = "Что-то пошло не так. Попробуйте ещё раз.",
            .avatarTooLarge = "Файл слишком большой — выберите фото до 40 МБ.",
            .avatarTooSmall = "Фото слишком маленькое — нужно хотя бы 64×64 точки.",
            .avatarUnreadable = "Не получилось прочитать изображение — выберите другое.",
            .panelUnavailable = "Не удалось удалить подписки — аккаунт цел. Попробуйте ещё раз через пару минут.",
            .serviceUnavailable = "Сервис временно недоступен. Попробуйте через пару минут.",
        },
};

// Replaces the first "{d}", three characters long, and returns a text without the mark unchanged.
// A text that named the wait twice would keep its second mark.
std::string withWait(std::string_view text, const std::string& wait) {
  std::string out(text);
  if (const auto at = out.find("{d}"); at != std::string::npos) out.replace(at, 3, wait);
  return out;
}

}  // namespace

// Gives the wait in a single unit and rounds up, so the user is not told to come back too early.
// The unit changes at 90 seconds and at 90 minutes, which keeps short waits precise: 89 stays "89
// s", while 90 becomes "2 min".
std::string formatWaitDuration(const AppL& texts, std::int64_t seconds) {
  const SecurityTexts& t = securityTexts.pick(texts);
  // Zero and negative values are raised to 1, so a wait that has just run out does not read as "0
  // s".
  if (seconds < 90) return std::to_string(seconds < 1 ? 1 : seconds) + std::string(t.seconds);
  // Adding 59 before the whole-number division rounds up: 120 gives 179 / 60 = 2, and 121 gives
  // 180 / 60 = 3.
  if (seconds < 5400) return std::to_string((seconds + 59) / 60) + std::string(t.minutes);
  // The same rounding by hours: 86400 gives 89999 / 3600 = 24, and 7200 gives 10799 / 3600 = 2.
  return std::to_string((seconds + 3599) / 3600) + std::string(t.hours);
}

// Returns none for a code without an entry, which tells accountErrorText to try the fallback. The
// comparison is exact, so a new service code needs a line here and a text in both languages; until
// then it gets the fallback text.
std::optional<std::string> accountSecurityCodeText(const AppL& texts, const AccountSecurityError& error) {
  const SecurityTexts& t = securityTexts.pick(texts);
  const std::string& code = error.code();
  // Prefers the seconds carried by the refusal and takes the given default when there are none. A
  // wait of 0 sent by the service counts as present and is shown as one second.
  const auto wait = [&](std::int64_t fallback) {
    return formatWaitDuration(texts, error.retryAfterSeconds().value_or(fallback));
  };
  if (code == "password_invalid") return std::string(t.passwordInvalid);
  if (code == "password_required") return std::string(t.passwordRequired);
  if (code == "flow_invalid") return std::string(t.flowInvalid);
  if (code == "flow_expired") return std::string(t.flowExpired);
  if (code == "code_invalid") {
    // This check guards the dereference in the next line and keeps "unknown" apart from a count of
    // 0, which takes the zero form of the counted text.
    if (!error.attemptsLeft()) return std::string(t.codeInvalid);
    return pluralText(texts.localeName(), *error.attemptsLeft(), t.codeInvalidCounted);
  }
  if (code == "code_expired") return std::string(t.codeExpired);
  if (code == "code_attempts_exceeded") return std::string(t.codeAttemptsExceeded);
  // The default of 60 seconds is shown as "60 s", because the switch to minutes starts at 90.
  if (code == "resend_cooldown") return withWait(t.resendCooldown, wait(60));
  if (code == "email_same_as_current") return std::string(t.emailSameAsCurrent);
  if (code == "email_invalid") return std::string(t.emailInvalid);
  if (code == "email_disposable") return std::string(t.emailDisposable);
  // The default is one day, 86400 seconds, shown as "24 h"; it agrees with the "once a day" in the
  // text.
  if (code == "email_change_cooldown") return withWait(t.emailChangeCooldown, wait(86400));
  if (code == "email_taken_or_invalid") return std::string(t.emailTakenOrInvalid);
  // Also reached by a 413 without a code, to which readAccountSecurityError gives this one.
  if (code == "file_too_large") return std::string(t.fileTooLarge);
  if (code == "invalid_image") return std::string(t.invalidImage);
  if (code == "image_too_small") return std::string(t.imageTooSmall);
  if (code == "unsupported_image_type") return std::string(t.unsupportedImageType);
  if (code == "storage_unavailable") return std::string(t.storageUnavailable);
  if (code == "deletion_blocked_staff") return std::string(t.deletionBlockedStaff);
  if (code == "deletion_blocked_withdrawal") return std::string(t.deletionBlockedWithdrawal);
  if (code == "balance_ack_required") return std::string(t.balanceAckRequired);
  if (code == "deletion_already_scheduled") return std::string(t.deletionAlreadyScheduled);
  if (code == "nothing_to_cancel") return std::string(t.nothingToCancel);
  // Also stands for a 429 without a code. The seconds then come from the Retry-After header alone.
  if (code == "rate_limited") {
    if (!error.retryAfterSeconds()) return std::string(t.rateLimited);
    // The default of 0 is not used here, as the line above has returned when there are no seconds.
    return withWait(t.rateLimitedWait, wait(0));
  }
  // Not the generic text: the caller still has the service's own message to try.
  return std::nullopt;
}

std::string accountErrorFallbackText(const AppL& texts, const AccountSecurityError& error) {
  // The service words its messages in Russian: an English interface never shows them.
  const bool russian = texts.localeName().rfind("ru", 0) == 0;
  // The locale test is a prefix match, so "ru" and "ru_RU" both pass. A message equal to the code
  // is what the reader leaves when the answer had a code but no sentence, and a bare code such as
  // "account_locked" is not for the user.
  if (russian && !error.message().empty() && error.message() != error.code()) return error.message();
  return std::string(securityTexts.pick(texts).generic);
}

// The handlers are tried in order, so the specific types stand before the catch-all. An ordinary
// client error has no handler of its own and reaches the last one, which passes the original
// pointer to apiErrorMessage.
std::string accountErrorText(const AppL& texts, const std::exception_ptr& error) {
  const SecurityTexts& t = securityTexts.pick(texts);
  // Must come before the rethrow, which is undefined for a null pointer.
  if (!error) return std::string(t.generic);
  try {
    std::rethrow_exception(error);
  } catch (const AvatarImageException& e) {
    // Each named problem returns. A value outside the enum would leave the switch and the try
    // block and end at the generic text below.
    switch (e.problem()) {
      case AvatarImageProblem::tooLarge:
        return std::string(t.avatarTooLarge);
      case AvatarImageProblem::tooSmall:
        return std::string(t.avatarTooSmall);
      case AvatarImageProblem::unreadable:
        return std::string(t.avatarUnreadable);
    }
  } catch (const AccountSecurityError& e) {
    // The table comes first, so a known code gets the app's own wording even when the service sent
    // a message with it.
    if (auto text = accountSecurityCodeText(texts, e)) return *text;
    return accountErrorFallbackText(texts, e);
  } catch (const ApiServerException& e) {
    // A 503 is split by its message, which here serves as a code: "panel_unavailable" tells the
    // user that the account is intact, and other messages get the general outage text.
    if (e.status() == 503) {
      return std::string(e.message() == "panel_unavailable" ? t.panelUnavailable : t.serviceUnavailable);
    }
    // Server errors with another status get the same text as elsewhere in the app, as do the
    // failures caught below.
    return apiErrorMessage(texts, error);
  } catch (...) {
    return apiErrorMessage(texts, error);
  }
  return std::string(t.generic);
}

}  // namespace qv
