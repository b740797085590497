#pragma once
// The payment-system choice's texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct PaymentSystemTexts {
  std::string_view titleBefore, rouble;       // "Pay " + amount + " ₽"
  std::string_view noSystems;
  std::string_view belowMinimumBefore, belowMinimumAfter;  // around the smallest minimum
  std::string_view availableBefore, availableMiddle;      // around the minimum, then the maximum
  std::string_view commission;                // + the percentage + "%"
  std::string_view charged;                   // + the rounded-up charge + " ₽"
};

extern const Bilingual<PaymentSystemTexts> paymentSystemTexts;

}  // namespace qv
