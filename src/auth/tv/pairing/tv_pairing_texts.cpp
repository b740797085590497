/*
 * Holds the wording of TV pairing in English and Russian and picks between the two tables. Each
 * table is a function-local static, built on the first call and returned by reference, so callers
 * share one object whose views point at string literals. tvPairingTextsFor() chooses by the
 * language of the AppL it is given. A new text needs a field in the struct and an entry in both
 * tables.
 */
#include "auth/tv/pairing/tv_pairing_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// The designated initialisers must follow the order of the struct's fields, and a field left out
// becomes an empty view, so its label would show nothing. helpStep1Before ends with a space and
// helpStep1After starts with one to leave room for what goes between them; dropping either runs
// words together. Some wordings repeat under separate fields, such as `invalidCode` and `invalid`,
// so changing one does not reach the other.
const TvPairingTexts& tvPairingTextsEn() {
  static const TvPairingTexts texts{
      .screenTitle = "Link Android TV",
      .stripCaption = "This subscription will be sent to the TV",
      .enterCode = "Enter the code shown on your TV screen",
      .rejectedCharacter = "Latin letters and digits only",
      .continueLabel = "Continue",
      .howToSetUp = "How do I set up the TV?",
      .invalidCode = "Invalid or expired code",
      .linked = "TV linked",
      .back = "Back",
      .helpTitle = "Setting up your TV",
      .helpStep1Before = "Install Quorvane on the TV. Open ",
      .helpStep1After = " in the TV's browser and get the compact Android TV build — or download the .apk on a "
                        "computer and copy it over on a USB stick. Allow “Install from this source” when prompted.",
      .helpStep2 = "Open Quorvane on the TV. It shows a QR code and an 8-character code.",
      .helpStep3 = "Type the code from the TV screen into the field above and confirm the pairing.",
      .openDownloads = "Open the downloads page",
      .approveTitle = "Link this device?",
      .approveFailedTitle = "Couldn't link the device",
      .nameNote = "The device set this name itself — check it matches your TV.",
      .ownTvWarning = "Only approve if you just started this sign-in on your own TV.",
      .pickerTitle = "Which subscription to transfer to the TV?",
      .link = "Link",
      .cancel = "Cancel",
      .retry = "Retry",
      .noConnection = "No connection. Check your internet and try again.",
      .expired = "The code has expired. Refresh it on the TV and scan again.",
      .used = "This code has already been used. Show a new one on the TV.",
      .invalid = "Invalid or expired code",
      .failed = "Couldn't link the device",
      .qrTitle = "Sign in with a QR code",
      .qrInstruction = "Open Quorvane on your phone → “Subscriptions” → “Android TV” on the subscription you want → "
                       "“Scan the QR code”",
      .orEnterCode = "or enter the code manually:",
      .waiting = "Waiting for approval on your phone…",
      .waitingOffline = "No connection to the server — still waiting for approval",
      .refreshCode = "Refresh code",
      .signInWithEmail = "Sign in with email",
      .codeExpired = "The code has expired",
      .requestDenied = "The request was denied",
      .codeFailed = "Couldn't get a code. Please try again.",
      .productName = "Quorvane",
  };
  // The table lives until the program ends, so references and views taken from it can be kept
  // without copying. C++ runs the initialiser once even if two first calls race.
  return texts;
}

// Follows the English table field by field, including the spaces around the gap in the first help
// step. In UTF-8 a Cyrillic letter takes two bytes, so size() on these views counts bytes: `Назад`
// has 5 letters and a size of 10. The rules test expects the exact wording found in
// `noConnection`, `requestDenied` and `codeFailed`, so rewording those means changing the test
// too.
const TvPairingTexts& tvPairingTextsRu() {
  static const TvPairingTexts texts{
      .screenTitle = "Привязать Android TV",
      .stripCaption = "Эта подписка будет передана на телевизор",
      .enterCode = "Введите код, показанный на экране телевизора",
      .rejectedCharacter = "Только латинские буквы и цифры",
      .continueLabel = "Продолжить",
      .howToSetUp = "Как подключить телевизор?",
      .invalidCode = "Неверный или просроченный код",
      .linked = "Телевизор привязан",
      .back = "Назад",
      .helpTitle = "Как подключить телевизор",
      .helpStep1Before = "Установите Quorvane на телевизор. Откройте ",
      .helpStep1After = " в браузере телевизора и скачайте компактную сборку для Android TV — или скачайте .apk на "
                        "компьютере и перенесите на флешке. При установке разрешите «Установка из этого источника».",
      .helpStep2 = "Запустите Quorvane на телевизоре. На экране появится QR-код и код из 8 символов.",
      .helpStep3 = "Введите код с экрана телевизора в поле выше и подтвердите привязку.",
      .openDownloads = "Открыть страницу загрузки",
      .approveTitle = "Привязать это устройство?",
      .approveFailedTitle = "Не удалось привязать устройство",
      .nameNote = "Это имя устройство указало само — сверьте его со своим телевизором.",
      .ownTvWarning = "Подтверждайте, только если вы сами сейчас начали вход на своём телевизоре.",
      .pickerTitle = "Какую подписку передать на телевизор?",
      .link = "Привязать",
      .cancel = "Отмена",
      .retry = "Повторить",
      .noConnection = "Нет соединения. Проверьте интернет и попробуйте ещё раз.",
      .expired = "Код истёк. Обновите его на телевизоре и отсканируйте снова.",
      .used = "Этот код уже использован. Покажите на телевизоре новый.",
      .invalid = "Неверный или просроченный код",
      .failed = "Не удалось привязать устройство",
      .qrTitle = "Вход по QR-коду",
      .qrInstruction = "Откройте Quorvane на телефоне → «Подписки» → «Android TV» у нужной подписки → «Сканировать "
                       "QR-код»",
      .orEnterCode = "или введите код вручную:",
      .waiting = "Ожидание подтверждения на телефоне…",
      .waitingOffline = "Нет связи с сервером — продолжаем ждать подтверждения",
      .refreshCode = "Обновить код",
      .signInWithEmail = "Войти по email",
      .codeExpired = "Срок действия кода истёк",
      .requestDenied = "Запрос отклонён",
      .codeFailed = "Не удалось получить код. Попробуйте снова.",
      .productName = "Quorvane",
  };
  return texts;
}

// Two-way choice: whatever is not Russian gets English, so a third language would read as English
// until this condition is extended.
const TvPairingTexts& tvPairingTextsFor(const AppL& texts) {
  return texts.isRussian() ? tvPairingTextsRu() : tvPairingTextsEn();
}

}  // namespace qv
