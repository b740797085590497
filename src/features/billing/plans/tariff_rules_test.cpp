// The pure rules the selling screens share: the kind of a family, the amount of a quote, the
// preselected plan, the period discount and which families this account is offered.
#include "features/billing/plans/tariff_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Builds a family in memory with only the fields the rules read, plus a name made from the id.
// Type and plans are taken by value and moved in.
Tariff family(std::int64_t id, std::string type, bool trial = false, std::vector<PricingPlan> plans = {}) {
  Tariff t;
  t.id = id;
  t.name = "T" + std::to_string(id);
  t.tariffType = std::move(type);
  t.isTrial = trial;
  t.pricingPlans = std::move(plans);
  return t;
}

// The price is the same for each plan, since none of the rules here looks at it.
PricingPlan plan(std::int64_t id, std::optional<std::int64_t> days) {
  PricingPlan p;
  p.id = id;
  p.days = days;
  p.price = 100;
  return p;
}

// Families are compared by id, which checks both the choice and the order in one comparison.
std::vector<std::int64_t> idsOf(const std::vector<Tariff>& tariffs) {
  std::vector<std::int64_t> ids;
  for (const auto& t : tariffs) ids.push_back(t.id);
  return ids;
}

TEST(TariffRules, OnlyTheExactTypeNamesMakeATrafficOrARouterFamily) {
  struct Case {
    const char* type;
    bool traffic, router;
  };
  // Near misses in case and punctuation are neither kind, so they are treated as period families.
  const Case cases[] = {{"traffic_based", true, false}, {"Traffic_based", false, false}, {"traffic-based", false, false},
                        {"TRAFFIC_BASED", false, false}, {"router", false, true},       {"Router", false, false},
                        {"standard", false, false},      {"", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(isTrafficBasedTariff(family(1, c.type)), c.traffic);
    EXPECT_EQ(isRouterTariff(family(1, c.type)), c.router);
  }
}

TEST(TariffRules, TheQuotedTotalIsTheDiscountedOneWhenGiven) {
  CalculatePriceResponse quote;
  quote.totalPrice = 100;
  EXPECT_DOUBLE_EQ(quotedTotal(quote), 100);
  quote.discountedTotal = 90;
  EXPECT_DOUBLE_EQ(quotedTotal(quote), 90);
  quote.discountedTotal = 0;  // a full discount is still the amount to pay
  EXPECT_DOUBLE_EQ(quotedTotal(quote), 0);
}

TEST(TariffRules, TheDefaultPlanIsTheFirstMonthElseTheFirstPlan) {
  // The 90-day plan comes first and two plans have 30 days: 12 wins over 11 by its length and over
  // 13 by its place.
  EXPECT_EQ(defaultPricingPlan(family(1, "standard", false, {plan(11, 90), plan(12, 30), plan(13, 30)}))->id, 12);
  EXPECT_EQ(defaultPricingPlan(family(1, "standard", false, {plan(11, 90), plan(12, 180)}))->id, 11);
  // A traffic plan has no length, so the first plan is taken.
  EXPECT_EQ(defaultPricingPlan(family(1, "traffic_based", false, {plan(21, std::nullopt)}))->id, 21);
  EXPECT_FALSE(defaultPricingPlan(family(1, "standard")).has_value());
}

TEST(TariffRules, TheDiscountBadgeFollowsThePeriodLengthAlone) {
  // Lengths next to or opposite a discounted one, such as 365 and -90, earn nothing, and neither
  // does a missing length.
  const std::pair<std::optional<std::int64_t>, int> cases[] = {{30, 0},  {90, 5},   {180, 10}, {360, 15},
                                                               {365, 0}, {0, 0},    {-90, 0},  {std::nullopt, 0}};
  // The value after the check only labels a failure; -1 there stands for a missing length.
  for (const auto& [days, percent] : cases) EXPECT_EQ(periodDiscountBadge(days), percent) << days.value_or(-1);
}

TEST(TariffRules, OffersLeaveOutTrialsAndWithAnActiveTrafficSubscriptionTrafficFamilies) {
  // Family 5 is both a trial and a traffic family, so it must be missing from both results below,
  // while 3 goes only when a traffic subscription is active.
  const std::vector<Tariff> all{family(1, "standard"), family(2, "trial", true), family(3, "traffic_based"),
                                family(4, "standard"), family(5, "traffic_based", true)};
  EXPECT_EQ(idsOf(offeredTariffs(all, false)), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(idsOf(offeredTariffs(all, true)), (std::vector<std::int64_t>{1, 4}));
  const std::vector<Tariff> trafficAndTrials{family(2, "trial", true), family(3, "traffic_based")};
  // Each of the two is dropped for its own reason, which leaves an empty offer and not a fallback.
  EXPECT_TRUE(offeredTariffs(trafficAndTrials, true).empty());
}

TEST(TariffRules, OnlyAnActiveTrafficSubscriptionCounts) {
  Subscription traffic;
  traffic.tariffType = "traffic_based";
  traffic.isActive = true;
  // A copy that differs only in isActive, so the two results below depend on that flag alone.
  Subscription expiredTraffic = traffic;
  expiredTraffic.isActive = false;
  Subscription period;
  period.tariffType = "standard";
  period.isActive = true;
  EXPECT_TRUE(hasActiveTrafficSubscription({period, traffic}));
  EXPECT_FALSE(hasActiveTrafficSubscription({period, expiredTraffic}));
  EXPECT_FALSE(hasActiveTrafficSubscription({}));
}

TEST(TariffRules, ThePreselectedFamilyIsTheFirstPeriodOneElseTheFirst) {
  // The traffic family is listed first, yet 1 is chosen; 2 is also a period family but comes
  // later.
  EXPECT_EQ(autoSelectedTariff({family(3, "traffic_based"), family(1, "standard"), family(2, "standard")})->id, 1);
  EXPECT_EQ(autoSelectedTariff({family(3, "traffic_based"), family(4, "traffic_based")})->id, 3);
  EXPECT_FALSE(autoSelectedTariff({}).has_value());
}

}  // namespace
}  // namespace qv
