/*
 * Trims typed text to the shape of a rouble amount and judges such text against a balance. The two
 * steps are separate: the check parses whatever text it is given and does not trim it first.
 */
#include "features/account/bonuses/bonus_amount.h"

#include <cmath>

#include "shell/l10n/formatters.h"

namespace qv {

namespace {
// A plain range test also takes the negative chars that UTF-8 text can hold, which std::isdigit
// must not be given.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string bonusAmountPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && i < 7 && isDigit(text[i])) ++i;
  // The separator stays even with no digit after it, so that typing can go on: "1,,2" gives "1,".
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    std::size_t j = i + 1;
    while (j < text.size() && j - i - 1 < 2 && isDigit(text[j])) ++j;
    i = j;
  }
  return std::string(text.substr(0, i));
}

// 1.15 * 100 falls just under 115 in binary; cutting it off would give 114.
std::int64_t kopecksOf(double roubles) { return std::llround(roubles * 100); }

BonusAmountCheck checkBonusAmount(std::string_view text, double bonusBalance) {
  BonusAmountCheck check;
  check.amount = parseDecimalInput(text);
  if (!check.amount) return check;
  const std::int64_t amount = kopecksOf(*check.amount);
  if (amount > kopecksOf(bonusBalance)) {
    check.verdict = BonusAmountVerdict::insufficient;
  } else if (amount < 100) {
    check.verdict = BonusAmountVerdict::belowMinimum;
  } else {
    check.verdict = BonusAmountVerdict::valid;
  }
  return check;
}

}  // namespace qv
