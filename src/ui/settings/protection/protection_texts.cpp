/*
 * Holds the English and Russian wording of the protection settings as one constant table, and
 * fills the proxy port into the one text that has a placeholder. Callers pick a language's set
 * from the table and show its fields directly; only the proxy confirmation has to go through
 * proxyConfirmText, or the user would see a bare {}. The fields are views of string literals, so
 * they stay valid for the whole run.
 */
#include "ui/settings/protection/protection_texts.h"

#include <fmt/format.h>

namespace qv {

// Designated initialisers must follow the order in which ProtectionTexts declares its fields. A
// field left out of one language compiles and shows as empty text, so add new ones to both. The UI
// tests search for some of these strings literally, such as "Kill switch" and "Switch to Proxy?",
// and need the same edit when the wording changes.
const Bilingual<ProtectionTexts> protectionTexts{
    .en = {
        .caption = "Protection",
        .killSwitch = "Kill switch",
        .killSwitchUnavailable = "Not available on Linux yet: blocking the network needs root and nftables rules. If the VPN drops, traffic goes to the open network.",
        .killSwitchHelper = "If the VPN goes down without you turning it off — the core or the app crashes — the internet stays blocked until you reconnect. Your local network (router, printers) stays reachable. Works in TUN mode.",
        .helperMissingNote = "The Quorvane Helper service is not available right now, and the kill switch cannot work without it; it will turn on by itself as soon as the service is running. If this message stays, reinstall the app.",
        .autoSwitch = "Auto-switch location on failure",
        .autoSwitchSubtitle = "If the location stops passing traffic, the app switches to the fastest location (except Russia) by itself. While this is on, the connection through the tunnel is checked every 30 seconds.",
        .proxyConfirmTitle = "Switch to Proxy?",
        .proxyConfirmMessage = "In Proxy mode the VPN doesn't intercept all system traffic — point your browser or app at the proxy 127.0.0.1:{} (SOCKS5 or HTTP) yourself.\n\nThe proxy has no password — any program on this computer can use it.",
        .proxyConfirmAction = "Enable",
        .resetTitle = "Reset settings?",
        .resetMessage = "DNS, fragmentation, multiplexing and the other options on this page go back to recommended values. Kill switch and VPN priority stay as they are.",
        .resetAction = "Reset",
        .resetDone = "Settings reset",
        .reconnect = "Reconnect",
    },
    .ru = {
        .caption = "Защита",
        .killSwitch = "Аварийная блокировка сети",
        .killSwitchUnavailable = "На Linux пока недоступна: для блокировки сети нужны права root и правила nftables. Если VPN оборвётся, трафик пойдёт в обычную сеть.",
        .killSwitchHelper = "Если VPN отключится не по вашей команде — упадёт ядро или приложение, — интернет будет заблокирован, пока вы не подключитесь снова. Локальная сеть (роутер, принтеры) остаётся доступной. Работает в режиме TUN.",
        .helperMissingNote = "Служба Quorvane Helper сейчас недоступна — без неё блокировка не работает и включится сама, как только служба заработает. Если сообщение не исчезает, переустановите приложение.",
        .autoSwitch = "Автосмена локации при сбое",
        .autoSwitchSubtitle = "Если локация перестала пропускать трафик, приложение само переключится на самую быструю локацию (кроме России). Пока опция включена, связь через туннель проверяется раз в 30 секунд.",
        .proxyConfirmTitle = "Переключиться на Proxy?",
        .proxyConfirmMessage = "В режиме Proxy VPN не перехватывает весь трафик системы — браузер или программу нужно вручную направить на прокси 127.0.0.1:{} (SOCKS5 или HTTP).\n\nПрокси работает без пароля — им сможет воспользоваться любая программа на этом компьютере.",
        .proxyConfirmAction = "Включить",
        .resetTitle = "Сбросить настройки?",
        .resetMessage = "DNS, фрагментация, мультиплексирование и остальные параметры этой страницы вернутся к рекомендуемым. Аварийная блокировка и приоритет VPN не изменятся.",
        .resetAction = "Сбросить",
        .resetDone = "Настройки сброшены",
        .reconnect = "Переподключить",
    },
};

// The format is chosen at run time by language, hence fmt::runtime, which gives up the
// compile-time check. Each translation therefore needs exactly one {}: without it the port
// silently vanishes, and a second one or a stray brace throws fmt::format_error. With port 20808,
// ":{}" becomes ":20808", with no digit grouping.
std::string proxyConfirmText(const ProtectionTexts& texts, std::int64_t port) {
  return fmt::format(fmt::runtime(texts.proxyConfirmMessage), port);
}

}  // namespace qv
