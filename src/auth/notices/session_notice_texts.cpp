/*
 * Holds the wording of the stored-session notices and the TV sign-out question, and hands out the
 * language column that fits a given widget.
 */
#include "auth/notices/session_notice_texts.h"

#include "ui/kit/kit_texts.h"

namespace qv {

// Both blocks must name the fields in their declaration order. A field left out still compiles and
// stays an empty view, so a new text has to be added to each language by hand. The views point at
// literals, which live as long as the program.
const Bilingual<SessionNoticeTexts> sessionNoticeTexts{
    .en = {
        .keyringTitle = "Sign-in won't be saved",
        .keyringMessage = "Your keyring is locked, so Quorvane can't save the session — you'll have to sign in again after a restart. Unlock the keyring and restart the app.",
        .damagedTitle = "Saved sign-in is damaged",
        .damagedMessage = "The saved session couldn't be read — please sign in again. The file was kept for support; nothing was deleted.",
        .gotIt = "Got it",
        .tvSignOutTitle = "Sign out?",
        .tvSignOutMessage = "The VPN on this TV will stop. To sign in again, you'll need to link the TV with your phone again.",
        .tvSignOutConfirm = "Sign out",
    },
    .ru = {
        .keyringTitle = "Вход не сохранится",
        .keyringMessage = "Связка ключей заблокирована, поэтому Quorvane не может сохранить сессию — после перезапуска придётся войти снова. Разблокируйте связку ключей и перезапустите приложение.",
        .damagedTitle = "Сохранённый вход повреждён",
        .damagedMessage = "Не удалось прочитать сохранённую сессию — войдите снова. Файл оставлен для поддержки, ничего не удалено.",
        .gotIt = "Понятно",
        .tvSignOutTitle = "Выйти из аккаунта?",
        .tvSignOutMessage = "VPN на телевизоре отключится. Чтобы войти снова, телевизор придётся заново привязать через телефон.",
        .tvSignOutConfirm = "Выйти",
    },
};

// The language is looked up from the widget at each call, so text already taken doesn't change
// with a later language switch.
const SessionNoticeTexts& sessionNoticeTextsOf(const Gtk::Widget& widget) {
  return sessionNoticeTexts.pick(kitAppL(widget));
}

}  // namespace qv
