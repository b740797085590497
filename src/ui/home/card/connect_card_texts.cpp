#include "ui/home/card/connect_card_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

const ConnectCardTexts& connectCardTextsEn() {
  static const ConnectCardTexts texts{
      .connect = "Connect",
      .disconnect = "Disconnect",
      .notConnected = "Not connected",
      .preparing = "Preparing…",
      .connecting = "Connecting…",
      .connected = "Connected",
      .reconnecting = "Reconnecting…",
      .stopping = "Stopping…",
  };
  return texts;
}

const ConnectCardTexts& connectCardTextsRu() {
  static const ConnectCardTexts texts{
      .connect = "Подключиться",
      .disconnect = "Отключиться",
      .notConnected = "Не подключено",
      .preparing = "Подготовка…",
      .connecting = "Подключение…",
      .connected = "Подключено",
      .reconnecting = "Переподключение…",
      .stopping = "Отключение…",
  };
  return texts;
}

const ConnectCardTexts& connectCardTextsFor(const AppL& texts) {
  return texts.isRussian() ? connectCardTextsRu() : connectCardTextsEn();
}

}  // namespace qv
