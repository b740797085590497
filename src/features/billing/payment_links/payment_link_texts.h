#pragma once
// What the return from a payment page tells, in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct PaymentLinkTexts {
  std::string_view received;
  std::string_view pending;
  std::string_view notCompleted;
};

extern const Bilingual<PaymentLinkTexts> paymentLinkTexts;

}  // namespace qv
