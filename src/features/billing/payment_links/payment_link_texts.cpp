#include "features/billing/payment_links/payment_link_texts.h"

namespace qv {

const Bilingual<PaymentLinkTexts> paymentLinkTexts{
    .en = {
        .received = "Payment received",
        .pending = "Payment processing",
        .notCompleted = "Payment not completed",
    },
    .ru = {
        .received = "Платёж получен",
        .pending = "Платёж в обработке",
        .notCompleted = "Платёж не завершён",
    },
};

}  // namespace qv
