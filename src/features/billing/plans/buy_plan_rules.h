#pragma once
// What the buy-a-plan screen's price card and pay bar say, worked out without a display: the
// widgets draw exactly these lines and this amount.
//
//   for (const QuoteLine& line : quotePriceLines(texts, quote, wallet.balance, split)) ...
//   std::optional<CheckoutAmount> amount = checkoutBarAmount(texts, quotedTotal(quote), split.bonusPart, balance);

#include <optional>
#include <string>
#include <vector>

#include "features/billing/plans/plans_texts.h"
#include "features/billing/purchase/purchase_money.h"
#include "service/models/subscriptions/subscription_answers.h"

namespace qv {

struct QuoteLine {
  std::string label;
  std::string value;
  bool discount = false;  // drawn in the inverse fill colour
  bool emphasised = false;
  bool operator==(const QuoteLine&) const = default;
  std::string toString() const;
};

// Base price; the device surcharge when above 0; the discount when its amount is above 0; then
// (after the divider the card draws) the total, emphasised when the balance covers what the
// wallet pays or there is no balance at all.
std::vector<QuoteLine> quotePriceLines(const PlansTexts& texts, const CalculatePriceResponse& quote, double balance,
                                       const BonusSplit& split);

struct CheckoutAmount {
  std::string label;
  double amount = 0;
  bool operator==(const CheckoutAmount&) const = default;
  std::string toString() const;
};

// The pay bar's caption and amount for the quoted price P, the bonus part B of the split and
// the balance L: what bonuses or the balance pay when the balance covers P − B, else what a
// payment must still bring in.
CheckoutAmount checkoutBarAmount(const PlansTexts& texts, double price, double bonusPart, double balance);

}  // namespace qv
