/*
 * Pins what makes two purchase targets one: a change to any single field must break equality, and
 * equal targets must hash alike, since an unordered_set relies on both.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "features/billing/state/purchase_target.h"

namespace qv {
namespace {

TEST(PurchaseTargetTest, AllFiveFieldsDefineATarget) {
  const PurchaseTarget renewal{PaymentPurpose::renewal, 7, 3, 12, 2};
  EXPECT_EQ(renewal, (PurchaseTarget{PaymentPurpose::renewal, 7, 3, 12, 2}));
  EXPECT_EQ(renewal.hash(), (PurchaseTarget{PaymentPurpose::renewal, 7, 3, 12, 2}).hash());
  // Ties the hash to all five fields in this order; a field dropped from hash() would show here.
  EXPECT_EQ(renewal.hash(), hashOfFields(renewal.purpose, renewal.subscriptionId, renewal.tariffId,
                                         renewal.pricingPlanId, renewal.devicesCount));

  struct Case {
    const char* change;
    PurchaseTarget other;
  };
  // Each row changes one field of renewal, so a field missing from the comparison fails under its
  // own name.
  const Case cases[] = {
      {"purpose", {PaymentPurpose::deviceUpgrade, 7, 3, 12, 2}},
      {"subscription", {PaymentPurpose::renewal, 8, 3, 12, 2}},
      {"no subscription", {PaymentPurpose::renewal, std::nullopt, 3, 12, 2}},
      {"tariff", {PaymentPurpose::renewal, 7, 4, 12, 2}},
      {"plan", {PaymentPurpose::renewal, 7, 3, 13, 2}},
      {"devices", {PaymentPurpose::renewal, 7, 3, 12, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_NE(renewal, c.other) << c.change;

  // Targets key sets of running purchases.
  std::unordered_set<PurchaseTarget> running{renewal, {PaymentPurpose::addTraffic, 7, std::nullopt, 5, std::nullopt}};
  EXPECT_TRUE(running.contains(PurchaseTarget{PaymentPurpose::renewal, 7, 3, 12, 2}));
  // Differs from the stored addTraffic target in the plan alone, 6 against 5.
  EXPECT_FALSE(running.contains(PurchaseTarget{PaymentPurpose::addTraffic, 7, std::nullopt, 6, std::nullopt}));
}

}  // namespace
}  // namespace qv
