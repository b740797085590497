/*
 * Gives the withdrawal sheet its wording for one language as non-owning string views, with both
 * languages' sets held in one shared constant that callers pick from.
 */
#pragma once
// The withdrawal request sheet's own texts.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct WithdrawalTexts {
  std::string_view title, availableBefore, rouble, chooseMethod, noMethods, writeToSupport, sendTo, phoneHint, walletHint,
      amount, suffix, all, amountRow, commissionRow, receiveRow, submit, activeRequestExists, recipientBank, selectBank,
      otherBank, bankName, bankNameError, bankNote, from, fee, noFee;
};
extern const Bilingual<WithdrawalTexts> withdrawalTexts;

}  // namespace qv
