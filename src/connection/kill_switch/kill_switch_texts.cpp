/*
 * Defines one constant with the kill switch texts in English and Russian. Both languages fill the
 * same four string views, which point at literals and so stay valid for the whole program.
 */
#include "connection/kill_switch/kill_switch_texts.h"

namespace qv {

// A field left out of one language would still compile as an empty view, so add a new text to both
// blocks.
const Bilingual<KillSwitchTexts> killSwitchTexts{
    .en = {
        .unavailableNote = "Not available on Linux yet: blocking the network needs root and nftables rules. If the VPN drops, traffic goes to the open network.",
        .confirmTitle = "Kill switch",
        .confirmMessage = "On Android the kill switch is enforced by the system. Open VPN settings and turn on “Always-on VPN” and “Block connections without VPN” for Quorvane.",
        .confirmOpen = "Open VPN settings",
    },
    .ru = {
        .unavailableNote = "На Linux пока недоступна: для блокировки сети нужны права root и правила nftables. Если VPN оборвётся, трафик пойдёт в обычную сеть.",
        .confirmTitle = "Аварийная блокировка сети",
        .confirmMessage = "На Android блокировку обеспечивает система. Откройте настройки VPN и включите «Постоянный VPN» и «Блокировать соединения без VPN» для Quorvane.",
        .confirmOpen = "Открыть настройки VPN",
    },
};

}  // namespace qv
