#pragma once
// The device-limit sheet's arithmetic and choices, without a display: which plan family it
// prices with, where the slider starts, what the chosen count means (raise now, lower from the
// renewal, keep or drop a scheduled decrease), what a raise costs for the days left, which
// action the sheet offers for it, and what the subscription's own period renews at.
//
//   const DeviceLimitRange range = deviceLimitRangeOf(now, shared, s, tariff);
//   const std::int64_t target = deviceLimitTarget(range, state.chosenCount);
//   switch (deviceLimitMode(range, target)) { case DeviceLimitMode::increase: ... }
//   deviceSurcharge(tariff, range.current, target, s.expiryTime, nowMs);   // 3 -> 5 at 1.5 for 10.5 days: 31.50

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/account/wallet/wallet_balances.h"
#include "features/billing/purchase/purchase_money.h"
#include "features/subscriptions/devices/device_limit_range.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/state/async_value.h"

namespace qv {

// The family the sheet prices with: the subscription's own, else the listed one of its id;
// while the list is still on its way, none and loading.
struct DeviceLimitTariff {
  std::optional<Tariff> tariff;
  bool loading = false;
};
DeviceLimitTariff deviceLimitTariff(const Subscription& subscription,
                                    const std::optional<state::AsyncValue<std::vector<Tariff>>>& tariffs);

enum class DeviceLimitMode { increase, schedule, scheduled, keep, idle };
std::string toString(DeviceLimitMode mode);

// The pending limit, else the current one, within the range.
std::int64_t initialDeviceLimit(const DeviceLimitRange& range);
// The user's choice, else the initial limit, within the range.
std::int64_t deviceLimitTarget(const DeviceLimitRange& range, std::optional<std::int64_t> chosenCount);
DeviceLimitMode deviceLimitMode(const DeviceLimitRange& range, std::int64_t target);

// The paid period left, in days as a fraction (0 once it is over), and rounded up.
double remainingDays(std::int64_t expiryTime, std::int64_t nowMs);
std::int64_t remainingWholeDays(std::int64_t expiryTime, std::int64_t nowMs);
// The price of the added devices for the days left, to the kopeck; 0 for no raise or no price.
double deviceSurcharge(const Tariff& tariff, std::int64_t current, std::int64_t target, std::int64_t expiryTime,
                       std::int64_t nowMs);

struct DeviceRaiseQuote {
  double balance = 0;
  BonusSplit split;
  double bonusBalance = 0;
  double surcharge = 0;
  bool covered = false;
  bool operator==(const DeviceRaiseQuote&) const = default;
};
DeviceRaiseQuote deviceRaiseQuote(const Tariff& tariff, const DeviceLimitRange& range, std::int64_t target,
                                  std::int64_t expiryTime, std::int64_t nowMs, WalletBalances wallet, bool useBonus);

// The control under the sheet's body.
enum class DeviceLimitAction { payWithBonuses, payFromBalance, payAndRaise, decrease, cancelDecrease, none };
DeviceLimitAction deviceLimitAction(DeviceLimitMode mode, const DeviceRaiseQuote& quote);

// The subscription's own plan in its family, and what that period renews at for `count`.
std::optional<PricingPlan> subscriptionPricingPlan(const Subscription& subscription, const Tariff& tariff);
struct RenewalPrice {
  PricingPlan plan;
  double price = 0;
};
std::optional<RenewalPrice> renewalPriceAt(const Subscription& subscription, const Tariff& tariff, std::int64_t count);

}  // namespace qv
