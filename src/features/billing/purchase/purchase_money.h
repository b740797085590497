#pragma once
// The money rules every purchase sheet and the checkout summary share, so that what a sheet
// shows is exactly what the purchase does. Amounts are roubles held as doubles; every
// comparison treats NaN as neither greater nor smaller, as IEEE comparisons do.
//
//   const BonusSplit split = splitPriceWithBonuses(useBonus, wallet.balance, wallet.bonus, price);
//   const bool fromWallet = wallet.balance >= split.payFromBalance;
//   const double toPay = shortfallAmount(price, wallet.balance);   // what a payment link covers

#include <string>

namespace qv {

struct PriceSplit {
  bool coveredByBonuses = false;
  double fromBalance = 0;
  double remaining = 0;
  double bonusPart = 0;
  bool operator==(const PriceSplit&) const = default;
  std::string toString() const;
};

struct BonusSplit {
  double bonusPart = 0;
  double payFromBalance = 0;
  bool bonusUsed = false;
  bool operator==(const BonusSplit&) const = default;
  std::string toString() const;
};

// x to the nearest kopeck, halves away from zero; 0 for NaN and the infinities.
double roundToCents(double x);
// Bonuses only ever cover the part of the price that the balance cannot.
PriceSplit splitPrice(double balance, double bonusBalance, double price);
// Whether bonuses and balance together pay the whole price, with bonuses taking part; never
// with less than one rouble of bonuses.
bool canUseBonuses(double balance, double bonusBalance, double price);
// The split a purchase sends: bonuses only when switched on and usable; otherwise the price
// stays whole (and unrounded).
BonusSplit splitPriceWithBonuses(bool useBonus, double balance, double bonusBalance, double price);
// What a payment must bring: the difference rounded up to the next kopeck, 0 when none.
double shortfallAmount(double price, double balance);

}  // namespace qv
