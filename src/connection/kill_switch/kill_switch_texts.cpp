#include "connection/kill_switch/kill_switch_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

const KillSwitchTexts& killSwitchTextsEn() {
  static const KillSwitchTexts texts{
      "Not available on Linux yet: blocking the network needs root and nftables rules. If the VPN drops, traffic goes "
      "to the open network.",
      "Kill switch",
      "On Android the kill switch is enforced by the system. Open VPN settings and turn on “Always-on VPN” and “Block "
      "connections without VPN” for Quorvane.",
      "Open VPN settings",
  };
  return texts;
}

const KillSwitchTexts& killSwitchTextsRu() {
  static const KillSwitchTexts texts{
      "На Linux пока недоступна: для блокировки сети нужны права root и правила nftables. Если VPN оборвётся, трафик "
      "пойдёт в обычную сеть.",
      "Аварийная блокировка сети",
      "На Android блокировку обеспечивает система. Откройте настройки VPN и включите «Постоянный VPN» и «Блокировать "
      "соединения без VPN» для Quorvane.",
      "Открыть настройки VPN",
  };
  return texts;
}

const KillSwitchTexts& killSwitchTextsFor(const AppL& texts) {
  return texts.isRussian() ? killSwitchTextsRu() : killSwitchTextsEn();
}

}  // namespace qv
