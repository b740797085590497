// The money rules the sheets, the summary and the purchase share.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/billing/purchase/purchase_money.h"

namespace qv {
namespace {

// As a balance it counts as 0 once rounded; as a price it fails the price > 0 check, so bonuses
// are refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PurchaseMoney, RoundToCentsTakesHalvesAwayFromZeroAndNonNumbersToZero) {
  struct Case {
    double x, rounded;
  };
  // 0.125 is exact in binary and times 100 gives exactly 12.5, so this pair tests a true half: 13
  // gives 0.13, and the negative mirrors it to -0.13.
  for (const Case& c : {Case{149.001, 149.0}, Case{0.125, 0.13}, Case{-0.125, -0.13}, Case{2.675000001, 2.68},
                        Case{300.1, 300.1}, Case{0, 0}, Case{kNaN, 0}, Case{kInf, 0}, Case{-kInf, 0}}) {
    SCOPED_TRACE(c.x);
    EXPECT_DOUBLE_EQ(roundToCents(c.x), c.rounded);
  }
}

TEST(PurchaseMoney, SplitPriceLetsBonusesCoverOnlyWhatTheBalanceCannot) {
  struct Case {
    double balance, bonus, price;
    PriceSplit split;
  };
  // With balance 100, bonuses 250 and price 300 the shortfall is 200, so bonuses give 200, the
  // rest is 100 and the balance pays it. With no balance the same bonuses give 250 and leave 50
  // remaining. A zero price is not "covered by bonuses", since that flag also needs a price above
  // 0.
  const Case cases[] = {
      {300, 0, 300, {.coveredByBonuses = false, .fromBalance = 300, .remaining = 0, .bonusPart = 0}},
      {100, 250, 300, {.coveredByBonuses = false, .fromBalance = 100, .remaining = 0, .bonusPart = 200}},
      {500, 250, 300, {.coveredByBonuses = false, .fromBalance = 300, .remaining = 0, .bonusPart = 0}},
      {0, 250, 300, {.coveredByBonuses = false, .fromBalance = 0, .remaining = 50, .bonusPart = 250}},
      {0, 500, 300, {.coveredByBonuses = true, .fromBalance = 0, .remaining = 0, .bonusPart = 300}},
      {-50, -10, 300, {.coveredByBonuses = false, .fromBalance = 0, .remaining = 300, .bonusPart = 0}},
      {100, 250, 0, {.coveredByBonuses = false, .fromBalance = 0, .remaining = 0, .bonusPart = 0}},
      {kNaN, 100, 50, {.coveredByBonuses = true, .fromBalance = 0, .remaining = 0, .bonusPart = 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.balance << " / " << c.bonus << " / " << c.price);
    // The defaulted operator== compares doubles exactly, which works here because the expected
    // figures are whole roubles.
    EXPECT_EQ(splitPrice(c.balance, c.bonus, c.price), c.split) << splitPrice(c.balance, c.bonus, c.price).toString();
  }
}

TEST(PurchaseMoney, BonusesAreOfferedOnlyWhenTheyCompleteThePriceWithAtLeastOneRouble) {
  struct Case {
    double balance, bonus, price;
    bool usable;
  };
  // The one-rouble minimum looks at the bonus balance, not at the part used: a balance of 1 passes
  // for a price of 0.5 although only 0.5 is spent, while 0.99 fails even where 0.5 would be
  // enough.
  const Case cases[] = {
      {100, 250, 300, true},   // bonuses 200 and balance 100
      {0, 500, 300, true},     // bonuses alone
      {300, 0, 300, false},    // no bonuses
      {500, 250, 300, false},  // the balance pays alone
      {0, 250, 300, false},    // 50 still missing
      {299.5, 0.99, 300, false},  // under one rouble of bonuses, though it would complete it
      {0, 0.99, 0.5, false},
      {0, 1, 0.5, true},
      {100, 250, 0, false},
      {100, 250, -5, false},
      {100, 250, kNaN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.balance << " / " << c.bonus << " / " << c.price);
    EXPECT_EQ(canUseBonuses(c.balance, c.bonus, c.price), c.usable);
  }
}

TEST(PurchaseMoney, SplitWithBonusesUsesThemOnlyWhenSwitchedOnAndUsable) {
  struct Case {
    bool on;
    double balance, bonus, price;
    BonusSplit split;
  };
  // In the last row the price rounds to 300.01 and the balance to 100, so bonuses give 200.01; the
  // balance part comes from the unrounded price, 300.006 - 200.01 = 99.996, which rounds to 100.
  // Bonuses that leave 50 unpaid are not used at all, and the whole 300 falls to the balance.
  const Case cases[] = {
      {true, 100, 250, 300, {.bonusPart = 200, .payFromBalance = 100, .bonusUsed = true}},
      {false, 100, 250, 300, {.bonusPart = 0, .payFromBalance = 300, .bonusUsed = false}},
      {true, 500, 250, 300, {.bonusPart = 0, .payFromBalance = 300, .bonusUsed = false}},
      {true, 0, 250, 300, {.bonusPart = 0, .payFromBalance = 300, .bonusUsed = false}},
      {true, 0, 500, 300, {.bonusPart = 300, .payFromBalance = 0, .bonusUsed = true}},
      // Unused, the price stays as it was given, kopeck fractions and all.
      {false, 0, 0, 149.001, {.bonusPart = 0, .payFromBalance = 149.001, .bonusUsed = false}},
      {true, 100.004, 250, 300.006, {.bonusPart = 200.01, .payFromBalance = 100, .bonusUsed = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.on << " " << c.balance << " / " << c.bonus << " / " << c.price);
    const BonusSplit got = splitPriceWithBonuses(c.on, c.balance, c.bonus, c.price);
    // Fields are compared one by one with a tolerance of a few representable steps, because these
    // amounts carry kopecks that binary doubles cannot hold exactly.
    EXPECT_DOUBLE_EQ(got.bonusPart, c.split.bonusPart) << got.toString();
    EXPECT_DOUBLE_EQ(got.payFromBalance, c.split.payFromBalance) << got.toString();
    EXPECT_EQ(got.bonusUsed, c.split.bonusUsed) << got.toString();
  }
}

TEST(PurchaseMoney, ShortfallRoundsUpRealExcessButNotFloatingPointNoise) {
  struct Case {
    double price, balance, amount;
  };
  // 1.1 * 100 comes out slightly above 110, and a bare ceil would ask for 1.11; the small
  // subtraction keeps it at 1.10. A real half kopeck, as in 100.005, still goes up to 100.01.
  const Case cases[] = {
      {300, 0, 300.0},  {149.001, 0, 149.01}, {300.1, 100, 200.10}, {1.1, 0, 1.10},
      {0.3, 0.1, 0.2},  {300, 300, 0},        {300, 500, 0},        {100.005, 0, 100.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.price << " - " << c.balance);
    EXPECT_DOUBLE_EQ(shortfallAmount(c.price, c.balance), c.amount);
  }
}

}  // namespace
}  // namespace qv
