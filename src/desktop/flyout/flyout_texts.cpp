#include "desktop/flyout/flyout_texts.h"

namespace qv {

const FlyoutTexts& flyoutTextsEn() {
  static const FlyoutTexts t{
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
  };
  return t;
}

const FlyoutTexts& flyoutTextsRu() {
  static const FlyoutTexts t{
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
  };
  return t;
}

bool flyoutLocaleIsRussian(std::string_view locale) {
  return locale == "ru" || locale.starts_with("ru-") || locale.starts_with("ru_");
}

const FlyoutTexts& flyoutTextsFor(std::string_view locale) {
  return flyoutLocaleIsRussian(locale) ? flyoutTextsRu() : flyoutTextsEn();
}

}  // namespace qv
