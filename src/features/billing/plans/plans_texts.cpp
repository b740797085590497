/*
 * Holds the wording of the plan controls and the buy-a-plan screen as one constant with an English
 * and a Russian half. Both halves fill the same struct, so code picks a language once and then
 * reads the same fields. The fields are views of string literals, which live as long as the
 * program, so they can be passed on without copying.
 */
#include "features/billing/plans/plans_texts.h"

namespace qv {

// Designated initializers must follow the order in which PlansTexts declares its fields. A field
// left out still compiles and becomes an empty text, so a new one has to be added to both halves.
// Some texts carry their own space because they are joined to a figure: "50" and " GB" give "50
// GB", and "Discount " is ready for what follows it. Russian needs more forms of the device word
// than English: 1 устройство, 2 устройства, 5 устройств.
const Bilingual<PlansTexts> plansTexts{
    .en =
        {
            .trafficDescription =
                "Premium locations for mobile internet plus all regular locations. Pay only for traffic, no expiry.",
            .periodDescription = "Locations abroad with no speed or traffic limits.",
            .devices = "Devices",
            .devicesSubtitle = "How many devices can be connected at once",
            .fewerDevices = "Fewer devices",
            .moreDevices = "More devices",
            .deviceUnit = {.one = "device", .other = "devices"},
            .traffic = "Traffic",
            .trafficSubtitle = "Doesn't expire",
            .period = "Period",
            .periodSubtitle = "Longer period, better deal",
            .gigabytes = " GB",
            .days = " d",
            .title = "Buy a plan",
            .unavailable = "Plans are temporarily unavailable",
            .basePrice = "Base price",
            .deviceSurcharge = "Device surcharge",
            .discount = "Discount ",
            .total = "Total",
            .fromBonuses = "From bonuses",
            .paidFromBalance = "Paid from balance",
            .toPay = "To pay",
            .pay = "Pay",
            .quoteFailed = "Couldn't calculate the price. Tap to retry.",
            .created = "Subscription created successfully",
        },
    .ru =
        {
            .trafficDescription = "Премиум-локации для мобильного интернета и все обычные локации. Оплата только за "
                                  "трафик, без срока действия.",
            .periodDescription = "Зарубежные локации без ограничений по скорости и трафику.",
            .devices = "Устройства",
            .devicesSubtitle = "Сколько устройств подключится одновременно",
            .fewerDevices = "Меньше устройств",
            .moreDevices = "Больше устройств",
            .deviceUnit = {.one = "устройство", .few = "устройства", .many = "устройств", .other = "устройства"},
            .traffic = "Объём трафика",
            .trafficSubtitle = "Не сгорает со временем",
            .period = "Период",
            .periodSubtitle = "Больше период — выгоднее",
            .gigabytes = " ГБ",
            .days = " дн",
            .title = "Купить подписку",
            .unavailable = "Тарифы временно недоступны",
            .basePrice = "Базовая цена",
            .deviceSurcharge = "Доплата за устройства",
            .discount = "Скидка ",
            .total = "Итого",
            .fromBonuses = "Бонусами",
            .paidFromBalance = "Спишется с баланса",
            .toPay = "К оплате",
            .pay = "Оплатить",
            .quoteFailed = "Не удалось рассчитать цену. Нажмите, чтобы повторить.",
            .created = "Подписка успешно создана",
        },
};

}  // namespace qv
