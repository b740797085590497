/*
 * Holds the e-mail screens' wording as one constant table per language and picks between them. The
 * choice goes from a widget to its localization scope, from the scope to its language, and from
 * there to a table; a widget outside a scope gets English. The tables live until the program ends,
 * so callers may keep references to them, and a language change means picking another table, not
 * altering one. Texts that surround a number or a link are stored in pieces and joined when used.
 */
#include "auth/email/email_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

const EmailTexts& emailTextsEn() {
  // Built on the first call, once even if several threads arrive together. Designated initializers
  // must follow the order in which EmailTexts declares its members, so a new text goes in the same
  // place here as there. One left out still compiles when its member has a default, and would then
  // show up only on the screen.
  static const EmailTexts t{
      .emailLabel = "Email",
      .passwordLabel = "Password",
      .showPassword = "Show password",
      .hidePassword = "Hide password",
      .enterPassword = "Enter your password",
      .passwordTooShort = "At least 6 characters",
      .forgotPassword = "Forgot password?",
      .signIn = "Sign in",
      .continueWithoutAccount = "Continue without an account",
      .createAccountLink = "No account? Create one",
      .back = "Back",
      .noticePasswordChanged = "Password changed. Sign in with the new one.",
      .noticeAccountDeleted = "Your account has been deleted. Thank you for being with us.",
      .createAccountTitle = "Create account",
      .createAccountButton = "Create account",
      .haveAccount = "I already have an account",
      .termsError = "Accept the terms to create an account",
      .termsPrefix = "I accept the ",
      .termsOfService = "Terms of Service",
      .termsMiddle = " and the ",
      .privacyPolicy = "Privacy Policy",
      .confirmTitle = "Confirm your email",
      .sentCodeTo = "We sent a 6-digit code to",
      .enterCode = "Enter the code",
      .codeHint = "Nothing after a couple of minutes? Check your spam folder or send the code again.",
      .confirm = "Confirm",
      .resendCode = "Resend code",
      .resendInPrefix = "Resend available in ",
      .resendInSuffix = "s",
      .codeResent = "Code resent",
      .backToSignIn = "Back to sign in",
      .codeExpired = "This code has expired — request a new one.",
      .codeNotFound = "This code is no longer valid — request a new one.",
      .codeAttemptsExhausted = "No attempts left — request a new code.",
      .codeRateLimited = "Too many attempts in a row. Wait a minute and try again.",
      .codeSuperseded = "Sign-up for this address was restarted. Go back to sign in and sign up again.",
      .changePasswordTitle = "Change password",
      .changePasswordIntro = "The new password takes effect immediately. Every sign-in, this one included, ends — "
                             "you'll have to sign in again on your other devices too.",
      .currentPassword = "Current password",
      .newPassword = "New password",
      .repeatNewPassword = "Repeat new password",
      .samePassword = "The new password is the same as the current one",
      .passwordsDontMatch = "Passwords don't match",
      .currentPasswordIncorrect = "Current password is incorrect",
      .changePasswordButton = "Change password",
      .resetTitle = "Reset password",
      .resetSubtitle = "We'll email a link to the account's address. You set the new password on the website, then "
                       "sign in here.",
      .sendLink = "Send link",
      .inboxTitle = "Check your inbox",
      .inboxSubtitle = "If an account is tied to this address, an email with a password reset link is on its way.",
      .inboxHint = "Nothing after a couple of minutes? Check your spam folder or send it again.",
      .sendAgain = "Send again",
      .differentAddress = "Use a different address",
  };
  // A reference to the static table, so repeated calls give the same object and copy nothing.
  return t;
}

// Has to name the same entries as the English table. The pieces are cut for Russian grammar: the
// linked names stand in the case that "Я принимаю" requires, so they cannot be reused as
// standalone titles without rewording. The suffix of the countdown starts with a space here, while
// the English one has none.
const EmailTexts& emailTextsRu() {
  static const EmailTexts t{
      .emailLabel = "Email",
      .passwordLabel = "Пароль",
      .showPassword = "Показать пароль",
      .hidePassword = "Скрыть пароль",
      .enterPassword = "Введите пароль",
      .passwordTooShort = "Минимум 6 символов",
      .forgotPassword = "Забыли пароль?",
      .signIn = "Войти",
      .continueWithoutAccount = "Продолжить без аккаунта",
      .createAccountLink = "Создать аккаунт",
      .back = "Назад",
      .noticePasswordChanged = "Пароль изменён. Войдите с новым паролем.",
      .noticeAccountDeleted = "Аккаунт удалён. Спасибо, что были с нами.",
      .createAccountTitle = "Создать аккаунт",
      .createAccountButton = "Создать аккаунт",
      .haveAccount = "У меня уже есть аккаунт",
      .termsError = "Чтобы создать аккаунт, примите условия",
      .termsPrefix = "Я принимаю ",
      .termsOfService = "Условия использования",
      .termsMiddle = " и ",
      .privacyPolicy = "Политику конфиденциальности",
      .confirmTitle = "Подтвердите email",
      .sentCodeTo = "Мы отправили 6-значный код на",
      .enterCode = "Введите код",
      .codeHint = "Письма нет пару минут? Проверьте «Спам» или отправьте код ещё раз.",
      .confirm = "Подтвердить",
      .resendCode = "Отправить код повторно",
      .resendInPrefix = "Повторить можно через ",
      .resendInSuffix = " с",
      .codeResent = "Код отправлен повторно",
      .backToSignIn = "Назад ко входу",
      .codeExpired = "Срок действия кода истёк — запросите новый.",
      .codeNotFound = "Этот код больше не действует — запросите новый.",
      .codeAttemptsExhausted = "Попытки закончились — запросите новый код.",
      .codeRateLimited = "Слишком много попыток подряд. Подождите минуту и попробуйте снова.",
      .codeSuperseded = "Регистрацию на этот адрес начали заново. Вернитесь ко входу и зарегистрируйтесь ещё раз.",
      .changePasswordTitle = "Смена пароля",
      .changePasswordIntro = "Новый пароль начнёт действовать сразу. Все входы, включая этот, будут завершены — на "
                             "других устройствах тоже придётся войти заново.",
      .currentPassword = "Текущий пароль",
      .newPassword = "Новый пароль",
      .repeatNewPassword = "Повторите новый пароль",
      .samePassword = "Новый пароль совпадает с текущим",
      .passwordsDontMatch = "Пароли не совпадают",
      .currentPasswordIncorrect = "Неверный текущий пароль",
      .changePasswordButton = "Сменить пароль",
      .resetTitle = "Восстановление пароля",
      .resetSubtitle = "Пришлём ссылку на почту аккаунта. Новый пароль задаётся на сайте — потом просто войдите здесь.",
      .sendLink = "Отправить ссылку",
      .inboxTitle = "Проверьте почту",
      .inboxSubtitle = "Если к этому адресу привязан аккаунт, письмо со ссылкой для сброса пароля уже отправлено.",
      .inboxHint = "Не пришло за пару минут? Проверьте «Спам» или отправьте ещё раз.",
      .sendAgain = "Отправить ещё раз",
      .differentAddress = "Другой адрес",
  };
  return t;
}

// Two languages only: a scope that is not Russian gets English.
const EmailTexts& emailTextsFor(const AppL& texts) { return texts.isRussian() ? emailTextsRu() : emailTextsEn(); }

// The answer depends on where the widget is at the moment of the call. One that is not yet placed
// in a scope gets English even if it later lands in a Russian one, so text set that early must be
// picked again after placement.
const EmailTexts& emailTextsOf(const Gtk::Widget& widget) {
  if (const AppL* texts = findAppLOf(widget)) return emailTextsFor(*texts);
  return emailTextsEn();
}

// Joins prefix, number and suffix without adding spaces, so the spacing is each table's own: 42
// gives "Resend available in 42s" and 60 gives "Повторить можно через 60 с". The abbreviated unit
// avoids plural forms, which would differ between 1, 2 and 5 in Russian.
std::string resendAvailableText(const EmailTexts& texts, int seconds) {
  return std::string(texts.resendInPrefix) + std::to_string(seconds) + std::string(texts.resendInSuffix);
}

}  // namespace qv
