/*
 * Finds the text table that applies to a widget and uses it to pick one half of a constant English
 * and Russian pair.
 */
#include "ui/kit/kit_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// The fallback is loaded once, on first need, and kept until the process ends, so the returned
// reference stays valid.
const AppL& kitAppL(const Gtk::Widget& widget) {
  if (const AppL* texts = findAppLOf(widget)) return *texts;
  static const std::shared_ptr<const AppL> english = loadAppL("en");
  return *english;
}

// Designated initialisers must keep the order in which KitTexts declares its fields. A field left
// out still compiles and gives an empty text.
const Bilingual<KitTexts> kitTexts{
    .en = {
        .cancel = "Cancel",
        .linkOpenFailed = "Couldn't open the link — it's copied, paste it into a browser.",
        .retry = "Retry",
        .checkConnection = "Check connection",
        .didNotLoad = "Didn't load",
        .showMore = "Show more",
        .copy = "Copy",
        .showPassword = "Show password",
        .hidePassword = "Hide password",
        .copied = "Copied",
        .back = "Back",
    },
    .ru = {
        .cancel = "Отмена",
        .linkOpenFailed = "Не удалось открыть ссылку — она скопирована, вставьте её в браузер.",
        .retry = "Повторить",
        .checkConnection = "Проверить подключение",
        .didNotLoad = "Не загрузилось",
        .showMore = "Показать ещё",
        .copy = "Скопировать",
        .showPassword = "Показать пароль",
        .hidePassword = "Скрыть пароль",
        .copied = "Скопировано",
        .back = "Назад",
    },
};

const KitTexts& kitTextsOf(const Gtk::Widget& widget) { return kitTexts.pick(kitAppL(widget)); }

}  // namespace qv
