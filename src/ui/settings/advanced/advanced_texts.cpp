/*
 * Builds two tables of user-visible strings, one English and one Russian, and picks between them
 * by the language of the app's general texts. Each table is a function-local static, built on the
 * first call of its function and kept until the program ends, so callers get a reference and
 * nothing is copied or freed. Both tables fill the same struct, which means that a string added
 * for one language needs its counterpart in the other.
 */
#include "ui/settings/advanced/advanced_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// The designated initializers must follow the declaration order of AdvancedTexts, because C++20
// rejects them out of order. A field left out still compiles and becomes an empty string_view, so
// a forgotten text shows up as a blank rather than as a build error.
const AdvancedTexts& advancedTextsEn() {
  // Initialisation of a local static runs once even if several threads make the first call
  // together. The views point at string literals, which live as long as the program, so a copied
  // view stays valid too.
  static const AdvancedTexts texts{
      .title = "Advanced",
      .sectionBypass = "Getting past blocking",
      .fragmentation = "TLS fragmentation",
      .fragmentationSubtitle = "Splits the start of each connection to get past DPI.",
      .fineTuning = "Fine-tuning",
      .multiplexing = "Multiplexing",
      .multiplexingSubtitle = "Several connections inside one.",
      .rangeError = "Enter a number or a range above zero, e.g. 100-200.",
      .noNoises = "No noise packets.",
      .deleteNoise = "Delete",
      .addNoise = "Add noise",
      .customDnsLabel = "Custom",
      .customDnsHint = "IP address (e.g. 9.9.9.11)",
      .customDnsError = "Enter the IP address of a public DNS, e.g. 9.9.9.11. A host name won't work, and addresses on "
                        "your network (router, 192.168.x.x) can't be reached through the VPN.",
      .customDnsFallback = "No usable address in the field, so Cloudflare (1.1.1.1) is used for now.",
      .sectionToggles = "For advanced users",
      .keepDestination = "Keep the original destination",
      .keepDestinationSubtitle = "Connect to the address the app actually asked for, even when a different site is "
                                 "named inside.",
      .blockQuic = "Keep QUIC out of the tunnel",
      .blockQuicSubtitle = "Traffic falls back to an ordinary connection instead of faster QUIC.",
      .reset = "Reset to recommended",
      .reconnect = "Reconnect",
      .noisePacketHint = "rand — length range (10-20), otherwise the packet payload",
      .noisePacketError = "For rand, a length range (10-20); for hex and base64, a valid string.",
      .noiseDelayHint = "Delay in ms, a range works too (10-16)",
      .cancel = "Cancel",
      .add = "Add",
  };
  return texts;
}

const AdvancedTexts& advancedTextsRu() {
  static const AdvancedTexts texts{
      .title = "Дополнительно",
      .sectionBypass = "Обход блокировок",
      .fragmentation = "Фрагментация TLS",
      .fragmentationSubtitle = "Дробит начало соединения для обхода DPI.",
      .fineTuning = "Тонкая настройка",
      .multiplexing = "Мультиплексирование",
      .multiplexingSubtitle = "Несколько соединений внутри одного.",
      .rangeError = "Укажите число или диапазон больше нуля, например 100-200.",
      .noNoises = "Нет шумовых пакетов.",
      .deleteNoise = "Удалить",
      .addNoise = "Добавить шум",
      .customDnsLabel = "Свой",
      .customDnsHint = "IP-адрес (напр. 9.9.9.11)",
      .customDnsError = "Нужен IP-адрес публичного DNS, например 9.9.9.11. Имя хоста не подойдёт, адреса из вашей сети "
                        "(роутер, 192.168.x.x) через VPN недоступны.",
      .customDnsFallback = "В поле нет подходящего адреса — пока используется Cloudflare (1.1.1.1).",
      .sectionToggles = "Для опытных",
      .keepDestination = "Не подменять адрес назначения",
      .keepDestinationSubtitle = "Соединение идёт по адресу, который запросила программа, даже если внутри указан "
                                 "другой сайт.",
      .blockQuic = "Не пускать QUIC в туннель",
      .blockQuicSubtitle = "Трафик пойдёт по обычному соединению вместо более быстрого QUIC.",
      .reset = "Сбросить к рекомендуемым",
      .reconnect = "Переподключить",
      .noisePacketHint = "rand — диапазон длины (10-20), иначе содержимое пакета",
      .noisePacketError = "Для rand — диапазон длины (10-20); для hex и base64 — корректная строка.",
      .noiseDelayHint = "Задержка в мс, можно диапазон (10-16)",
      .cancel = "Отмена",
      .add = "Добавить",
  };
  return texts;
}

// Decides at the moment of the call and remembers nothing: a reference obtained earlier keeps
// pointing at the old language, so after a language switch this has to be called again. Whatever
// isRussian() does not claim gets English.
const AdvancedTexts& advancedTextsFor(const AppL& texts) { return texts.isRussian() ? advancedTextsRu() : advancedTextsEn(); }

}  // namespace qv
