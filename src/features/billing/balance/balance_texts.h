#pragma once
// The balance screen's and payment history's texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct BalanceTexts {
  std::string_view title, recentActivity;
  std::string_view historyFailed, retry, noActivity, showMore;
  // What a payment was for.
  std::string_view subscription, renewal, deviceUpgrade, addTraffic, gift, adminBalance, topUp;
  // What it was paid with.
  std::string_view yookassa, cards, sbp, crypto, balance;
};

extern const Bilingual<BalanceTexts> balanceTexts;

}  // namespace qv
