/*
 * Holds the English and Russian wordings of the home's traffic card and quick settings, one table
 * per language, from which callers pick by locale.
 */
#include "ui/home/quick/quick_texts.h"

namespace qv {

// Entries follow the field order of QuickTexts, as designated initializers require. The rate
// suffix is appended straight to a formatted byte size.
const Bilingual<QuickTexts> quickTexts{
    .en = {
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
    },
    .ru = {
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
    },
};

}  // namespace qv
