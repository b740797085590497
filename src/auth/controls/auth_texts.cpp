/*
 * Holds the words the shared sign-in controls display, in English and Russian, and picks the
 * language for a given widget. Both languages sit in one constant table built from string
 * literals, so the views in it stay valid for the whole run. authTextsOf() looks for the widget's
 * localization scope and takes the matching half, or the English half when there is no scope. A
 * caller that needs a std::string copies the entry, as the code input does for its menu item.
 */
#include "auth/controls/auth_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// The entries are named in the order AuthTexts declares them, which C++ requires, and one left out
// would compile as an empty text. Limits are spelled out in several entries: the password's 8 in
// passwordHint and policyTooShort, the username's 3 and 50 in usernameHint, usernameTooShort and
// usernameTooLong, so a changed limit touches each of them in both languages. linkValidFor keeps
// its trailing space so that what is put after it stands apart.
const Bilingual<AuthTexts> authTexts{
    .en = {
        .productName = "Quorvane",
        .tagline = "Opening horizons",
        .passwordLabel = "Password",
        .passwordHint = "At least 8 characters, a lowercase letter and a digit",
        .currentPasswordLabel = "Current password",
        .showPassword = "Show password",
        .hidePassword = "Hide password",
        .strengthWeak = "Weak",
        .strengthFair = "Fair",
        .strengthStrong = "Strong",
        .policyTooShort = "At least 8 characters",
        .policyTooLong = "No longer than 100 characters",
        .policyNoLowercase = "Add a lowercase letter",
        .policyNoDigit = "Add a digit",
        .usernameLabel = "Username",
        .usernameHint = "3–50 characters: Latin letters, digits and _, starting with a letter",
        .referralLink = "I have a referral code",
        .referralLabel = "Referral code",
        .emailEmpty = "Enter your email",
        .emailInvalid = "Invalid email",
        .usernameTooShort = "At least 3 characters",
        .usernameTooLong = "At most 50 characters",
        .usernameFirstLetter = "Must start with a Latin letter",
        .usernameCharacters = "Only Latin letters, digits and underscores",
        .technicalLog = "Technical log",
        .openMail = "Open mail",
        .noMailApp = "No mail app found — open your mail manually.",
        .noCode = "No code?",
        .noCodeExplanation = "Check your spam folder. If a Quorvane account is already registered with this address, no code is sent — the mailbox gets a letter about it instead. Sign in to that account or contact support.",
        .documentQrInstruction = "Point your phone's camera at the code to open the document, or type the address:",
        .close = "Close",
        .linkValidFor = "Link valid for ",
        .paste = "Paste",
    },
    .ru = {
        .productName = "Quorvane",
        .tagline = "Открываем горизонты",
        .passwordLabel = "Пароль",
        .passwordHint = "Минимум 8 символов, строчная буква и цифра",
        .currentPasswordLabel = "Текущий пароль",
        .showPassword = "Показать пароль",
        .hidePassword = "Скрыть пароль",
        .strengthWeak = "Слабый",
        .strengthFair = "Средний",
        .strengthStrong = "Надёжный",
        .policyTooShort = "Минимум 8 символов",
        .policyTooLong = "Не длиннее 100 символов",
        .policyNoLowercase = "Добавьте строчную букву",
        .policyNoDigit = "Добавьте цифру",
        .usernameLabel = "Имя пользователя",
        .usernameHint = "3–50 символов: латинские буквы, цифры и _, начинается с буквы",
        .referralLink = "У меня есть реферальный код",
        .referralLabel = "Реферальный код",
        .emailEmpty = "Введите email",
        .emailInvalid = "Некорректный email",
        .usernameTooShort = "Минимум 3 символа",
        .usernameTooLong = "Не более 50 символов",
        .usernameFirstLetter = "Должно начинаться с латинской буквы",
        .usernameCharacters = "Только латинские буквы, цифры и подчёркивание",
        .technicalLog = "Технический журнал",
        .openMail = "Открыть почту",
        .noMailApp = "Не нашли почтовое приложение — откройте почту вручную.",
        .noCode = "Код не приходит?",
        .noCodeExplanation = "Проверьте папку «Спам». Если на этот адрес уже зарегистрирован аккаунт Quorvane, кода не будет — вместо него в ящик придёт письмо об этом. Войдите в тот аккаунт или напишите в поддержку.",
        .documentQrInstruction = "Наведите камеру телефона на код, чтобы открыть документ, или наберите адрес:",
        .close = "Закрыть",
        .linkValidFor = "Ссылка действует ещё ",
        .paste = "Вставить",
    },
};

// The scope is looked up on each call and not remembered, so a control that asks before it has a
// place in a scope gets English and must ask again later. CodeInput does so each time its menu
// opens.
const AuthTexts& authTextsOf(const Gtk::Widget& widget) {
  if (const AppL* texts = findAppLOf(widget)) return authTexts.pick(*texts);
  // Not inside a localization scope (yet): the English table's texts.
  return authTexts.en;
}

}  // namespace qv
