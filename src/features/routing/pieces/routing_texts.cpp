/*
 * Defines the one table of routing texts, with an English and a Russian entry of the same fields,
 * from which callers pick by the language in use.
 */
#include "features/routing/pieces/routing_texts.h"

namespace qv {

// Designated initialisers must follow the order in which the fields are declared. A field left out
// would compile and show as an empty text, so a new one needs a value in both languages. The
// fields are views of string literals, which live as long as the program.
const Bilingual<RoutingTexts> routingTexts{
    .en = {
        .actionVpn = "Through VPN",
        .actionVpnDescription = "Traffic goes through the encrypted tunnel.",
        .actionDirect = "Direct",
        .actionDirectDescription = "Around the VPN, over your regular connection. Good for banks, government services and local sites.",
        .actionBlock = "Block",
        .actionBlockDescription = "Connections are dropped entirely. Good for ads and trackers.",
        .globalModeBanner = "“Global” mode is on — all traffic goes through the VPN and category rules don't apply. They're saved and will take effect when you switch back to “By rules”.",
        .emptyCategory = "Empty",
    },
    .ru = {
        .actionVpn = "Через VPN",
        .actionVpnDescription = "Трафик идёт через защищённый туннель.",
        .actionDirect = "Напрямую",
        .actionDirectDescription = "Мимо VPN, через обычное подключение. Подходит для банков, госуслуг и локальных сервисов.",
        .actionBlock = "Блокировать",
        .actionBlockDescription = "Соединения не пропускаются вовсе. Подходит для рекламы и трекеров.",
        .globalModeBanner = "Включён режим «Глобально» — весь трафик идёт через VPN, и правила категорий не действуют. Они сохранены и заработают, когда вернёте режим «По правилам».",
        .emptyCategory = "Пусто",
    },
};

}  // namespace qv
