/*
 * Checks the local price of a renewal with tables of inputs and expected results. The cases start
 * with the rounding alone, go on to the price of a plan for a device count, and end with the count
 * put into words in English and Russian. Two small builders fill in just the fields the price
 * depends on, so each row can be worked out by hand.
 */
#include "features/billing/renewal/renew_pricing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/billing/renewal/renewal_texts.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbourEverythingElseToTheNearest) {
  struct Case {
    double x;
    double rounded;
  };
  // The value 1e17 lies where doubles have no fraction left, so it must come back unchanged. A
  // result of -0.0 for -0.5 passes too, because it compares equal to 0.
  const Case cases[] = {
      {2.5, 2},      {3.5, 4},      {-2.5, -2},   {-3.5, -4},  {0.5, 0},     {-0.5, 0},   {1.5, 2},
      {1000.5, 1000}, {1001.5, 1002}, {2.4999, 2}, {2.5001, 3}, {-2.5001, -3}, {7, 7},      {-7, -7},
      {0, 0},        {1e17, 1e17},  {913.5, 914}, {914.5, 914},
  };
  for (const auto& c : cases) EXPECT_EQ(roundHalfEven(c.x), c.rounded) << c.x;
  // NaN is unequal even to itself, so it needs its own check outside the table.
  EXPECT_TRUE(std::isnan(roundHalfEven(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(roundHalfEven(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

Tariff periodFamily(std::optional<double> perDay, std::string type = "standard") {
  Tariff t;
  t.id = 4;
  t.tariffType = std::move(type);
  t.devicePricePerDay = perDay;
  return t;
}

// Without a base the price counts from one device, as the rows for 1000 over 30 days show.
PricingPlan plan(double price, std::optional<std::int64_t> days, std::optional<std::int64_t> base = std::nullopt) {
  PricingPlan p;
  p.id = 11;
  p.price = price;
  p.days = days;
  p.baseDevices = base;
  return p;
}

TEST(PlanPriceForDevices, DevicesAboveAndBelowTheBaseArePaidPerDay) {
  const auto family = periodFamily(0.5);
  struct Case {
    PricingPlan plan;
    std::optional<std::int64_t> count;
    double price;
  };
  // Each row is price + per day × days × (count − base). Two devices on the plain plan give 1000 +
  // 0.5 × 30 × 1 = 1015, and one device on a base of five gives 10 − 60 = −50, which becomes 0.
  const Case cases[] = {
      {plan(1000, 30), 1, 1000},
      {plan(1000, 30), 2, 1015},
      {plan(1000, 30), 3, 1030},
      {plan(1000, 30, 2), 3, 1015},  // the plan's own base
      {plan(1000, 30, 2), 1, 985},   // below the base: cheaper
      {plan(1000, 30), 0, 985},
      {plan(10, 30, 5), 1, 0},       // never below nothing
      {plan(15, 30, 2), 1, 0},       // exactly nothing
      {plan(1000, 30), -100, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(planPriceForDevices(c.count, c.plan, &family), c.price) << c.plan.toString() << " x" << *c.count;
  }
}

TEST(PlanPriceForDevices, HalfRoublesRoundToEven) {
  // 1000 + 0.05 × 10 × 1 = 1000.5 and 1000 + 0.15 × 10 × 1 = 1001.5.
  EXPECT_EQ(planPriceForDevices(2, plan(1000, 10), periodFamily(0.05)), 1000);
  EXPECT_EQ(planPriceForDevices(2, plan(1000, 10), periodFamily(0.15)), 1002);
  // A fractional plan price with no device change is rounded as well.
  EXPECT_EQ(planPriceForDevices(1, plan(299.5, 30), periodFamily(0.5)), 300);
}

TEST(PlanPriceForDevices, ThePlanPriceStandsWhereNoDevicePricingApplies) {
  // The fraction tells the two paths apart: a price that had gone through the rounding would be
  // 1000.
  const auto p = plan(999.99, 30);
  const auto traffic = periodFamily(0.5, "traffic_based");
  const auto noPerDay = periodFamily(std::nullopt);
  const std::optional<Tariff> none;
  EXPECT_EQ(planPriceForDevices(3, p, none), 999.99);
  EXPECT_EQ(planPriceForDevices(3, p, &traffic), 999.99);
  EXPECT_EQ(planPriceForDevices(std::nullopt, p, periodFamily(0.5)), 999.99);
  EXPECT_EQ(planPriceForDevices(3, p, &noPerDay), 999.99);
  EXPECT_EQ(planPriceForDevices(3, plan(999.99, std::nullopt), periodFamily(0.5)), 999.99);
  // Any other spelling of the kind is a period family.
  EXPECT_EQ(planPriceForDevices(3, p, periodFamily(0.5, "Traffic_based")), 1030);
}

TEST(DevicesCountText, CountsInBothLanguages) {
  struct Case {
    bool russian;
    std::int64_t n;
    const char* text;
  };
  // In Russian the last digit picks the form except for 11 to 14, so 21 is singular while 11 and
  // 112 take the plural of five.
  const Case cases[] = {
      {false, 1, "1 device"},      {false, 2, "2 devices"},     {false, 0, "0 devices"},
      {false, 21, "21 devices"},   {true, 1, "1 устройство"},   {true, 3, "3 устройства"},
      {true, 5, "5 устройств"},    {true, 21, "21 устройство"}, {true, 11, "11 устройств"},
      {true, 22, "22 устройства"}, {true, 0, "0 устройств"},    {true, 112, "112 устройств"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(devicesCountText(c.russian ? *appLRu() : *appLEn(), c.n), c.text) << c.n;
  }
}

}  // namespace
}  // namespace qv
