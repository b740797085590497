/*
 * Turns a price, a wallet and its bonuses into the wording of the checkout summary and the bonus
 * card, without touching a widget. paymentSummaryLines works from a split its caller has already
 * made, while applyBonusesSubtitle makes its own with splitPrice. Neither keeps anything between
 * calls.
 */
#include "features/billing/checkout/checkout_rows.h"

#include <fmt/format.h>

#include "shell/l10n/formatters.h"

namespace qv {

namespace {
const std::string kMinus = "\u2212";
std::string roubles(double amount) { return formatMoneyShort(amount) + " ₽"; }
}  // namespace

std::string_view toString(SummaryTone tone) {
  switch (tone) {
    case SummaryTone::normal: return "SummaryTone.normal";
    case SummaryTone::bonus: return "SummaryTone.bonus";
    case SummaryTone::warning: return "SummaryTone.warning";
  }
  // Reached only by a value outside the enum.
  return "SummaryTone.?";
}

std::string SummaryLine::toString() const {
  // Inside the member, a plain toString would find the member itself, which takes no argument,
  // hence the qv:: prefix.
  return fmt::format("SummaryLine(label: {}, value: {}, tone: {}, emphasised: {})", label, value, qv::toString(tone),
                     emphasised);
}

std::vector<SummaryLine> paymentSummaryLines(const CheckoutTexts& t, double price, double balance,
                                             const BonusSplit& split) {
  std::vector<SummaryLine> lines;
  // The negated test also turns away NaN, which price <= 0 would let through.
  if (!(price > 0)) return lines;
  // Measured against the balance's share, not the full price. For a price of 500 split into 100
  // from bonuses and 400 from balance, a balance of 450 is enough and gives three rows: bonuses,
  // balance, paid from balance.
  const bool covered = balance >= split.payFromBalance;
  if (split.bonusPart > 0) {
    lines.push_back({std::string(t.fromBonuses), kMinus + roubles(split.bonusPart), SummaryTone::bonus, false});
  }
  if (balance > 0 || split.bonusPart > 0) {
    lines.push_back({std::string(t.yourBalance), formatRubles(balance), covered ? SummaryTone::normal : SummaryTone::warning,
                     false});
  }
  if (!covered && balance > 0) {
    lines.push_back({std::string(t.toPay), roubles(shortfallAmount(price, balance)), SummaryTone::normal, true});
  }
  if (covered && split.bonusPart > 0 && split.payFromBalance > 0) {
    lines.push_back({std::string(t.paidFromBalance), roubles(split.payFromBalance), SummaryTone::normal, false});
  }
  return lines;
}

std::optional<std::string> applyBonusesSubtitle(const CheckoutTexts& t, double price, double balance,
                                                double bonusBalance, bool useBonus) {
  if (!canUseBonuses(balance, bonusBalance, price)) return std::nullopt;
  // Split even while the switch is off, since that text names the part that would be used.
  const PriceSplit s = splitPrice(balance, bonusBalance, price);
  if (!useBonus) {
    return fmt::format("{}{}{}{}{}", t.offBefore, formatMoneyShort(bonusBalance), t.offMiddle,
                       formatMoneyShort(s.bonusPart), t.offAfter);
  }
  if (s.coveredByBonuses) return fmt::format("{}{}{}", t.coveredBefore, formatMoneyShort(s.bonusPart), t.coveredAfter);
  return fmt::format("{}{}{}{}{}", t.splitBefore, formatMoneyShort(s.bonusPart), t.splitMiddle,
                     formatMoneyShort(s.fromBalance), t.splitAfter);
}

}  // namespace qv
