/*
 * Supplies the flyout's own wording in two languages as constant data, and separately picks the
 * shared text table that goes with a locale.
 */
#include "desktop/flyout/flyout_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// Spaces and dots at the ends of the fragments belong to the text, because values are joined to
// them directly: "via " + "🇩🇪 Frankfurt" + " · temporary", or 99 + " ms". A field left out of one
// language still compiles and becomes an empty text.
const Bilingual<FlyoutTexts> flyoutTexts{
    .en = {
        .internetBlocked = "Internet blocked",
        .unblock = "Unblock the internet",
        .noSubscription = "No active subscription. Open Quorvane to get or pick one.",
        .showApp = "Show Quorvane",
        .quit = "Quit",
        .noLocations = "No locations",
        .location = "Location",
        .via = "via ",
        .temporary = " · temporary",
        .measuring = "Measuring ping…",
        .plaintext = "No encryption — not supported",
        .rejected = "Location settings not accepted",
        .transportPrefix = "",
        .transportSuffix = " not supported",
        .connect = "Connect",
        .disconnect = "Disconnect",
        .ms = " ms",
    },
    .ru = {
        .internetBlocked = "Интернет заблокирован",
        .unblock = "Разблокировать интернет",
        .noSubscription = "Нет активной подписки. Откройте Quorvane, чтобы оформить или выбрать её.",
        .showApp = "Показать Quorvane",
        .quit = "Выйти",
        .noLocations = "Нет локаций",
        .location = "Локация",
        .via = "через ",
        .temporary = " · временно",
        .measuring = "Замеряем пинг…",
        .plaintext = "Без шифрования — не поддерживается",
        .rejected = "Параметры локации не приняты",
        .transportPrefix = "Тип ",
        .transportSuffix = " не поддерживается",
        .connect = "Подключиться",
        .disconnect = "Отключиться",
        .ms = " мс",
    },
};

// Support is checked first, so loadAppL gets only a locale that has a table; other strings,
// including malformed ones from a state, end at appLEn().
std::shared_ptr<const AppL> flyoutAppL(std::string_view locale) {
  return appLSupportsLocale(locale) ? loadAppL(locale) : appLEn();
}

}  // namespace qv
