/*
 * Checks the renewal rules on hand-built families, plans and subscriptions. The tests follow the
 * order in which the sheet uses the rules: which families can be renewed into, the device count,
 * the price, the new end date, and finally the texts of the rows and the button. Several tests
 * change one subscription or state step by step, so the order of their lines is part of what they
 * check.
 */
#include "features/billing/renewal/renew_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

constexpr std::int64_t kDay = 86'400'000;
// The money formatter groups thousands with a no-break space, so an expected label written with a
// plain space would not match.
const std::string kNbsp = "\u00A0";

PricingPlan periodPlan(std::int64_t id, std::optional<std::int64_t> days, double price) {
  PricingPlan p;
  p.id = id;
  p.days = days;
  p.price = price;
  return p;
}

// The default of 2 devices and the 0.5 per day are behind most numbers below. One extra device
// over 30 days costs 15.
Tariff family(std::int64_t id, std::string type, std::vector<PricingPlan> plans, bool trial = false) {
  Tariff t;
  t.id = id;
  t.name = "F" + std::to_string(id);
  t.tariffType = std::move(type);
  t.defaultDevices = 2;
  t.devicePricePerDay = 0.5;
  t.isTrial = trial;
  t.pricingPlans = std::move(plans);
  return t;
}

Subscription owned(std::optional<Tariff> tariff) {
  Subscription s;
  s.id = 7;
  s.tariffInfo = std::move(tariff);
  return s;
}

TEST(RenewRules, RenewableFamiliesOfARenewalAndOfATrial) {
  const auto standard = family(4, "standard", {periodPlan(41, 30, 1000)});
  const auto empty = family(5, "standard", {});
  const auto other = family(6, "family", {periodPlan(61, 30, 500)});
  const auto trial = family(9, "trial", {periodPlan(91, 3, 0)}, true);
  EXPECT_EQ(renewableTariffs(owned(standard), nullptr), std::vector<Tariff>{standard});
  EXPECT_TRUE(renewableTariffs(owned(empty), nullptr).empty());
  EXPECT_TRUE(renewableTariffs(owned(std::nullopt), nullptr).empty());
  EXPECT_FALSE(isTrialRenewal(owned(std::nullopt)));
  ASSERT_TRUE(isTrialRenewal(owned(trial)));
  EXPECT_TRUE(renewableTariffs(owned(trial), nullptr).empty()) << "nothing before the families arrive";
  // Two entries must drop out: the trial itself and the family without plans. The other two keep
  // their order with the "family" type first, so the preference for "standard" is tested against
  // the plain first entry.
  const std::vector<Tariff> loaded{trial, other, empty, standard};
  EXPECT_EQ(renewableTariffs(owned(trial), &loaded), (std::vector<Tariff>{other, standard}));
  EXPECT_EQ(preferredRenewTariff({other, standard})->id, 4) << "the first standard";
  EXPECT_EQ(preferredRenewTariff({other})->id, 6);
  EXPECT_FALSE(preferredRenewTariff({}));
}

TEST(RenewRules, TheDeviceCountSentWithQuotesAndThePurchase) {
  const auto standard = family(4, "standard", {periodPlan(41, 30, 1000)});
  auto s = owned(standard);
  EXPECT_EQ(renewDevicesCount(s, std::nullopt), std::nullopt);
  EXPECT_EQ(renewDevicesCount(s, family(3, "traffic_based", {})), std::nullopt);
  EXPECT_EQ(renewDevicesCount(s, standard), 2) << "the family's default";
  // From here each step sets a field that outranks the earlier source: the default of 2 gives way
  // to the current 4, and that to the pending 3.
  s.devicesCount = 4;
  EXPECT_EQ(renewDevicesCount(s, standard), 4);
  s.pendingDevicesCount = 3;
  EXPECT_EQ(renewDevicesCount(s, standard), 3) << "the limit scheduled for the renewal";
  EXPECT_EQ(renewDevicesCount(owned(std::nullopt), standard), 1);
  auto trial = owned(family(9, "trial", {}, true));
  trial.devicesCount = 5;
  EXPECT_EQ(renewDevicesCount(trial, standard), 2) << "a trial starts with the new family's default";
}

TEST(RenewRules, PricesFromQuotesOrLocalEstimatesLessTheKnownDiscount) {
  const auto standard = family(4, "standard", {periodPlan(41, 30, 1000), periodPlan(42, 90, 900)});
  auto s = owned(standard);
  // The plan has no base of its own and counts from one device, so two devices cost 1000 + 15 =
  // 1015 although the family's default is 2.
  s.devicesCount = 2;
  RenewSheetState state;
  state.selectedTariff = standard;
  EXPECT_DOUBLE_EQ(renewPlanPrice(state, s, standard.pricingPlans[0]), 1015);
  // 10% off 1015 is 913.5, which rounds to 914. With three devices below it is 1030 × 0.9 = 927.
  state.lastDiscountPercent = 10;
  EXPECT_DOUBLE_EQ(renewPlanPrice(state, s, standard.pricingPlans[0]), 914) << "913.5 away from zero";
  s.devicesCount = 3;
  EXPECT_DOUBLE_EQ(renewPlanPrice(state, s, standard.pricingPlans[0]), 927);
  // The known discount of 10% stays set from here on, so the unchanged 1030 shows that a quote is
  // not discounted again. Once the quote has a discounted total, that one is used.
  CalculatePriceResponse quote;
  quote.totalPrice = 1030;
  state.quotes[41] = quote;
  EXPECT_DOUBLE_EQ(renewPlanPrice(state, s, standard.pricingPlans[0]), 1030) << "a quote without a discount";
  quote.discountedTotal = 880;
  state.quotes[41] = quote;
  EXPECT_DOUBLE_EQ(renewPlanPrice(state, s, standard.pricingPlans[0]), 880);
  EXPECT_DOUBLE_EQ(priceLessKnownDiscount(299, 15), 254);
  EXPECT_DOUBLE_EQ(priceLessKnownDiscount(299, 0), 299);
  EXPECT_DOUBLE_EQ(priceLessKnownDiscount(299, std::nullopt), 299);
  EXPECT_DOUBLE_EQ(priceLessKnownDiscount(299, 100), 0);
  // 150% off would be 299 × −0.5, and the result stops at 0.
  EXPECT_DOUBLE_EQ(priceLessKnownDiscount(299, 150), 0);
}

TEST(RenewRules, ActiveUntilCountsFromALaterExpiryElseFromNow) {
  const auto standard = family(4, "standard", {periodPlan(41, 30, 1000)});
  // A fixed moment instead of the real clock keeps the expected dates exact.
  const std::int64_t now = 1'800'000'000'000;
  auto s = owned(standard);
  s.expiryTime = now + 5 * kDay;
  EXPECT_EQ(renewActiveUntil(s, standard, standard.pricingPlans[0], now), now + 35 * kDay);
  s.expiryTime = now - 5 * kDay;
  EXPECT_EQ(renewActiveUntil(s, standard, standard.pricingPlans[0], now), now + 30 * kDay);
  // The two days left on the trial are not added: the result is 30 days from now, not 32.
  auto trial = owned(family(9, "trial", {}, true));
  trial.expiryTime = now + 2 * kDay;
  EXPECT_EQ(renewActiveUntil(trial, standard, standard.pricingPlans[0], now), now + 30 * kDay);
  EXPECT_EQ(renewActiveUntil(s, family(3, "traffic_based", {}), standard.pricingPlans[0], now), std::nullopt);
  EXPECT_EQ(renewActiveUntil(s, standard, periodPlan(43, std::nullopt, 5), now), std::nullopt);
  // Days the service should never send run to the end of time, not around it.
  EXPECT_EQ(renewActiveUntil(s, standard, periodPlan(44, std::numeric_limits<std::int64_t>::max() / 1000, 5), now),
            std::numeric_limits<std::int64_t>::max());
}

TEST(RenewRules, PlanRowTexts) {
  const RenewTexts& en = renewTexts.en;
  const RenewTexts& ru = renewTexts.ru;
  struct Case {
    const RenewTexts* texts;
    PricingPlan plan;
    double price;
    bool traffic;
    std::string title;
    std::optional<std::string> subtitle;
  };
  // A traffic plan here has no days, which also shows that its title and subtitle never need them.
  auto gb = [](std::optional<std::int64_t> g) {
    PricingPlan p;
    p.trafficLimitGb = g;
    return p;
  };
  // The rows for 31 and 32 days sit on both sides of the limit for the monthly hint. 320 × 30 / 32
  // is 300, and 1399 × 30 / 360 is 116.58 after rounding.
  const Case cases[] = {
      {&en, periodPlan(1, 90, 900), 900, false, "90 days", "≈ 300 ₽/mo"},
      {&ru, periodPlan(1, 90, 900), 900, false, "90 дн.", "≈ 300 ₽/мес"},
      {&en, periodPlan(1, 30, 1000), 1000, false, "30 days", std::nullopt},
      {&en, periodPlan(1, 31, 1000), 1000, false, "31 days", std::nullopt},
      {&en, periodPlan(1, 32, 320), 320, false, "32 days", "≈ 300 ₽/mo"},
      {&en, periodPlan(1, 360, 1399), 1399, false, "360 days", "≈ 116.58 ₽/mo"},
      {&en, gb(100), 349, true, "100 GB", std::nullopt},
      {&ru, gb(std::nullopt), 349, true, "0 ГБ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renewPlanTitle(*c.texts, c.plan, c.traffic), c.title);
    EXPECT_EQ(renewPlanSubtitle(*c.texts, c.plan, c.price, c.traffic), c.subtitle) << c.title;
  }
}

TEST(RenewRules, PayButtonWords) {
  const PayButtonWords renew{renewTexts.en.renewWithBonuses, renewTexts.en.renewFor, renewTexts.en.topUp};
  const PayButtonWords renewRu{renewTexts.ru.renewWithBonuses, renewTexts.ru.renewFor, renewTexts.ru.topUp};
  struct Case {
    const PayButtonWords* words;
    double price, balance, bonus;
    bool useBonus;
    std::string label;
  };
  // A balance of 699.995 leaves 0.005 to pay, and the label shows it as 0.01, so the button never
  // asks for a top-up of 0 here. One step further, at exactly 700, the wallet is enough.
  const Case cases[] = {
      {&renew, 700, 500, 0, false, "Top up 200 ₽"},
      {&renew, 700, 699.995, 0, false, "Top up 0.01 ₽"},
      {&renew, 700, 700, 0, false, "Renew for 700 ₽"},
      {&renew, 1015, 5000, 0, false, "Renew for 1" + kNbsp + "015 ₽"},
      {&renew, 700, 0, 1000, true, "Renew with bonuses"},
      {&renewRu, 700, 0, 1000, true, "Продлить бонусами"},
      {&renewRu, 700, 100, 0, false, "Пополнить на 600 ₽"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payButtonLabel(*c.words, c.price, {c.balance, c.bonus}, c.useBonus), c.label) << c.balance;
  }
}

}  // namespace
}  // namespace qv
