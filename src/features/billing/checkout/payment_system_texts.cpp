/*
 * Holds the payment choice's words in English and Russian, cut into pieces that are joined around
 * formatted amounts, with the spaces inside the pieces.
 */
#include "features/billing/checkout/payment_system_texts.h"

namespace qv {

// A range of 100 to 1000 reads "Available " + 100 + "–" + 1 000 + " ₽". The header's extern
// declaration gives this const object external linkage.
const Bilingual<PaymentSystemTexts> paymentSystemTexts{
    .en = {.titleBefore = "Pay ",
           .rouble = " ₽",
           .noSystems = "No payment systems available",
           .belowMinimumBefore = "This is below the smallest payment we can take (",
           .belowMinimumAfter = " ₽). Top up with a larger amount — the remainder stays on your balance.",
           .availableBefore = "Available ",
           .availableMiddle = "–",
           .commission = "Commission ",
           .charged = "you'll be charged "},
    .ru = {.titleBefore = "Оплатить ",
           .rouble = " ₽",
           .noSystems = "Платёжные системы временно недоступны",
           .belowMinimumBefore = "Эта сумма меньше минимального платежа (",
           .belowMinimumAfter = " ₽). Пополните баланс на большую сумму — остаток сохранится на балансе.",
           .availableBefore = "Доступно от ",
           .availableMiddle = " до ",
           .commission = "Комиссия ",
           .charged = "спишется "},
};

}  // namespace qv
