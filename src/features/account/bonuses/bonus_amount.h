#pragma once
// What the bonus amount field keeps of an edit, and what its text amounts to against the bonus
// balance. Amounts are compared in kopecks, so that a balance of 150.1 taken whole ("All") is
// never "more than the balance" through a binary fraction.
//
//   bonusAmountPrefix("12.345") == "12.34";
//   checkBonusAmount("6", 5).verdict == BonusAmountVerdict::insufficient;

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The longest beginning of the text that is at most seven digits, then at most one "." or ","
// with at most two digits.
std::string bonusAmountPrefix(std::string_view text);

// Roubles as whole kopecks, rounded to the nearest.
std::int64_t kopecksOf(double roubles);

enum class BonusAmountVerdict { none, insufficient, belowMinimum, valid };

struct BonusAmountCheck {
  std::optional<double> amount;  // none: the text is no amount
  BonusAmountVerdict verdict = BonusAmountVerdict::none;
  bool operator==(const BonusAmountCheck&) const = default;
};

// The balance test comes first: an amount above a balance below 1 is "insufficient".
BonusAmountCheck checkBonusAmount(std::string_view text, double bonusBalance);

}  // namespace qv
