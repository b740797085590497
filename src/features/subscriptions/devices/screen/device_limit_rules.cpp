/*
 * Turns a subscription, its plan family and the wallet into what the device-limit sheet offers.
 * The family and its range come first, then the target count, the mode that count means, the quote
 * for a raise and finally the action. Target, mode and quote have to use the same range, since
 * each compares against its current limit. All of it is computed from the arguments, with no
 * stored state.
 */
#include "features/subscriptions/devices/screen/device_limit_rules.h"

#include <algorithm>
#include <cmath>

#include "features/billing/renewal/renew_pricing.h"

namespace qv {

DeviceLimitTariff deviceLimitTariff(const Subscription& subscription,
                                    const std::optional<state::AsyncValue<std::vector<Tariff>>>& tariffs) {
  // The subscription's own family wins even while the list is loading, so the sheet need not wait
  // for it.
  if (subscription.tariffInfo) return {.tariff = subscription.tariffInfo};
  if (!tariffs) return {.loading = true};
  if (const auto* list = tariffs->valueOrNull()) {
    for (const Tariff& t : *list) {
      if (subscription.tariffId && t.id == *subscription.tariffId) return {.tariff = t};
    }
  }
  // Once the list has settled without a match, this returns no family and not loading, which tells
  // the caller that waiting will not help.
  return {.loading = tariffs->isLoading()};
}

std::string toString(DeviceLimitMode mode) {
  switch (mode) {
    case DeviceLimitMode::increase: return "DeviceLimitMode.increase";
    case DeviceLimitMode::schedule: return "DeviceLimitMode.schedule";
    case DeviceLimitMode::scheduled: return "DeviceLimitMode.scheduled";
    case DeviceLimitMode::keep: return "DeviceLimitMode.keep";
    case DeviceLimitMode::idle: return "DeviceLimitMode.idle";
  }
  return "DeviceLimitMode.idle";
}

std::int64_t initialDeviceLimit(const DeviceLimitRange& range) {
  // std::clamp is undefined when its upper bound is below its lower one, so the upper bound is
  // raised to low if needed.
  return std::clamp(range.pending.value_or(range.current), range.low, std::max(range.low, range.high));
}

std::int64_t deviceLimitTarget(const DeviceLimitRange& range, std::optional<std::int64_t> chosenCount) {
  return std::clamp(chosenCount.value_or(initialDeviceLimit(range)), range.low, std::max(range.low, range.high));
}

// With a current limit of 4 and 2 pending, a target of 5 is increase, 4 is keep, 2 is scheduled
// and 3 is schedule. With nothing pending, 4 is idle.
DeviceLimitMode deviceLimitMode(const DeviceLimitRange& range, std::int64_t target) {
  if (target > range.current) return DeviceLimitMode::increase;
  if (target == range.current || (range.pending && target == *range.pending)) {
    if (!range.pending) return DeviceLimitMode::idle;
    return target == *range.pending ? DeviceLimitMode::scheduled : DeviceLimitMode::keep;
  }
  return DeviceLimitMode::schedule;
}

double remainingDays(std::int64_t expiryTime, std::int64_t nowMs) {
  const double days = static_cast<double>(expiryTime - nowMs) / 86'400'000.0;
  return days > 0 ? days : 0;
}

std::int64_t remainingWholeDays(std::int64_t expiryTime, std::int64_t nowMs) {
  // A started day counts as whole here: 10.5 days left give 11. The surcharge uses the fraction
  // instead.
  return static_cast<std::int64_t>(std::ceil(remainingDays(expiryTime, nowMs)));
}

double deviceSurcharge(const Tariff& tariff, std::int64_t current, std::int64_t target, std::int64_t expiryTime,
                       std::int64_t nowMs) {
  const double price = tariff.devicePricePerDay.value_or(0);
  const std::int64_t added = target - current;
  // A decrease or an unpriced device costs nothing now, so it never yields a negative charge.
  if (added <= 0 || price <= 0) return 0;
  return roundToCents(static_cast<double>(added) * price * remainingDays(expiryTime, nowMs));
}

DeviceRaiseQuote deviceRaiseQuote(const Tariff& tariff, const DeviceLimitRange& range, std::int64_t target,
                                  std::int64_t expiryTime, std::int64_t nowMs, WalletBalances wallet, bool useBonus) {
  DeviceRaiseQuote q;
  q.balance = wallet.balance;
  q.bonusBalance = wallet.bonus;
  q.surcharge = deviceSurcharge(tariff, range.current, target, expiryTime, nowMs);
  q.split = splitPriceWithBonuses(useBonus, wallet.balance, wallet.bonus, q.surcharge);
  // The balance only has to cover what the bonuses leave to pay, not the whole surcharge.
  q.covered = q.balance >= q.split.payFromBalance;
  return q;
}

DeviceLimitAction deviceLimitAction(DeviceLimitMode mode, const DeviceRaiseQuote& quote) {
  switch (mode) {
    case DeviceLimitMode::increase:
      if (!quote.covered) return DeviceLimitAction::payAndRaise;
      // The surcharge must be above 0 because a bonus part of 0 would otherwise "cover" a free
      // raise; that case goes to payFromBalance.
      return quote.surcharge > 0 && quote.split.bonusPart >= quote.surcharge ? DeviceLimitAction::payWithBonuses
                                                                             : DeviceLimitAction::payFromBalance;
    case DeviceLimitMode::schedule: return DeviceLimitAction::decrease;
    case DeviceLimitMode::scheduled:
    // Staying on the scheduled count and going back to the current limit both offer to cancel the
    // pending decrease.
    case DeviceLimitMode::keep: return DeviceLimitAction::cancelDecrease;
    case DeviceLimitMode::idle: return DeviceLimitAction::none;
  }
  return DeviceLimitAction::none;
}

std::optional<PricingPlan> subscriptionPricingPlan(const Subscription& subscription, const Tariff& tariff) {
  if (!subscription.pricingPlanId) return std::nullopt;
  for (const PricingPlan& plan : tariff.pricingPlans) {
    if (plan.id == *subscription.pricingPlanId) return plan;
  }
  return std::nullopt;
}

std::optional<RenewalPrice> renewalPriceAt(const Subscription& subscription, const Tariff& tariff, std::int64_t count) {
  auto plan = subscriptionPricingPlan(subscription, tariff);
  // A plan without a length in days has no period to renew, so it gets no price.
  if (!plan || !plan->days) return std::nullopt;
  return RenewalPrice{.plan = *plan, .price = planPriceForDevices(count, *plan, &tariff)};
}

}  // namespace qv
