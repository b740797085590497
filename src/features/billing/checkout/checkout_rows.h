#pragma once
// What the checkout summary and the bonus card say, worked out from the money rules without
// a display: the widgets draw exactly these rows and this subtitle.
//
//   for (const SummaryLine& line : paymentSummaryLines(texts, price, wallet.balance, split)) ...
//   std::optional<std::string> subtitle = applyBonusesSubtitle(texts, price, balance, bonus, on);

#include <optional>
#include <string>
#include <vector>

#include "features/billing/checkout/checkout_texts.h"
#include "features/billing/purchase/purchase_money.h"

namespace qv {

enum class SummaryTone { normal, bonus, warning };
std::string_view toString(SummaryTone tone);

struct SummaryLine {
  std::string label;
  std::string value;
  SummaryTone tone = SummaryTone::normal;
  bool emphasised = false;
  bool operator==(const SummaryLine&) const = default;
  std::string toString() const;
};

// The wallet's rows for a price; none for a price of 0 or less, and none with an empty wallet
// and no bonuses (the pay button then carries the price).
std::vector<SummaryLine> paymentSummaryLines(const CheckoutTexts& texts, double price, double balance,
                                             const BonusSplit& split);

// The bonus card's subtitle; none when the card is not shown (bonuses cannot complete the
// price, or the balance alone pays it).
std::optional<std::string> applyBonusesSubtitle(const CheckoutTexts& texts, double price, double balance,
                                                double bonusBalance, bool useBonus);

}  // namespace qv
