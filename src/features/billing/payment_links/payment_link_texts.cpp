#include "features/billing/payment_links/payment_link_texts.h"

namespace qv {

const Bilingual<PaymentLinkTexts> paymentLinkTexts{
    .en = {
        .received = "Payment received",
        .pending = "Payment processing",
        .notCompleted = "Payment not completed",
        .linkRefused = "The payment provider returned a link the app won't open. Choose another payment method or contact support.",
    },
    .ru = {
        .received = "Платёж получен",
        .pending = "Платёж в обработке",
        .notCompleted = "Платёж не завершён",
        .linkRefused = "Платёжная система вернула ссылку, которую приложение не откроет. Выберите другой способ оплаты или напишите в поддержку.",
    },
};

}  // namespace qv
