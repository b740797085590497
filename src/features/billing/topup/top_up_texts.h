#pragma once
// The balance top-up sheet's texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct TopUpTexts {
  std::string_view title, amountLabel;
  std::string_view afterTopUpBefore, rouble;  // "After top-up: " + amount + " ₽"
  std::string_view payBefore;                 // "Pay · " + amount + " ₽"
  std::string_view enterAmount;
  std::string_view paymentOpened, noPaymentLink;
};

extern const Bilingual<TopUpTexts> topUpTexts;

}  // namespace qv
