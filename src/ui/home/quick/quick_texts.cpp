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
      .proxyConfirmTitle = "Switch to Proxy?",
      .proxyConfirmMessage =
          "In Proxy mode the VPN doesn't intercept all system traffic — point your browser or app at the proxy "
          "127.0.0.1:10808 (SOCKS5 or HTTP) yourself.\n\nThe proxy has no password — any program on this computer "
          "can use it.",
      .proxyConfirmAction = "Enable",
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
      .proxyConfirmTitle = "Переключиться на Proxy?",
      .proxyConfirmMessage =
          "В режиме Proxy VPN не перехватывает весь трафик системы — браузер или программу нужно вручную направить "
          "на прокси 127.0.0.1:10808 (SOCKS5 или HTTP).\n\nПрокси работает без пароля — им сможет воспользоваться "
          "любая программа на этом компьютере.",
      .proxyConfirmAction = "Включить",
  };
  return texts;
}

const QuickTexts& quickTextsFor(const AppL& texts) { return texts.isRussian() ? quickTextsRu() : quickTextsEn(); }

}  // namespace qv
