/*
 * Holds the connect card's wording as one English and one Russian set. The views point at string
 * literals, so they stay valid for the whole run, and initialisers must keep the struct's field
 * order to compile.
 */
#include "ui/home/card/connect_card_texts.h"

namespace qv {

const Bilingual<ConnectCardTexts> connectCardTexts{
    .en = {
        .connect = "Connect",
        .disconnect = "Disconnect",
        .notConnected = "Not connected",
        .preparing = "Preparing…",
        .connecting = "Connecting…",
        .connected = "Connected",
        .reconnecting = "Reconnecting…",
        .stopping = "Stopping…",
    },
    .ru = {
        .connect = "Подключиться",
        .disconnect = "Отключиться",
        .notConnected = "Не подключено",
        .preparing = "Подготовка…",
        .connecting = "Подключение…",
        .connected = "Подключено",
        .reconnecting = "Переподключение…",
        .stopping = "Отключение…",
    },
};

}  // namespace qv
