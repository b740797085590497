#pragma once
// What the return from a payment page tells, in the two interface languages.

#include <string_view>

namespace qv {

class AppL;

struct PaymentLinkTexts {
  std::string_view received;
  std::string_view pending;
  std::string_view notCompleted;
};

// Russian for the Russian table, English otherwise.
const PaymentLinkTexts& paymentLinkTextsFor(const AppL& texts);
const PaymentLinkTexts& paymentLinkTextsEn();
const PaymentLinkTexts& paymentLinkTextsRu();

}  // namespace qv
