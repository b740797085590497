/*
 * Holds the wording of the home's banners and notice toasts as one table per language, English and
 * Russian, and picks a table by the language of the given AppL. Each table is built on the first
 * call of its function and handed out by reference, so asking for it again copies nothing. The two
 * tables share their fields and callers use a field without knowing the language, so a new field
 * needs wording in both. Some fields are pieces that a caller joins with names, and their outer
 * spaces and quotes are part of the text.
 */
#include "ui/home/banners/home_banner_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// The views in the table point at string literals, which live as long as the program, so a caller
// may keep a copied view without keeping the table. A view does not promise a closing zero byte,
// so code that needs an owned string makes a std::string first, as the banners do for titles and
// labels.
const HomeBannerTexts& homeBannerTextsEn() {
  // A local static is initialised once, on the first call, and C++ makes other threads wait until
  // that is done. Designated initialisers have to follow the declaration order of HomeBannerTexts,
  // and a field left out compiles silently as an empty view. Adjacent literals are glued without a
  // separator, so a break inside a sentence needs its own space: "(it " and "changed" give "(it
  // changed".
  static const HomeBannerTexts texts{
      .noInternetTitle = "Connected, but no internet",
      .dialFaultMessage =
          "The system is refusing the VPN's outgoing connections: there is no route over the main network (it "
          "changed or went down), or a firewall rule or reverse-path filtering is in the way. Reconnect once the "
          "network is back and run “Connection check” in Support.",
      .suspectedBlockMessage = "The server is reachable, but nothing gets through the tunnel — your ISP may be "
                               "detecting and blocking the VPN. Turn on TLS fragmentation in Advanced.",
      .nothingLoadsMessage = "You're connected, but nothing loads. Try reconnecting, switching location, or turning "
                             "on Proxy mode. Usually an antivirus, firewall or another VPN is in the way.",
      .bypassTitle = "Some traffic bypasses the VPN",
      .bypassMessage = "Some traffic is leaving outside the VPN — a possible leak. Try reconnecting.",
      .chooseAnotherLocation = "Choose another location",
      .openAdvanced = "Open Advanced",
      .internetBlockedTitle = "Internet blocked",
      .internetBlockedMessage =
          "The VPN went down, and the kill switch is keeping traffic from going around it. Reconnect, or lift the "
          "block.",
      .unblockInternet = "Unblock the internet",
      .killSwitchBrokenTitle = "Kill switch is not working",
      .killSwitchBrokenMessage =
          "The Quorvane Helper service is not available right now, so if the VPN drops, traffic will go out over "
          "the open network. The kill switch will turn on by itself as soon as the service is running; if this "
          "message stays, reinstall the app.",
      .groupAccessTitle = "VPN access needed",
      .groupAccessMessage = "To connect, add your account to the quorvane group, then sign out and back in:",
      .groupAccessCommand = "sudo usermod -aG quorvane $USER",
      .copy = "Copy",
      .copied = "Copied",
      .dnsForeignResolvConf =
          "Website names (DNS) resolve outside the VPN: /etc/resolv.conf doesn't use systemd-resolved. Point "
          "resolv.conf at systemd-resolved to keep DNS in the tunnel.",
      .dnsResolvedUnavailable =
          "Website names (DNS) resolve outside the VPN: there is no running systemd-resolved on this system for the "
          "app to hand the settings to. Install and enable systemd-resolved, or use Proxy mode.",
      .dnsResolvedDidNotApply = "Website names (DNS) resolve outside the VPN: systemd-resolved did not apply the "
                                "tunnel's settings. Reconnect; the Core log has the reason.",
      .dnsResolvedRefused = "Website names (DNS) resolve outside the VPN: systemd-resolved refused the settings. "
                            "Reinstall the .deb or .rpm package — it installs the rule that allows it.",
      .recoveryUsedUp = "Automatic reconnect attempts are used up — reconnect manually.",
      .switchedMiddle = " isn't responding — switched to ",
      .switchBack = "Switch back",
      .twoDead = "Two locations in a row pass no traffic — the network looks like the cause, not the location. "
                 "Auto-switch stopped.",
      .onBackupMiddle = " isn't responding — traffic goes through ",
      .onBackupSuffix = " for now",
      .mainBackSuffix = " is back — traffic returned to it",
      .bothDownPrefix = "Neither ",
      .bothDownMiddle = " nor the backup ",
      .bothDownSuffix = " passes traffic — the network looks like the cause, not the location",
      .networkChangedPrefix = "Network changed — connected via “",
      .networkChangedSuffix = "”",
      .forwardingOn = "Packet forwarding is on for this computer: the VPN works, but your direct rules won't.",
      .connectionCheck = "Connection check",
  };
  // The reference stays valid for the rest of the run. Joined around two names, the bothDown
  // pieces read "Neither Amsterdam nor the backup Berlin passes traffic — …".
  return texts;
}

// Word order differs between the languages, so the joined pieces are cut to suit each one: English
// puts "for now" after the second name, while Russian says "временно" before it, inside
// onBackupMiddle. A caller therefore joins the pieces in the same order for both tables and adds
// no words or spaces of its own.
const HomeBannerTexts& homeBannerTextsRu() {
  // The group command equals the English one because it is typed into a shell; a change of the
  // group's name has to reach both commands and both messages. Sizes of these views count bytes,
  // not letters: "Вернуть" has 7 letters but takes 14 bytes in UTF-8.
  static const HomeBannerTexts texts{
      .noInternetTitle = "Подключено, но интернета нет",
      .dialFaultMessage =
          "Система отклоняет исходящие соединения VPN: нет маршрута через основную сеть (она сменилась или пропала) "
          "либо мешает правило файрвола или фильтр обратного пути. Переподключитесь, когда сеть вернётся, и "
          "запустите «Проверку подключения» в поддержке.",
      .suspectedBlockMessage = "Сервер доступен, но через туннель ничего не проходит — похоже, провайдер распознаёт "
                               "и глушит VPN. Включите фрагментацию TLS в «Дополнительно».",
      .nothingLoadsMessage = "Соединение есть, но сайты не открываются. Попробуйте переподключиться, сменить "
                             "локацию или включить режим Proxy. Чаще всего мешает антивирус, файрвол или другой VPN.",
      .bypassTitle = "Часть трафика идёт мимо VPN",
      .bypassMessage = "Часть трафика идёт вне VPN — возможна утечка. Попробуйте переподключиться.",
      .chooseAnotherLocation = "Выбрать другую локацию",
      .openAdvanced = "Открыть «Дополнительно»",
      .internetBlockedTitle = "Интернет заблокирован",
      .internetBlockedMessage = "VPN отключился, и аварийная блокировка не пускает трафик мимо него. Подключитесь "
                                "снова или снимите блокировку.",
      .unblockInternet = "Разблокировать интернет",
      .killSwitchBrokenTitle = "Аварийная блокировка не работает",
      .killSwitchBrokenMessage =
          "Служба Quorvane Helper сейчас недоступна, поэтому при обрыве VPN трафик пойдёт в обычную сеть. "
          "Блокировка включится сама, как только служба заработает; если сообщение не исчезает, переустановите "
          "приложение.",
      .groupAccessTitle = "Нужен доступ к VPN",
      .groupAccessMessage = "Чтобы подключаться, добавьте свою учётную запись в группу quorvane, затем выйдите из "
                            "системы и войдите заново:",
      .groupAccessCommand = "sudo usermod -aG quorvane $USER",
      .copy = "Скопировать",
      .copied = "Скопировано",
      .dnsForeignResolvConf = "Адреса сайтов (DNS) определяются мимо VPN: /etc/resolv.conf не использует "
                              "systemd-resolved. Чтобы DNS шёл через туннель, направьте resolv.conf на "
                              "systemd-resolved.",
      .dnsResolvedUnavailable =
          "Адреса сайтов (DNS) определяются мимо VPN: в системе нет работающего systemd-resolved, и приложению "
          "некому передать настройки. Установите и включите systemd-resolved или используйте режим Proxy.",
      .dnsResolvedDidNotApply = "Адреса сайтов (DNS) определяются мимо VPN: systemd-resolved не применил настройки "
                                "туннеля. Переподключитесь; причина записана в журнале ядра.",
      .dnsResolvedRefused = "Адреса сайтов (DNS) определяются мимо VPN: systemd-resolved не принял настройки. "
                            "Переустановите пакет .deb или .rpm — он ставит нужное правило.",
      .recoveryUsedUp = "Автоматические попытки переподключения закончились — подключитесь вручную.",
      .switchedMiddle = " не отвечает — переключились на ",
      .switchBack = "Вернуть",
      .twoDead = "Две локации подряд не пропускают трафик — похоже, дело в сети, а не в локации. Автопереход "
                 "остановлен.",
      .onBackupMiddle = " не отвечает — трафик временно идёт через ",
      .onBackupSuffix = "",
      .mainBackSuffix = " снова работает — трафик вернулся",
      .bothDownPrefix = "",
      .bothDownMiddle = " и запасная ",
      .bothDownSuffix = " не пропускают трафик — похоже, дело в сети, а не в локации",
      .networkChangedPrefix = "Сеть сменилась — подключено через «",
      .networkChangedSuffix = "»",
      .forwardingOn = "На этом компьютере включена пересылка пакетов: VPN работает, но правила «напрямую» не "
                      "сработают.",
      .connectionCheck = "Проверка подключения",
  };
  return texts;
}

// Takes the language from the texts object the caller already has, so the banner wording follows
// the same choice.
const HomeBannerTexts& homeBannerTextsFor(const AppL& texts) {
  // Whatever is not Russian gets English. Both branches yield references, so the chosen table is
  // not copied.
  return texts.isRussian() ? homeBannerTextsRu() : homeBannerTextsEn();
}

}  // namespace qv
