/*
 * Holds the balance screen's and payment history's words as one constant pair of tables, from
 * which callers take a language with pick(). The fields are views of string literals, which last
 * as long as the program, so a view may be kept or copied freely.
 */
#include "features/billing/balance/balance_texts.h"

namespace qv {

// Designated initialisers must follow the order of the fields in BalanceTexts. A field left out
// would silently become an empty text, so a new one goes into both halves.
const Bilingual<BalanceTexts> balanceTexts{
    .en = {.title = "Balance",
           .recentActivity = "Recent activity",
           .historyFailed = "Couldn't load the transaction history",
           .retry = "Retry",
           .noActivity = "No activity yet",
           .showMore = "Show more",
           .subscription = "Subscription purchase",
           .renewal = "Renewal",
           .deviceUpgrade = "Increase devices",
           .addTraffic = "Buy traffic",
           .gift = "Gift",
           .adminBalance = "Balance adjustment",
           .topUp = "Top-up",
           .yookassa = "YooKassa",
           .cards = "Card",
           .sbp = "SBP",
           .crypto = "Crypto",
           .balance = "Balance"},
    .ru = {.title = "Баланс",
           .recentActivity = "Последняя активность",
           .historyFailed = "Не удалось загрузить историю операций",
           .retry = "Повторить",
           .noActivity = "Операций пока нет",
           .showMore = "Показать ещё",
           .subscription = "Покупка подписки",
           .renewal = "Продление",
           .deviceUpgrade = "Увеличение устройств",
           .addTraffic = "Покупка трафика",
           .gift = "Подарок",
           .adminBalance = "Корректировка баланса",
           .topUp = "Пополнение",
           .yookassa = "ЮKassa",
           .cards = "Карта",
           .sbp = "СБП",
           .crypto = "Крипто",
           .balance = "Баланс"},
};

}  // namespace qv
