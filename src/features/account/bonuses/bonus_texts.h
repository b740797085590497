#pragma once
// The bonus transfer sheet's own texts.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct BonusTransferTexts {
  std::string_view title, intro, amount, availableBefore, rouble, suffix, all, insufficient, minimum, available,
      balanceWillBeBefore, submit;
};
extern const Bilingual<BonusTransferTexts> bonusTransferTexts;

}  // namespace qv
