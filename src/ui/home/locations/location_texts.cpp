/*
 * Holds the wording of the location bar and list in English and Russian, one constant table per
 * language, and picks between the two by the language of the text table passed in. Sentences that
 * contain a name, a transport or a figure are stored as pieces, which callers join around the
 * value. Both tables fill the same struct, so callers work with either without knowing the
 * language.
 */
#include "ui/home/locations/location_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// Returns one shared table that lives until the program ends. Its views point at string literals,
// so callers may keep the reference or a view without copying.
const LocationTexts& locationTextsEn() {
  // Built once on first use, and safely so if threads race to it. The names must come in the
  // struct's order; a field left out would compile and show as an empty text.
  static const LocationTexts texts{
      .locations = "Locations",
      .measurePing = "Measure ping",
      .refreshSubscription = "Refresh subscription",
      .noLocations = "No locations in this subscription",
      .fastestLocation = "Fastest location",
      .pingWhileOff = "Ping is measured while the VPN is off — disconnect to see the numbers and the fastest pick.",
      .chooseAnother = "Choose another location",
      .measuring = "Measuring ping…",
      .notMeasuredTip = "Couldn't measure the ping, but the location may still work fine.",
      .tunnelFailedTip = "Something went wrong with this location. Pick another one — this becomes available again "
                         "in a few minutes.",
      .unavailableTip = "Location unavailable",
      .noEncryptionLine = "No encryption — not supported",
      .settingsNotAcceptedLine = "Location settings not accepted",
      .typeNotSupportedLineBefore = "",
      .typeNotSupportedLineAfter = " not supported",
      .viaBefore = "via ",
      .viaAfter = " · temporary",
      .autoWifi = "Auto · Wi-Fi",
      .autoMobile = "Auto · mobile data",
      .latencyBefore = "Entry latency: ",
      .latencyMiddle = " ms · measured ",
      .ms = " ms",
      .noEncryptionBefore = "\"",
      .noEncryptionAfter = "\" has no encryption (no TLS or Reality) — the VPN engine won't connect to it.",
      .typeBefore = "Location “",
      .typeMiddle = "” doesn't work on this device yet: the ",
      .typeAfter = " connection type isn't supported.",
      .rejectedBefore = "Location “",
      .rejectedAfter = "” is unavailable: the VPN engine does not accept its settings from the subscription.",
  };
  return texts;
}

// Word order differs from English, so the pieces are cut in other places, while the order of the
// inserted values, name and then transport, stays the same for both. With "Odd" and "kcp" the type
// pieces end in "…тип подключения kcp."
const LocationTexts& locationTextsRu() {
  // The spaces at the edges of the pieces belong to the sentence, as callers join them without
  // adding their own.
  static const LocationTexts texts{
      .locations = "Локации",
      .measurePing = "Измерить пинг",
      .refreshSubscription = "Обновить подписку",
      .noLocations = "В подписке нет локаций",
      .fastestLocation = "Самая быстрая локация",
      .pingWhileOff = "Пинг измеряется при отключённом VPN — отключитесь, чтобы увидеть значения и автовыбор.",
      .chooseAnother = "Выбрать другую локацию",
      .measuring = "Замеряем пинг…",
      .notMeasuredTip = "Не удалось измерить пинг, но локация может работать нормально.",
      .tunnelFailedTip = "С этой локацией возникла проблема. Выберите другую — эта снова станет доступной через "
                         "несколько минут.",
      .unavailableTip = "Локация недоступна",
      .noEncryptionLine = "Без шифрования — не поддерживается",
      .settingsNotAcceptedLine = "Параметры локации не приняты",
      .typeNotSupportedLineBefore = "Тип ",
      .typeNotSupportedLineAfter = " не поддерживается",
      .viaBefore = "через ",
      .viaAfter = " · временно",
      .autoWifi = "Авто · Wi-Fi",
      .autoMobile = "Авто · мобильная сеть",
      .latencyBefore = "Задержка до входа: ",
      .latencyMiddle = " мс · замер ",
      .ms = " ms",
      .noEncryptionBefore = "Локация «",
      .noEncryptionAfter = "» без шифрования (нет TLS или Reality) — ядро к ней не подключится.",
      .typeBefore = "Локация «",
      .typeMiddle = "» пока не работает на этом устройстве: не поддерживается тип подключения ",
      .typeAfter = ".",
      .rejectedBefore = "Локация «",
      .rejectedAfter = "» недоступна: ядро не принимает её параметры из подписки.",
  };
  return texts;
}

const LocationTexts& locationTextsFor(const AppL& texts) {
  // Whatever is not Russian falls back to English.
  return texts.isRussian() ? locationTextsRu() : locationTextsEn();
}

}  // namespace qv
