#include "features/billing/payment_links/payment_link_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

const PaymentLinkTexts& paymentLinkTextsEn() {
  static const PaymentLinkTexts texts{
      .received = "Payment received",
      .pending = "Payment processing",
      .notCompleted = "Payment not completed",
  };
  return texts;
}

const PaymentLinkTexts& paymentLinkTextsRu() {
  static const PaymentLinkTexts texts{
      .received = "Платёж получен",
      .pending = "Платёж в обработке",
      .notCompleted = "Платёж не завершён",
  };
  return texts;
}

const PaymentLinkTexts& paymentLinkTextsFor(const AppL& texts) {
  return texts.isRussian() ? paymentLinkTextsRu() : paymentLinkTextsEn();
}

}  // namespace qv
