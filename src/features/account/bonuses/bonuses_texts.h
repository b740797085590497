/*
 * Groups the strings of one screen as non-owning views in a single struct wrapped by Bilingual, so
 * the characters behind them must outlive bonusesTexts.
 */
#pragma once
// The bonuses screen's own texts.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct BonusesTexts {
  std::string_view title, available, totalWithdrawnBefore, rouble, requestInProgress, toBalance, toBalanceSubtitle, withdraw,
      withdrawDisabled, withdrawWait, shortfallBefore, shortfallAfter, withdrawFromBefore, invite, inviteText, history,
      noRequests, movedAfter, requestCreated, pending, processing, completed, rejected, cancelled;
};
extern const Bilingual<BonusesTexts> bonusesTexts;

}  // namespace qv
