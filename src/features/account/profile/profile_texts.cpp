/*
 * Holds the account area's wording in English and Russian as one constant with two parallel sets
 * of the same fields. Code picks a language's set and reads its fields by name, as the tests do
 * with the English text of the copied-link toast.
 */
#include "features/account/profile/profile_texts.h"

namespace qv {

// Designated initializers must follow the order in which the struct declares its fields, so a new
// text goes at the same place in both sets. A field left out of one set still compiles and takes
// its default value, so a forgotten translation is easy to miss. The error prefix ends in a space
// in both languages, so a detail can follow it directly: "Error: " plus "timeout" reads "Error:
// timeout". The screen tests spell out some of these texts themselves, such as "Not authorized" in
// both languages and the English photo tooltip, so rewording those means changing the tests too.
const Bilingual<ProfileTexts> profileTexts{
    .en =
        {
            .title = "Profile",
            .errorPrefix = "Error: ",
            .notAuthorized = "Not authorized",
            .general = "General",
            .notifications = "Notifications",
            .news = "News",
            .gifts = "Gifts",
            .changeEmail = "Change email",
            .changePassword = "Change password",
            .signOut = "Sign out",
            .deleteAccount = "Delete account",
            .leaveGuestMode = "Leave guest mode",
            .balance = "Balance",
            .topUp = "Top up",
            .bonuses = "Bonuses",
            .withdrawals = "Withdrawals",
            .inviteFriend = "Invite a friend",
            .changePhoto = "Change profile photo",
            .guestMode = "Guest mode",
            .guestSubtitle = "Signed in with a subscription link, no account",
            .guestText = "An account adds subscription renewal, support, notifications and bonuses.",
            .createAccount = "Create an account",
            .haveAccount = "I already have an account",
            .linkCopied = "Couldn't open the link — it's copied, paste it into a browser.",
        },
    .ru =
        {
            .title = "Профиль",
            .errorPrefix = "Ошибка: ",
            .notAuthorized = "Не авторизован",
            .general = "Общее",
            .notifications = "Уведомления",
            .news = "Новости",
            .gifts = "Подарки",
            .changeEmail = "Сменить почту",
            .changePassword = "Сменить пароль",
            .signOut = "Выйти",
            .deleteAccount = "Удалить аккаунт",
            .leaveGuestMode = "Выйти из гостевого режима",
            .balance = "Баланс",
            .topUp = "Пополнить",
            .bonuses = "Бонусы",
            .withdrawals = "Вывод средств",
            .inviteFriend = "Пригласить друга",
            .changePhoto = "Изменить фото профиля",
            .guestMode = "Гостевой режим",
            .guestSubtitle = "Вход по ссылке подписки, без аккаунта",
            .guestText = "В аккаунте появятся продление подписки, поддержка, уведомления и бонусы.",
            .createAccount = "Создать аккаунт",
            .haveAccount = "У меня уже есть аккаунт",
            .linkCopied = "Не удалось открыть ссылку — она скопирована, вставьте её в браузер.",
        },
};

}  // namespace qv
