/*
 * Holds the wording of the bonus transfer sheet in English and Russian as constant data, from
 * which the sheet picks one language.
 */
#include "features/account/bonuses/bonus_texts.h"

namespace qv {

// Designated initialisers must follow the order of the struct's fields, and a field left out would
// be an empty text. Texts ending in "Before" keep their last space because a figure is joined
// straight on; `rouble` brings its own leading space, while `suffix` stands alone beside the
// field.
const Bilingual<BonusTransferTexts> bonusTransferTexts{
    .en = {.title = "Move to balance",
           .intro = "Bonuses become balance funds you can spend on subscriptions, traffic or gifts.",
           .amount = "Amount",
           .availableBefore = "Available: ",
           .rouble = " ₽",
           .suffix = "₽",
           .all = "All",
           .insufficient = "Insufficient bonus balance",
           .minimum = "Minimum amount: 1 ₽",
           .available = "Available",
           .balanceWillBeBefore = "Balance will be ",
           .submit = "Move to balance"},
    .ru = {.title = "Перевод на баланс",
           .intro = "Бонусы станут деньгами на балансе — ими можно оплатить подписку, трафик или подарок.",
           .amount = "Сумма",
           .availableBefore = "Доступно: ",
           .rouble = " ₽",
           .suffix = "₽",
           .all = "Всё",
           .insufficient = "Недостаточно бонусов",
           .minimum = "Минимальная сумма: 1 ₽",
           .available = "Доступно",
           .balanceWillBeBefore = "Баланс станет ",
           .submit = "Перевести на баланс"},
};

}  // namespace qv
