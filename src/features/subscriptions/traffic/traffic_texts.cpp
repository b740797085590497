/*
 * Keeps the wording of the add-traffic sheet in one constant table, English beside Russian, and
 * gives a widget the set picked by what findAppLOf finds for it.
 */
#include "features/subscriptions/traffic/traffic_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// Prefixes and suffixes carry their own spaces because the number goes straight between them: "New
// limit: " + "50" + " GB" reads "New limit: 50 GB". The initialisers must keep the order in which
// TrafficTexts declares its fields. A field left out still compiles and is an empty text, so a new
// one needs its line in both languages.
const Bilingual<TrafficTexts> trafficTexts{
    .en =
        {
            .title = "Add traffic",
            .noPacks = "This plan has no traffic packs",
            .choosePlan = "Choose a plan",
            .gigabytes = " GB",
            .perGigabyte = " ₽/GB",
            .newLimitPrefix = "New limit: ",
            .newLimitSuffix = " GB",
            .addedPrefix = "Traffic added. New limit: ",
            .addedSuffix = " GB",
            .added = "Traffic added",
            .buyWithBonuses = "Buy with bonuses",
            .addFor = "Add for ",
            .topUp = "Top up ",
            .basePrice = "Base price",
            .discount = "Discount ",
            .total = "Total",
        },
    .ru =
        {
            .title = "Докупить трафик",
            .noPacks = "Для этого тарифа нет пакетов трафика",
            .choosePlan = "Выберите тариф",
            .gigabytes = " ГБ",
            .perGigabyte = " ₽/ГБ",
            .newLimitPrefix = "Лимит станет ",
            .newLimitSuffix = " ГБ",
            .addedPrefix = "Трафик добавлен. Новый лимит — ",
            .addedSuffix = " ГБ",
            .added = "Трафик добавлен",
            .buyWithBonuses = "Докупить бонусами",
            .addFor = "Докупить за ",
            .topUp = "Пополнить на ",
            .basePrice = "Базовая цена",
            .discount = "Скидка ",
            .total = "Итого",
        },
};

const TrafficTexts& trafficTextsOf(const Gtk::Widget& widget) { return trafficTexts.pick(findAppLOf(widget)); }

}  // namespace qv
