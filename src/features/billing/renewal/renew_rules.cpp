/*
 * Works out what the renewal sheet shows and sends, as plain functions over the subscription, the
 * sheet's state and the wallet. The selected family decides the device count, the count and the
 * plan give a local price, and a quote stored for the plan replaces that price. The same price
 * then feeds the pay button and the monthly hint. Nothing here changes the state, so the functions
 * can be called on every redraw.
 */
#include "features/billing/renewal/renew_rules.h"

#include <cmath>
#include <limits>

#include "features/billing/plans/tariff_rules.h"
#include "features/billing/purchase/purchase_money.h"
#include "features/billing/renewal/renew_pricing.h"
#include "shell/l10n/formatters.h"

namespace qv {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

bool trafficFamily(const std::optional<Tariff>& tariff) { return tariff && isTrafficBasedTariff(*tariff); }

}  // namespace

bool isTrialRenewal(const Subscription& subscription) {
  return subscription.tariffInfo && subscription.tariffInfo->isTrial;
}

std::vector<Tariff> renewableTariffs(const Subscription& subscription, const std::vector<Tariff>* loaded) {
  std::vector<Tariff> out;
  if (isTrialRenewal(subscription)) {
    // A null list gives no families, just as a loaded list with no fitting one does, so a caller
    // that must tell loading from unavailable has to check that itself.
    if (loaded == nullptr) return out;
    for (const Tariff& t : *loaded) {
      if (!t.isTrial && !t.pricingPlans.empty()) out.push_back(t);
    }
    return out;
  }
  if (subscription.tariffInfo && !subscription.tariffInfo->pricingPlans.empty()) out.push_back(*subscription.tariffInfo);
  return out;
}

std::optional<Tariff> preferredRenewTariff(const std::vector<Tariff>& renewable) {
  // The order of the list matters: the first match wins, and without a match the front entry does.
  for (const Tariff& t : renewable) {
    if (t.tariffType == "standard") return t;
  }
  if (renewable.empty()) return std::nullopt;
  return renewable.front();
}

std::optional<std::int64_t> renewDevicesCount(const Subscription& subscription, const std::optional<Tariff>& selected) {
  // The order of these checks is the precedence. With 4 current devices and 3 pending the result
  // is 3, while a trial ignores both and takes the default of the family it moves to.
  if (!selected || isTrafficBasedTariff(*selected)) return std::nullopt;
  if (isTrialRenewal(subscription)) return selected->defaultDevices;
  if (subscription.pendingDevicesCount) return subscription.pendingDevicesCount;
  if (subscription.devicesCount) return subscription.devicesCount;
  if (subscription.tariffInfo) return subscription.tariffInfo->defaultDevices;
  return 1;
}

double priceLessKnownDiscount(double local, std::optional<std::int64_t> lastDiscountPercent) {
  if (!lastDiscountPercent || *lastDiscountPercent <= 0) return local;
  // 299 less 15% is 254.15 and becomes 254. A percentage above 100 makes the product negative,
  // which the next line turns into 0.
  const double discounted = std::round(local * (1 - static_cast<double>(*lastDiscountPercent) / 100.0));
  return discounted > 0 ? discounted : 0;
}

double renewPlanPrice(const RenewSheetState& state, const Subscription& subscription, const PricingPlan& plan) {
  // A quote is used as it stands; taking the last known discount off it would lower the price
  // twice.
  if (const auto quote = state.quotes.find(plan.id); quote != state.quotes.end()) return quotedTotal(quote->second);
  const double local =
      planPriceForDevices(renewDevicesCount(subscription, state.selectedTariff), plan, state.selectedTariff);
  return priceLessKnownDiscount(local, state.lastDiscountPercent);
}

std::optional<std::int64_t> renewActiveUntil(const Subscription& subscription, const std::optional<Tariff>& selected,
                                             const PricingPlan& plan, std::int64_t nowMs) {
  if (trafficFamily(selected) || !plan.days) return std::nullopt;
  std::int64_t start = nowMs;
  // With five days left, a 30-day plan ends 35 days from now; an expiry already past adds nothing.
  if (!isTrialRenewal(subscription) && subscription.expiryTime > nowMs) start = subscription.expiryTime;
  std::int64_t span = 0;
  std::int64_t until = 0;
  // If the multiplication overflows, the addition is skipped and the sum is never used. The sign
  // of the days then picks which end of the range to return.
  if (__builtin_mul_overflow(*plan.days, kDayMs, &span) || __builtin_add_overflow(start, span, &until)) {
    return *plan.days < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return until;
}

std::int64_t renewPricedDevices(const RenewSheetState& state, const Subscription& subscription) {
  if (state.selectedPlan) {
    // The count a quote was made for wins over the scheduled one, and 0 means that neither is
    // known.
    if (const auto quote = state.quotes.find(state.selectedPlan->id); quote != state.quotes.end()) {
      return quote->second.selectedDevices;
    }
  }
  return subscription.pendingDevicesCount.value_or(0);
}

bool isRenewLocked(const RenewSheetState& state) {
  return state.guard->locksChoices(state.busy);
}

bool offersRenewRefresh(const RenewSheetState& state, const PricingPlan& plan) {
  return state.failedQuotes.contains(plan.id) && !state.lastDiscountPercent && !isRenewLocked(state);
}

std::string payButtonLabel(const PayButtonWords& words, double price, const WalletBalances& wallet, bool useBonus) {
  const BonusSplit split = splitPriceWithBonuses(useBonus, wallet.balance, wallet.bonus, price);
  // The balance has to cover only what the bonuses leave over. When they leave nothing, the label
  // names no amount.
  if (wallet.balance >= split.payFromBalance) {
    if (split.bonusPart > 0 && split.payFromBalance <= 0) return std::string(words.withBonuses);
    const double amount = split.bonusPart > 0 ? split.payFromBalance : price;
    return std::string(words.forAmount) + formatMoneyShort(amount) + " ₽";
  }
  return std::string(words.topUp) + formatMoneyShort(shortfallAmount(price, wallet.balance)) + " ₽";
}

std::string renewPlanTitle(const RenewTexts& texts, const PricingPlan& plan, bool traffic) {
  if (traffic) return std::to_string(plan.trafficLimitGb.value_or(0)) + std::string(texts.gigabytes);
  return std::to_string(plan.days.value_or(0)) + " " + std::string(texts.days);
}

std::optional<std::string> renewPlanSubtitle(const RenewTexts& texts, const PricingPlan& plan, double price,
                                             bool traffic) {
  if (traffic || !plan.days || *plan.days < 32) return std::nullopt;
  // 900 for 90 days gives 900 × 30 / 90 = 300. The check above also keeps the divisor at 32 or
  // more, so it is never zero.
  return "≈ " + formatMoneyShort(price * 30 / static_cast<double>(*plan.days)) + std::string(texts.perMonth);
}

}  // namespace qv
