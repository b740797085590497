/*
 * Holds the English and Russian wording for the outcomes of a purchase as one constant object,
 * which the header makes visible to other code.
 */
#include "features/billing/purchase/purchase_texts.h"

namespace qv {

// The views point at string literals, which live as long as the program. Initializers must follow
// the field order of PurchaseTexts, and a field left out in one language compiles to an empty
// text. Only purchaseNoAnswer warns that money may have moved, so it must not be swapped with
// paymentNoAnswer.
const Bilingual<PurchaseTexts> purchaseTexts{
    .en =
        {
            .paymentOpened = "Payment opened in browser. Return to the app once complete.",
            .purchaseNoAnswer = "No response — the purchase may have gone through. We refreshed your subscriptions: check them before paying again.",
            .paymentNoAnswer = "The payment link didn't arrive and nothing was charged. Please try again.",
            .lateSuccess = "The reply was late, but the purchase went through — the subscription is already in your list.",
            .missingPaymentLink = "The payment provider didn't return a payment link. Please try again.",
        },
    .ru =
        {
            .paymentOpened = "Оплата открыта в браузере. Вернитесь в приложение после завершения.",
            .purchaseNoAnswer = "Ответ не пришёл — покупка могла пройти. Мы обновили список подписок: проверьте его перед повторной оплатой.",
            .paymentNoAnswer = "Ссылка на оплату не пришла, деньги не списаны. Попробуйте ещё раз.",
            .lateSuccess = "Ответ задержался, но покупка прошла — подписка уже в списке.",
            .missingPaymentLink = "Платёжная система не вернула ссылку на оплату. Попробуйте ещё раз.",
        },
};

}  // namespace qv
