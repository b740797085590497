/*
 * Holds the wording in one constant table per interface language and finds the table for a widget.
 * The texts are views of string literals and the tables last as long as the program, so screens
 * may keep pointers to a table instead of copying it.
 */
#include "auth/browser/browser_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// The initializers have to follow the order in which BrowserTexts declares its fields. One left
// out still compiles and leaves an empty text, so a new field needs its line in both languages.
// The spaces inside stepPrefix and stepMiddle belong to the texts, because stepCaption() adds none
// of its own.
const Bilingual<BrowserTexts> browserTexts{
    .en = {
        .orDivider = "or",
        .continueWithGoogle = "Continue with Google",
        .continueWithTelegram = "Continue with Telegram",
        .cancel = "Cancel",
        .telegramUnavailable = "Telegram sign-in isn't available yet",
        .linkTitle = "Link Google",
        .linkSubtitle = "An account with this email already exists. Enter its password, and from then on you can sign in with Google.",
        .passwordLabel = "Password",
        .showPassword = "Show password",
        .hidePassword = "Hide password",
        .linkAndSignIn = "Link and sign in",
        .forgotPassword = "Forgot password?",
        .finishTitle = "Finish signing up",
        .googleSignUpSubtitle = "Google has confirmed your email. Pick a username and a password — they let you sign in without Google too.",
        .telegramSignUpSubtitle = "Telegram has confirmed it's you. Add your email and we'll send a code to it; the username and password let you sign in without Telegram too.",
        .createAccount = "Create account",
        .continueButton = "Continue",
        .emailLabel = "Email",
        .enterEmail = "Enter your email",
        .invalidEmail = "Invalid email",
        .termsError = "Accept the terms to create an account",
        .stepPrefix = "Step ",
        .stepMiddle = " of ",
        .confirmEmailTitle = "Confirm your email",
        .sentCodeTo = "We sent a 6-digit code to",
        .codeResent = "Code resent",
    },
    .ru = {
        .orDivider = "или",
        .continueWithGoogle = "Продолжить через Google",
        .continueWithTelegram = "Продолжить через Telegram",
        .cancel = "Отмена",
        .telegramUnavailable = "Вход через Telegram пока недоступен",
        .linkTitle = "Привяжите Google",
        .linkSubtitle = "С этой почтой уже есть аккаунт. Введите его пароль — и дальше сможете входить через Google.",
        .passwordLabel = "Пароль",
        .showPassword = "Показать пароль",
        .hidePassword = "Скрыть пароль",
        .linkAndSignIn = "Привязать и войти",
        .forgotPassword = "Забыли пароль?",
        .finishTitle = "Завершите регистрацию",
        .googleSignUpSubtitle = "Google подтвердил вашу почту. Осталось придумать имя пользователя и пароль — с ними можно войти и без Google.",
        .telegramSignUpSubtitle = "Telegram подтвердил, что это вы. Укажите почту — пришлём на неё код, а имя и пароль пригодятся, чтобы входить и без Telegram.",
        .createAccount = "Создать аккаунт",
        .continueButton = "Продолжить",
        .emailLabel = "Email",
        .enterEmail = "Введите email",
        .invalidEmail = "Некорректный email",
        .termsError = "Чтобы создать аккаунт, примите условия",
        .stepPrefix = "Шаг ",
        .stepMiddle = " из ",
        .confirmEmailTitle = "Подтвердите email",
        .sentCodeTo = "Мы отправили 6-значный код на",
        .codeResent = "Код отправлен повторно",
    },
};

// The result is one language's table and does not follow a later change of language; call again
// when the content is rebuilt.
const BrowserTexts& browserTextsOf(const Gtk::Widget& widget) { return browserTexts.pick(appLOf(widget)); }

// With step 1 and of 2 the English table gives "Step " + "1" + " of " + "2", and the Russian one
// "Шаг 1 из 2". The numbers are printed as given, with no range check. The views are turned into
// strings first because a string_view cannot be joined with +.
std::string stepCaption(const BrowserTexts& texts, int step, int of) {
  return std::string(texts.stepPrefix) + std::to_string(step) + std::string(texts.stepMiddle) + std::to_string(of);
}

}  // namespace qv
