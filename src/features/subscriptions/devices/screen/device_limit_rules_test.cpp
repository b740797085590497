// The device-limit sheet's rules over the subscriptions and families the service sends: where
// the slider starts, what each count means, what a raise costs, which action is offered, and
// what the subscription's period renews at.
#include "features/subscriptions/devices/screen/device_limit_rules.h"

#include <gtest/gtest.h>

#include "features/subscriptions/devices/screen/device_limit_testing.h"

namespace qv {
namespace {

constexpr std::int64_t kDay = 86'400'000;
// The rules take the present moment as an argument, so a fixed instant in milliseconds makes the
// day counts below exact.
constexpr std::int64_t kNow = 1'770'000'000'000;

Tariff family(double pricePerDay = 1.5) { return test::adjustableFamily(pricePerDay); }

// Unless a test passes its own expiry, the period ends ten days after kNow and so is still
// running.
Subscription owned(std::int64_t devices, std::optional<std::int64_t> pending = std::nullopt,
                   std::int64_t expiry = kNow + 10 * kDay) {
  return test::ownedOfFamily(devices, expiry, 1.5, pending);
}

// The range is worked out against the tariff the subscription itself carries, so a test that edits
// tariffInfo first sees the change in the range.
DeviceLimitRange rangeOf(const Subscription& s, std::int64_t shared = 0) {
  return deviceLimitRangeOf(async::WallTime(std::chrono::milliseconds(kNow)), shared, s, s.tariffInfo);
}

TEST(DeviceLimitRulesTest, StartAndModeOfTheSlider) {
  // With no choice made and no decrease scheduled the target is the current count, and that
  // combination is idle.
  const auto plain = rangeOf(owned(3));
  EXPECT_EQ(plain.low, 1);
  EXPECT_EQ(plain.high, 10);
  EXPECT_EQ(deviceLimitTarget(plain, std::nullopt), 3);
  EXPECT_EQ(deviceLimitMode(plain, 3), DeviceLimitMode::idle);

  // A decrease to 2 scheduled on 4: the slider starts at the scheduled count.
  const auto pending = rangeOf(owned(4, 2));
  EXPECT_EQ(deviceLimitTarget(pending, std::nullopt), 2);
  // Each count is judged against both the 4 held now and the 2 scheduled. Going back to 4 undoes
  // the decrease, above 4 is a raise, and 3 and 1 both schedule a new decrease although they lie
  // on either side of the old one.
  const std::pair<std::int64_t, DeviceLimitMode> walk[] = {
      {2, DeviceLimitMode::scheduled}, {4, DeviceLimitMode::keep}, {5, DeviceLimitMode::increase},
      {3, DeviceLimitMode::schedule}, {1, DeviceLimitMode::schedule}};
  for (const auto& [target, mode] : walk) EXPECT_EQ(deviceLimitMode(pending, target), mode) << target;

  // Two slots given away: three is the floor, and a choice below it is taken up to it.
  const auto shared = rangeOf(owned(5), 2);
  EXPECT_EQ(shared.low, 3);
  EXPECT_EQ(deviceLimitTarget(shared, 1), 3);
  EXPECT_EQ(deviceLimitTarget(shared, 40), 10);

  // Below the family's floor already: the current count stays reachable.
  Subscription low = owned(2);
  // The family's minimum of 3 lies above the two devices held. Were it the floor here, the
  // untouched slider would be pushed to 3 and the sheet would open on a raise nobody chose.
  low.tariffInfo->minDevices = 3;
  const auto below = rangeOf(low);
  EXPECT_EQ(below.low, 2);
  EXPECT_EQ(deviceLimitTarget(below, std::nullopt), 2);
  EXPECT_EQ(deviceLimitMode(below, 2), DeviceLimitMode::idle);
}

TEST(DeviceLimitRulesTest, SurchargeForTheDaysLeft) {
  const Tariff t = family(1.5);
  const std::int64_t tenAndAHalf = kNow + 10 * kDay + kDay / 2;
  // Two added devices at 1.5 a day for 10.5 days make 31.5, so the half day is charged as a half.
  EXPECT_DOUBLE_EQ(deviceSurcharge(t, 3, 5, tenAndAHalf, kNow), 31.5);
  // Whole days are rounded up. Pricing by this figure would give 33 instead of 31.5.
  EXPECT_EQ(remainingWholeDays(tenAndAHalf, kNow), 11);
  EXPECT_DOUBLE_EQ(remainingDays(kNow - kDay, kNow), 0) << "an expired period has no days left";
  EXPECT_DOUBLE_EQ(deviceSurcharge(t, 3, 5, kNow - kDay, kNow), 0);
  EXPECT_DOUBLE_EQ(deviceSurcharge(t, 5, 3, tenAndAHalf, kNow), 0) << "a decrease costs nothing now";
  EXPECT_DOUBLE_EQ(deviceSurcharge(family(0), 3, 5, tenAndAHalf, kNow), 0);
  // A third of a day at 1 per device-day for one device: 0.333… taken to the kopeck.
  EXPECT_DOUBLE_EQ(deviceSurcharge(family(1), 1, 2, kNow + kDay / 3, kNow), 0.33);
}

TEST(DeviceLimitRulesTest, ActionByModeAndWallet) {
  const Tariff t = family(1.5);
  Subscription s = owned(3, std::nullopt, kNow + 10 * kDay + kDay / 2);
  const auto range = rangeOf(s);
  struct Case {
    WalletBalances wallet;
    bool useBonus;
    DeviceLimitAction action;
  };
  // All four cases need 31.5. A balance of 100 covers it and 0 does not; the last two differ just
  // in the switch, so bonuses count when the user has turned them on.
  const Case cases[] = {
      {{.balance = 100, .bonus = 0}, false, DeviceLimitAction::payFromBalance},
      {{.balance = 0, .bonus = 0}, false, DeviceLimitAction::payAndRaise},
      {{.balance = 0, .bonus = 100}, true, DeviceLimitAction::payWithBonuses},
      {{.balance = 0, .bonus = 100}, false, DeviceLimitAction::payAndRaise},
  };
  for (const auto& c : cases) {
    const auto quote = deviceRaiseQuote(t, range, 5, s.expiryTime, kNow, c.wallet, c.useBonus);
    EXPECT_DOUBLE_EQ(quote.surcharge, 31.5);
    EXPECT_EQ(deviceLimitAction(DeviceLimitMode::increase, quote), c.action)
        << c.wallet.balance << " " << c.wallet.bonus << " " << c.useBonus;
  }
  // Outside a raise the action follows from the mode, so a default quote is enough here.
  const DeviceRaiseQuote none;
  EXPECT_EQ(deviceLimitAction(DeviceLimitMode::schedule, none), DeviceLimitAction::decrease);
  EXPECT_EQ(deviceLimitAction(DeviceLimitMode::scheduled, none), DeviceLimitAction::cancelDecrease);
  EXPECT_EQ(deviceLimitAction(DeviceLimitMode::keep, none), DeviceLimitAction::cancelDecrease);
  EXPECT_EQ(deviceLimitAction(DeviceLimitMode::idle, none), DeviceLimitAction::none);
}

TEST(DeviceLimitRulesTest, TariffFromTheSubscriptionElseTheList) {
  Subscription s = owned(3);
  EXPECT_EQ(deviceLimitTariff(s, std::nullopt).tariff, s.tariffInfo);
  s.tariffInfo.reset();
  // Without its own tariff, a subscription whose list is absent or still loading counts as
  // loading, not as having no tariff.
  EXPECT_TRUE(deviceLimitTariff(s, std::nullopt).loading);
  EXPECT_TRUE(deviceLimitTariff(s, state::AsyncValue<std::vector<Tariff>>::loading()).loading);
  // The entry with id 9 stands first in the list, so taking the first entry instead of matching
  // the id would fail.
  Tariff other = family();
  other.id = 9;
  const auto listed = state::AsyncValue<std::vector<Tariff>>::data({other, family()});
  EXPECT_EQ(deviceLimitTariff(s, listed).tariff->id, 4);
  // A loaded list without id 12 gives neither a tariff nor loading, which is how a caller tells a
  // final miss from a wait.
  s.tariffId = 12;
  const auto missing = deviceLimitTariff(s, listed);
  EXPECT_FALSE(missing.tariff);
  EXPECT_FALSE(missing.loading);
}

TEST(DeviceLimitRulesTest, RenewalPriceOfTheSubscriptionsOwnPlan) {
  Subscription s = owned(3);
  Tariff t = family(0.5);
  const auto three = renewalPriceAt(s, t, 3);
  ASSERT_TRUE(three);
  EXPECT_DOUBLE_EQ(three->price, 1030);
  // One device fewer takes 15 off the price, which equals 30 days at 0.5.
  EXPECT_DOUBLE_EQ(renewalPriceAt(s, t, 2)->price, 1015);
  EXPECT_EQ(three->plan.id, 40);
  s.pricingPlanId = 41;
  EXPECT_FALSE(renewalPriceAt(s, t, 3)) << "a plan without days";
  s.pricingPlanId = 99;
  EXPECT_FALSE(subscriptionPricingPlan(s, t)) << "a plan the family no longer has";
  s.pricingPlanId.reset();
  EXPECT_FALSE(renewalPriceAt(s, t, 3));
}

}  // namespace
}  // namespace qv
