#pragma once
// The purchase routine's own texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct PurchaseTexts {
  std::string_view paymentOpened;       // a payment page went to the browser
  std::string_view purchaseNoAnswer;    // a wallet purchase got no answer
  std::string_view paymentNoAnswer;     // a payment request got no answer
  std::string_view lateSuccess;         // a late check found the bought subscription
  std::string_view missingPaymentLink;  // the provider gave no link and no message
};

extern const Bilingual<PurchaseTexts> purchaseTexts;

}  // namespace qv
