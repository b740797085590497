/*
 * Keeps the wording of renewing and auto-renewal in one constant table and answers two kinds of
 * lookup over it. Code that holds a widget gets the whole set of texts for that widget's language
 * and reads the fields it needs. Code that holds an AppL gets a device count already put into
 * words. Both lookups go through renewTexts.pick, so the choice between English and Russian is
 * made in one place, and nothing here changes after start-up.
 */
#include "features/billing/renewal/renewal_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// The initialisers must follow the order in which RenewTexts declares its fields. A field left out
// still compiles and reads as an empty text, so a new one needs a line in both languages. The
// views point at string literals, which live as long as the program. Blanks at the ends count: "
// GB" and "Renew for " bring their own, "days" has none. Russian fills four plural forms where
// English needs two: 1 takes one, 3 takes few, 5 takes many, and other serves fractions.
const Bilingual<RenewTexts> renewTexts{
    .en =
        {
            .devicesCount = {.one = "{n} device", .other = "{n} devices"},
            .title = "Renew",
            .plansUnavailable = "Plans are temporarily unavailable",
            .cannotRenew = "This plan can't be renewed",
            .lowersLimitPrefix = "This renewal lowers the limit to ",
            .lowersLimitSuffix = ": the price is calculated for it, and devices above it are disconnected.",
            .trialNote = "The trial plan can't be renewed. Pick a plan to switch to — your devices and term will start "
                         "fresh.",
            .choosePlan = "Choose a plan",
            .chooseTrafficPack = "Choose a traffic pack",
            .choosePeriod = "Choose a period",
            .gigabytes = " GB",
            .days = "days",
            .perMonth = " ₽/mo",
            .activeUntil = "Stays active until ",
            .renewed = "Subscription renewed",
            .renewWithBonuses = "Renew with bonuses",
            .renewFor = "Renew for ",
            .topUp = "Top up ",
            .basePrice = "Base price",
            .devicesOnPlan = "Devices on the plan",
            .deviceSurcharge = "Device surcharge",
            .discount = "Discount ",
            .total = "Total",
            .fullPriceNotice = "Couldn't get your discounted price — showing the full one.",
            .refresh = "Refresh",
            .autoRenewal = "Auto-renewal",
            .autoRenewalInfoTitle = "What is auto-renewal?",
            .autoRenewalInfoBody =
                "Auto-renewal is paid only from your account balance — we never store or charge your cards. Your "
                "subscription renews for the same term you chose last time. If your balance doesn't cover it, we pick "
                "a shorter term you can afford so your access isn't interrupted.",
            .toggleAutoRenewal = "Toggle auto-renewal",
            .autoRenewalEnabled = "Auto-renewal enabled",
            .autoRenewalDisabled = "Auto-renewal disabled",
            .somethingWentWrong = "Something went wrong. Please try again.",
        },
    .ru =
        {
            .devicesCount = {.one = "{n} устройство",
                             .few = "{n} устройства",
                             .many = "{n} устройств",
                             .other = "{n} устройства"},
            .title = "Продлить",
            .plansUnavailable = "Тарифы временно недоступны",
            .cannotRenew = "Этот тариф нельзя продлить",
            .lowersLimitPrefix = "Это продление уменьшит лимит до ",
            .lowersLimitSuffix = ": цена рассчитана по нему, а устройства сверх него отключатся.",
            .trialNote = "Пробный тариф нельзя продлить. Выберите тариф для перехода — устройства и срок начнутся "
                         "заново.",
            .choosePlan = "Выберите тариф",
            .chooseTrafficPack = "Выберите пакет трафика",
            .choosePeriod = "Выберите срок",
            .gigabytes = " ГБ",
            .days = "дн.",
            .perMonth = " ₽/мес",
            .activeUntil = "Подписка будет активна до ",
            .renewed = "Подписка продлена",
            .renewWithBonuses = "Продлить бонусами",
            .renewFor = "Продлить за ",
            .topUp = "Пополнить на ",
            .basePrice = "Базовая цена",
            .devicesOnPlan = "Устройства в подписке",
            .deviceSurcharge = "Доплата за устройства",
            .discount = "Скидка ",
            .total = "Итого",
            .fullPriceNotice = "Не удалось получить цену с вашей скидкой — показана полная.",
            .refresh = "Обновить",
            .autoRenewal = "Автопродление",
            .autoRenewalInfoTitle = "Что такое автопродление?",
            .autoRenewalInfoBody =
                "Деньги за автопродление списываются только с баланса личного кабинета — данные ваших карт мы не "
                "храним и не используем. Подписка продлевается на тот же срок, который вы выбрали в прошлый раз. Если "
                "баланса на него не хватит, система подберёт более короткий срок, который можно оплатить, — чтобы "
                "доступ не прервался.",
            .toggleAutoRenewal = "Переключить автопродление",
            .autoRenewalEnabled = "Автопродление включено",
            .autoRenewalDisabled = "Автопродление выключено",
            .somethingWentWrong = "Что-то пошло не так. Попробуйте ещё раз.",
        },
};

// The reference is into the constant table, not into the widget, so it stays valid after the
// widget is gone. It does not follow a later change of language: call again for that.
const RenewTexts& renewTextsOf(const Gtk::Widget& widget) { return renewTexts.pick(findAppLOf(widget)); }

// The locale name and the plural forms come from the same AppL, so the counting rule and the words
// cannot be of different languages. With Russian texts, 5 picks the many form and gives "5
// устройств".
std::string devicesCountText(const AppL& texts, std::int64_t n) {
  return pluralText(texts.localeName(), n, renewTexts.pick(texts).devicesCount);
}

}  // namespace qv
