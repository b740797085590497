/*
 * Holds the sheet's wording in English and Russian as views onto literals, which live as long as
 * the program. Texts before an amount end in a space, as they are joined straight to the figure. A
 * field left out of one language still compiles and shows as empty text.
 */
#include "features/billing/topup/top_up_texts.h"

namespace qv {

const Bilingual<TopUpTexts> topUpTexts{
    .en = {.title = "Top up",
           .amountLabel = "Top-up amount",
           .afterTopUpBefore = "After top-up: ",
           .rouble = " ₽",
           .payBefore = "Pay · ",
           .enterAmount = "Enter an amount",
           .paymentOpened = "Payment opened in browser. Return to the app once complete.",
           .noPaymentLink = "The payment provider didn't return a payment link. Please try again."},
    .ru = {.title = "Пополнить",
           .amountLabel = "Сумма пополнения",
           .afterTopUpBefore = "После пополнения: ",
           .rouble = " ₽",
           .payBefore = "К оплате · ",
           .enterAmount = "Введите сумму",
           .paymentOpened = "Оплата открыта в браузере. Вернитесь в приложение после завершения.",
           .noPaymentLink = "Платёжная система не вернула ссылку на оплату. Попробуйте ещё раз."},
};

}  // namespace qv
