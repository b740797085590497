/*
 * Keeps both languages side by side under the same field names. The initialisers must follow the
 * order in which the struct declares its fields, and the views point at literals, which live as
 * long as the program.
 */
#include "features/account/wallet/card/wallet_texts.h"

namespace qv {

const Bilingual<WalletTexts> walletTexts{
    .en = {.currentBalance = "Current balance",
           .topUp = "Top up",
           .bonuses = "Bonuses",
           .bonusesSubtitle = "Move to balance or withdraw",
           .promoCode = "Promo code",
           .invite = "Invite",
           .gifts = "Gifts"},
    .ru = {.currentBalance = "Текущий баланс",
           .topUp = "Пополнить",
           .bonuses = "Бонусы",
           .bonusesSubtitle = "Перевести на баланс или вывести",
           .promoCode = "Промокод",
           .invite = "Пригласить",
           .gifts = "Подарки"},
};

}  // namespace qv
