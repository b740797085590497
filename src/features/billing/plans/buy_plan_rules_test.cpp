// The price card's lines and the pay bar's caption and amount for the quotes and wallets the
// screen meets.
#include "features/billing/plans/buy_plan_rules.h"

#include <gtest/gtest.h>

#include "shell/l10n/formatters.h"

namespace qv {
namespace {

// Keeps the totals consistent with the parts: quote(149, 100, 10, 24.9) has a totalPrice of 249
// and a discountedTotal of 224.1. Without an amount, discountedTotal is left at its default even
// when a percent is given.
CalculatePriceResponse quote(double base, double surcharge, std::optional<int> percent = {}, std::optional<double> amount = {}) {
  CalculatePriceResponse q;
  q.basePrice = base;
  q.deviceSurcharge = surcharge;
  q.totalPrice = base + surcharge;
  if (percent) q.discountPercent = *percent;
  if (amount) {
    q.discountAmount = *amount;
    q.discountedTotal = q.totalPrice - *amount;
  }
  return q;
}

TEST(BuyPlanRules, TheBarSaysWhatTheWalletOrAPaymentCovers) {
  struct Case {
    double price, bonusPart, balance;
    const char* label;
    double amount;
  };
  const PlansTexts& t = plansTexts.en;
  // The rows sit on both sides of the limits: a balance of 149 covers a price of 149, while 100
  // leaves 49 to pay. With 100 in bonuses and nothing in the wallet the caption is still "To pay",
  // because part of the 300 is already covered.
  const Case cases[] = {
      {149, 0, 0, "Total", 149},
      {149, 0, 100, "To pay", 49},
      {149, 0, 200, "Paid from balance", 149},
      {149, 0, 149, "Paid from balance", 149},
      {300, 200, 100, "Paid from balance", 100},
      {300, 300, 0, "From bonuses", 300},
      {149.001, 0, 101, "To pay", 48.01},
      {0.1 + 0.2, 0, 0, "Total", 0.3},
      {300, 100, 0, "To pay", 200},
      {0, 0, 0, "Total", 0},
      {0, 0, 50, "Total", 0},
  };
  for (const auto& c : cases) {
    const CheckoutAmount a = checkoutBarAmount(t, c.price, c.bonusPart, c.balance);
    EXPECT_EQ(a.label, c.label) << c.price << " " << c.bonusPart << " " << c.balance;
    EXPECT_DOUBLE_EQ(a.amount, c.amount) << c.price << " " << c.bonusPart << " " << c.balance;
  }
  // 149.001 less 101 is 48.001, which goes up to 48.01; rounding to the nearest hundredth would
  // ask for less than is owed.
  EXPECT_EQ(formatMoneyShort(checkoutBarAmount(t, 149.001, 0, 101).amount), "48.01");
  EXPECT_EQ(checkoutBarAmount(plansTexts.ru, 149, 0, 100).label, "К оплате");
}

TEST(BuyPlanRules, TheCardListsOnlyTheFiguresThatApply) {
  setUiIsEnglish(true);
  const PlansTexts& t = plansTexts.en;
  // With a balance of 0 the total is emphasised although the wallet pays nothing.
  const std::vector<QuoteLine> plain = quotePriceLines(t, quote(149, 0), 0, {});
  EXPECT_EQ(plain, (std::vector<QuoteLine>{{"Base price", "149 ₽"}, {"Total", "149 ₽", false, true}}));

  // The balance of 100 is below the 224.1 the split takes from the wallet, so the total's last
  // flag is false.
  const std::vector<QuoteLine> full = quotePriceLines(t, quote(149, 100, 10, 24.9), 100, {0, 224.1, false});
  EXPECT_EQ(full, (std::vector<QuoteLine>{{"Base price", "149 ₽"},
                                          {"Device surcharge", "+100 ₽"},
                                          {"Discount 10%", "\u221224.90 ₽", true},
                                          {"Total", "224.10 ₽", false, false}}))
      << "a balance short of the price leaves the total plain";
  // A discount amount of 0 is no discount; a percent missing reads 0.
  EXPECT_EQ(quotePriceLines(t, quote(149, 0, 5, 0), 0, {}).size(), 2u);
  // The surcharge is 0 and adds no row, so the discount stands at index 1.
  EXPECT_EQ(quotePriceLines(t, quote(149, 0, std::nullopt, 10), 200, {0, 139, false})[1].label, "Discount 0%");
  EXPECT_TRUE(quotePriceLines(t, quote(149, 0), 200, {0, 149, false}).back().emphasised);
  EXPECT_EQ(quotePriceLines(plansTexts.ru, quote(149, 50), 0, {})[1].label, "Доплата за устройства");
}

}  // namespace
}  // namespace qv
