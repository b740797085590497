/*
 * Supplies the wording of the local proxy settings in English and Russian, one filled
 * LocalProxyTexts object per language. A caller passes the current AppL to the selector at the
 * end, which asks it for the language and hands back a reference to one of the two objects. Both
 * are built on first use, stay unchanged afterwards and hold plain literals, so nothing is
 * formatted at run time. Numbers inside the sentences are fixed text and have to be kept in step
 * by hand with the limits they describe.
 */
#include "ui/settings/proxy/local_proxy_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// Fills the fields by name in the order the struct declares them, since C++20 rejects designated
// initialisers that are out of order. A field left out would still compile and come out as an
// empty string_view, so a new field needs a line here and in the Russian set.
const LocalProxyTexts& localProxyTextsEn() {
  // Adjacent literals are joined with nothing between them, so the space that ends a piece is part
  // of the sentence. The range 1024 to 65535 stands in portNote and again in portRefused, in both
  // languages: changing a limit means editing four strings.
  static const LocalProxyTexts texts{
      .title = "Local proxy",
      .sectionProxy = "Local proxy",
      .enable = "Enable local proxy",
      .enableSubtitle = "Runs alongside the VPN connection: whatever is sent into it travels through the tunnel.",
      .enableProxyModeNote = "In Proxy mode it is always on — it is the only way traffic reaches the tunnel.",
      .port = "Port",
      .portNote = "1024 to 65535, 10808 by default. One port serves both SOCKS5 and HTTP.",
      .address = "Address",
      .sectionAuth = "Authentication",
      .requireAuth = "Require a username and password",
      .requireAuthSubtitle = "Keeps other apps on this device — and strangers on the network — off the proxy. It "
                             "cannot be turned off while “Allow connections from the network” is on.",
      .authProxyModeNote = "In Proxy mode requests from this device itself (127.0.0.1) stay open, so browsers and the "
                           "built-in connection check need no password. The password guards network access.",
      .username = "Username",
      .password = "Password",
      .resetCredentials = "Reset username and password",
      .sectionNetwork = "Network access",
      .allowNetwork = "Allow connections from the network",
      .allowNetworkSubtitle = "The proxy listens on 0.0.0.0, so devices on the same Wi-Fi or hotspot can go through "
                              "this device. A username and password are required.",
      .addressForOthers = "Address for other devices",
      .noLanAddressNote = "The address appears once this device joins a Wi-Fi network or starts a hotspot.",
      .firewallNote = "If other devices cannot connect, open the proxy's port for incoming connections in this "
                      "computer's firewall.",
      .sectionRunning = "Running now",
      .nextConnectionNote = "Changes take effect on the next connection.",
      .reconnect = "Reconnect",
      .portRefused = "Enter a port between 1024 and 65535",
      .authOffMessage = "Without a password any app on this device can use the proxy, including one that simply "
                        "scanned the ports.",
      .authOffConfirm = "Turn off",
      .resetMessage = "The old username and password stop working. You will have to update them on every device "
                      "using this proxy.",
  };
  // The object is static, so the reference stays usable until the program ends and repeated calls
  // return the same one.
  return texts;
}

const LocalProxyTexts& localProxyTextsRu() {
  // Sizes of these views count bytes, not letters: in UTF-8 the four letters of the port label
  // take 8 bytes. Cutting or measuring by size() could split a character.
  static const LocalProxyTexts texts{
      .title = "Локальный прокси",
      .sectionProxy = "Локальный прокси",
      .enable = "Включить локальный прокси",
      .enableSubtitle = "Прокси работает вместе с VPN-подключением: трафик, отправленный в него, идёт через туннель.",
      .enableProxyModeNote = "В режиме Proxy он работает всегда — это единственный путь трафика в туннель.",
      .port = "Порт",
      .portNote = "От 1024 до 65535, по умолчанию 10808. Один порт обслуживает и SOCKS5, и HTTP.",
      .address = "Адрес",
      .sectionAuth = "Авторизация",
      .requireAuth = "Требовать логин и пароль",
      .requireAuthSubtitle = "Защищает прокси от других программ на устройстве и от посторонних в сети. Нельзя "
                             "отключить, если включена функция «Разрешить подключения из сети».",
      .authProxyModeNote = "В режиме Proxy обращения с самого устройства (127.0.0.1) остаются без пароля: он не нужен "
                           "ни браузерам, ни встроенной проверке подключения. Пароль защищает доступ из сети.",
      .username = "Логин",
      .password = "Пароль",
      .resetCredentials = "Сбросить логин и пароль",
      .sectionNetwork = "Доступ из сети",
      .allowNetwork = "Разрешить подключения из сети",
      .allowNetworkSubtitle = "Прокси начнёт слушать 0.0.0.0, и устройства в той же сети Wi-Fi или в раздаче смогут "
                              "выходить через это устройство. Логин и пароль при этом обязательны.",
      .addressForOthers = "Адрес для других устройств",
      .noLanAddressNote = "Адрес появится, когда устройство подключится к Wi-Fi или включит раздачу.",
      .firewallNote = "Если устройства не подключаются, откройте порт прокси для входящих соединений в брандмауэре "
                      "этого компьютера.",
      .sectionRunning = "Сейчас работает",
      .nextConnectionNote = "Изменения применяются при следующем подключении.",
      .reconnect = "Переподключить",
      .portRefused = "Укажите порт от 1024 до 65535",
      .authOffMessage = "Без пароля прокси сможет использовать любая программа на этом устройстве — включая ту, что "
                        "просто просканировала порты. Не отключайте авторизацию без сильной необходимости.",
      .authOffConfirm = "Отключить",
      .resetMessage = "Прежние логин и пароль перестанут работать. Их придётся обновить на всех устройствах, которые "
                      "ходят через этот прокси.",
  };
  return texts;
}

const LocalProxyTexts& localProxyTextsFor(const AppL& texts) {
  // The test is only for Russian, so every other interface language falls back to English.
  return texts.isRussian() ? localProxyTextsRu() : localProxyTextsEn();
}

}  // namespace qv
