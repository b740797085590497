/*
 * Holds the wording of the guest-link views as two constant sets, English and Russian, with no
 * logic of its own. Readers pick one set by language and take single fields from it. The strings
 * have no placeholders: whatever varies, such as the link's host in the sheet, is shown by a
 * widget of its own. The views are text literals, so they stay valid for the whole run and can be
 * kept without copying.
 */
#include "auth/guest/screen/guest_link_texts.h"

namespace qv {

// Designated initializers must follow the order in which GuestLinkTexts declares its fields. A
// field left out still compiles and becomes an empty view, so a new text has to be added to both
// languages by hand. The UI tests compare some of these strings literally, "Подписка добавлена"
// and "Продолжить" among them, and need changing along with them.
const Bilingual<GuestLinkTexts> guestLinkTexts{
    .en = {
        .title = "Sign in with a link",
        .subtitle = "Paste your Quorvane subscription link — you'll find it in the Telegram bot or in your account on the website.",
        .fieldLabel = "Subscription link",
        .paste = "Paste from clipboard",
        .continueLabel = "Continue",
        .info = "Without an account only the connection works. Renewal, support and notifications become available after signing in.",
        .haveAccount = "I already have an account",
        .added = "Subscription added",
        .sheetTitle = "Add a subscription from a link opened by another app or website?",
        .sheetHint = "Add it only if you opened this link yourself.",
        .add = "Add",
        .cancel = "Cancel",
        .promptTitle = "Subscription link",
        .promptMessage = "This link adds a subscription in account-free mode, and you are currently signed in. To continue you need to sign out — the active connection will be stopped. You can sign back in at any time.",
        .promptConfirm = "Sign out and continue",
        .ok = "OK",
        .leaveTitle = "Leave guest mode?",
        .leaveMessage = "The connection will be stopped and the subscription link removed from this device. You'll need it again to re-enter.",
        .leaveConfirm = "Leave guest mode",
        .back = "Back",
    },
    .ru = {
        .title = "Вход по ссылке",
        .subtitle = "Вставьте ссылку на подписку Quorvane — она есть в Telegram-боте или в личном кабинете на сайте.",
        .fieldLabel = "Ссылка на подписку",
        .paste = "Вставить из буфера",
        .continueLabel = "Продолжить",
        .info = "Без аккаунта работает только подключение. Продление, поддержка и уведомления доступны после входа в аккаунт.",
        .haveAccount = "У меня уже есть аккаунт",
        .added = "Подписка добавлена",
        .sheetTitle = "Добавить подписку по ссылке из другого приложения или сайта?",
        .sheetHint = "Добавляйте, только если вы сами открыли эту ссылку.",
        .add = "Добавить",
        .cancel = "Отмена",
        .promptTitle = "Подписка по ссылке",
        .promptMessage = "Эта ссылка добавляет подписку в режим «без аккаунта», а вы сейчас вошли в аккаунт. Чтобы продолжить, нужно выйти из аккаунта — активное подключение будет разорвано. Вернуться в аккаунт можно в любой момент.",
        .promptConfirm = "Выйти и продолжить",
        .ok = "ОК",
        .leaveTitle = "Выйти из гостевого режима?",
        .leaveMessage = "Подключение будет остановлено, а ссылка подписки — удалена с этого устройства. Для повторного входа она понадобится снова.",
        .leaveConfirm = "Выйти из гостевого режима",
        .back = "Назад",
    },
};

}  // namespace qv
