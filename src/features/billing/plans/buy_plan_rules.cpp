/*
 * Turns a price quote, a wallet balance and a bonus split into the rows of the price card and the
 * caption and amount of the pay bar. The functions keep no state of their own; captions come from
 * the texts passed in, and rounding of what is still owed is left to the tariff rules.
 */
#include "features/billing/plans/buy_plan_rules.h"

#include <fmt/format.h>

#include "features/billing/plans/tariff_rules.h"
#include "shell/l10n/formatters.h"

namespace qv {

namespace {

std::string rubles(double amount) { return formatMoneyShort(amount) + " ₽"; }

}  // namespace

std::string QuoteLine::toString() const {
  return fmt::format("QuoteLine(label: {}, value: {}, discount: {}, emphasised: {})", label, value, discount, emphasised);
}

std::string CheckoutAmount::toString() const { return fmt::format("CheckoutAmount(label: {}, amount: {})", label, amount); }

std::vector<QuoteLine> quotePriceLines(const PlansTexts& texts, const CalculatePriceResponse& quote, double balance,
                                       const BonusSplit& split) {
  std::vector<QuoteLine> lines;
  lines.push_back({std::string(texts.basePrice), rubles(quote.basePrice)});
  if (quote.deviceSurcharge > 0) lines.push_back({std::string(texts.deviceSurcharge), "+" + rubles(quote.deviceSurcharge)});
  // A missing amount and an amount of 0 both give no row, whereas a missing percent still gives
  // one, reading 0%.
  if (quote.discountAmount && *quote.discountAmount > 0) {
    lines.push_back({std::string(texts.discount) + std::to_string(quote.discountPercent.value_or(0)) + "%",
                     "\u2212" + rubles(*quote.discountAmount), true});
  }
  // With payFromBalance at 224.1, a balance of 100 leaves the total plain, while 0 or 300
  // emphasises it.
  const bool emphasised = balance >= split.payFromBalance || !(balance > 0);
  lines.push_back({std::string(texts.total), rubles(quotedTotal(quote)), false, emphasised});
  return lines;
}

CheckoutAmount checkoutBarAmount(const PlansTexts& texts, double price, double bonusPart, double balance) {
  const double rest = price - bonusPart;
  if (price > 0 && balance >= rest) {
    // A price of 300 with 300 in bonuses leaves a rest of 0, so the bar names the full 300 instead
    // of an empty amount.
    if (rest <= 0) return {std::string(texts.fromBonuses), price};
    if (bonusPart > 0) return {std::string(texts.paidFromBalance), rest};
    return {std::string(texts.paidFromBalance), price};
  }
  const double shortfall = shortfallAmount(rest, balance);
  if (price > 0 && (balance > 0 || bonusPart > 0)) return {std::string(texts.toPay), shortfall};
  return {std::string(texts.total), shortfall};
}

}  // namespace qv
