#pragma once
// What opening a payment page and the return from it tell, in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct PaymentLinkTexts {
  std::string_view received;
  std::string_view pending;
  std::string_view notCompleted;
  std::string_view linkRefused;  // the provider's link is not one the app opens
};

extern const Bilingual<PaymentLinkTexts> paymentLinkTexts;

}  // namespace qv
