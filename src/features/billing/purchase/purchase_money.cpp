#include "features/billing/purchase/purchase_money.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace qv {

namespace {
// A negative figure counts as none (NaN is already 0 once rounded).
double nonNegative(double x) { return x < 0 ? 0.0 : x; }
}  // namespace

std::string PriceSplit::toString() const {
  return fmt::format("PriceSplit(coveredByBonuses: {}, fromBalance: {}, remaining: {}, bonusPart: {})", coveredByBonuses,
                     fromBalance, remaining, bonusPart);
}

std::string BonusSplit::toString() const {
  return fmt::format("BonusSplit(bonusPart: {}, payFromBalance: {}, bonusUsed: {})", bonusPart, payFromBalance, bonusUsed);
}

double roundToCents(double x) {
  if (!std::isfinite(x)) return 0.0;
  // std::round takes halves away from zero.
  return std::round(x * 100.0) / 100.0;
}

PriceSplit splitPrice(double balance, double bonusBalance, double price) {
  const double p = nonNegative(roundToCents(price));
  const double b = nonNegative(roundToCents(balance));
  const double bo = nonNegative(roundToCents(bonusBalance));
  const double shortfall = nonNegative(roundToCents(p - b));
  const double bonusPart = std::min(bo, shortfall);
  const double rest = roundToCents(p - bonusPart);
  const double fromBalance = std::min(b, rest);
  PriceSplit split;
  split.bonusPart = bonusPart;
  split.fromBalance = fromBalance;
  split.remaining = roundToCents(rest - fromBalance);
  split.coveredByBonuses = bonusPart >= p && p > 0;
  return split;
}

bool canUseBonuses(double balance, double bonusBalance, double price) {
  if (!(price > 0)) return false;
  if (roundToCents(bonusBalance) < 1) return false;
  const PriceSplit split = splitPrice(balance, bonusBalance, price);
  return split.bonusPart > 0 && split.remaining <= 0;
}

BonusSplit splitPriceWithBonuses(bool useBonus, double balance, double bonusBalance, double price) {
  if (useBonus && canUseBonuses(balance, bonusBalance, price)) {
    const double bonusPart = splitPrice(balance, bonusBalance, price).bonusPart;
    return BonusSplit{bonusPart, roundToCents(price - bonusPart), true};
  }
  return BonusSplit{0.0, price, false};
}

double shortfallAmount(double price, double balance) {
  // The 0.000001 keeps a difference of whole kopecks from being rounded up by the noise of
  // floating point; any real excess still goes up to the next kopeck.
  const double amount = std::ceil((price - balance) * 100.0 - 0.000001) / 100.0;
  return amount > 0 ? amount : 0.0;
}

}  // namespace qv
