#pragma once
// The checkout summary's texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct CheckoutTexts {
  std::string_view fromBonuses, yourBalance, toPay, paidFromBalance;
  std::string_view applyBonuses;
  // The bonus card's subtitle is built from these pieces around the amounts.
  std::string_view offBefore, offMiddle, offAfter;      // switched off: balance, then the part used
  std::string_view coveredBefore, coveredAfter;         // on, bonuses pay it all
  std::string_view splitBefore, splitMiddle, splitAfter;  // on, the rest from balance
  std::string_view havePromoCode;
};

extern const Bilingual<CheckoutTexts> checkoutTexts;

}  // namespace qv
