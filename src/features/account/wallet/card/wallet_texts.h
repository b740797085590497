#pragma once
// The balance card's and the account shortcuts' own texts.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct WalletTexts {
  std::string_view currentBalance, topUp, bonuses, bonusesSubtitle, promoCode, invite, gifts;
};
extern const Bilingual<WalletTexts> walletTexts;

}  // namespace qv
