/*
 * Checks the traffic rules on plain values, with no display or service. Two builders make a pack
 * and a subscription whose family holds packs 31 and 32, and each test varies only the fields its
 * rule reads.
 */
#include "features/subscriptions/traffic/traffic_rules.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

PricingPlan pack(std::int64_t id, std::optional<std::int64_t> gigabytes, double price) {
  PricingPlan p;
  p.id = id;
  p.trafficLimitGb = gigabytes;
  p.price = price;
  return p;
}

// `limit` is the subscription's own and `familyLimit` the fallback; keeping them apart lets a case
// show which one was used.
Subscription traffic(std::optional<std::int64_t> limit, std::optional<std::int64_t> familyLimit,
                     std::optional<std::int64_t> planId) {
  Tariff t;
  t.id = 3;
  t.tariffType = "traffic_based";
  t.trafficLimitGb = familyLimit;
  t.pricingPlans = {pack(31, 50, 250), pack(32, 100, 299)};
  Subscription s;
  s.id = 7;
  s.trafficLimitGb = limit;
  s.pricingPlanId = planId;
  s.tariffInfo = t;
  return s;
}

TEST(TrafficRules, PacksAndThePreselectedOne) {
  EXPECT_EQ(preselectedPack(traffic(100, std::nullopt, 32))->id, 32);
  EXPECT_EQ(preselectedPack(traffic(100, std::nullopt, 99))->id, 31) << "an unknown plan: the first";
  EXPECT_EQ(preselectedPack(traffic(100, std::nullopt, std::nullopt))->id, 31);
  // A default subscription has no family, the other way to end up without packs.
  Subscription bare;
  EXPECT_TRUE(trafficPacks(bare).empty());
  EXPECT_FALSE(preselectedPack(bare));
}

TEST(TrafficRules, TheLimitAfterAPackAddsToTheSubscriptionsOrTheFamilysLimit) {
  struct Case {
    std::optional<std::int64_t> limit, familyLimit, packGb, after;
  };
  // Each row reads: own limit, family limit, pack size, expected sum. In the second, 50 + 100 =
  // 150 rather than 50 + 20 = 70 proves which limit wins.
  const Case cases[] = {
      {100, std::nullopt, 50, 150},
      {100, 20, 50, 150},  // the subscription's own limit first
      {std::nullopt, 20, 50, 70},
      {std::nullopt, std::nullopt, 50, std::nullopt},
      {100, std::nullopt, std::nullopt, std::nullopt},
      {0, std::nullopt, 50, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trafficLimitAfterPack(traffic(c.limit, c.familyLimit, 31), pack(1, c.packGb, 10)), c.after);
  }
}

TEST(TrafficRules, APacksPriceIsItsQuoteElseItsPriceLessTheLastDiscount) {
  AddTrafficSheetState state;
  EXPECT_DOUBLE_EQ(trafficPackPrice(state, pack(32, 100, 299)), 299);
  state.lastDiscountPercent = 15;
  // 299 less 15 % is 254.15, rounded to 254.
  EXPECT_DOUBLE_EQ(trafficPackPrice(state, pack(32, 100, 299)), 254);
  CalculatePriceResponse quote;
  quote.totalPrice = 299;
  quote.discountedTotal = 240;
  // The 15 % is still set, so 240 shows that the quote replaces the estimate and is not discounted
  // again.
  state.quotes[32] = quote;
  EXPECT_DOUBLE_EQ(trafficPackPrice(state, pack(32, 100, 299)), 240);
  EXPECT_EQ(trafficPackSubtitle(" ₽/GB", pack(31, 50, 250), 250), "≈ 5 ₽/GB");
  EXPECT_EQ(trafficPackSubtitle(" ₽/GB", pack(31, 0, 250), 250), std::nullopt);
  EXPECT_EQ(trafficPackSubtitle(" ₽/GB", pack(31, std::nullopt, 250), 250), std::nullopt);
  EXPECT_FALSE(isPurchaseSheetLocked(state));
  // `busy` is still false, so the lock comes from the guard alone.
  state.guard->paymentAmbiguous = true;
  EXPECT_TRUE(isPurchaseSheetLocked(state));
}

}  // namespace
}  // namespace qv
