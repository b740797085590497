#include "ui/home/quick/quick_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

const QuickTexts& quickTextsEn() {
  static const QuickTexts texts{
      .perSecondSuffix = "/s",
      .download = "Download",
      .upload = "Upload",
      .session = "Session",
      .readingsUnavailable = "Readings unavailable — traffic may still be flowing",
      .tun = "TUN",
      .systemProxy = "System proxy",
      .byRules = "By rules",
      .allViaVpn = "All via VPN",
      .routingRules = "Routing rules",
  };
  return texts;
}

const QuickTexts& quickTextsRu() {
  static const QuickTexts texts{
      .perSecondSuffix = "/с",
      .download = "Приём",
      .upload = "Отдача",
      .session = "За сессию",
      .readingsUnavailable = "Показания недоступны — трафик при этом может идти",
      .tun = "TUN",
      .systemProxy = "Системный прокси",
      .byRules = "По правилам",
      .allViaVpn = "Всё через VPN",
      .routingRules = "Правила маршрутизации",
  };
  return texts;
}

const QuickTexts& quickTextsFor(const AppL& texts) { return texts.isRussian() ? quickTextsRu() : quickTextsEn(); }

}  // namespace qv
