// The choice controls' rules without a display: the families the picker offers, the chip
// labels, the device unit word and where the device track stands and what a tap on it asks.
#include "features/billing/plans/plan_choice_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Sets only what the picker's rule looks at: the id and the type.
Tariff family(std::int64_t id, const char* type) {
  Tariff t;
  t.id = id;
  t.tariffType = type;
  return t;
}

TEST(PlanChoiceRules, ThePickerOffersTheFirstOfEachKindOrOneCard) {
  struct Case {
    std::vector<Tariff> tariffs;
    std::int64_t period, traffic;
    bool single;
  };
  // The second case puts traffic first, so the result depends on the kind and not on the place in
  // the list. In the last two one kind is missing, both places hold the same family and `single`
  // follows.
  const Case cases[] = {
      {{family(1, "standard"), family(2, "standard"), family(3, "traffic_based")}, 1, 3, false},
      {{family(3, "traffic_based"), family(1, "standard"), family(4, "traffic_based")}, 1, 3, false},
      {{family(3, "traffic_based"), family(4, "traffic_based")}, 3, 3, true},
      {{family(1, "standard")}, 1, 1, true},
  };
  for (const auto& c : cases) {
    const PlanPickerOffer offer = planPickerOffer(c.tariffs);
    EXPECT_EQ(offer.period.id, c.period);
    EXPECT_EQ(offer.traffic.id, c.traffic);
    EXPECT_EQ(offer.single, c.single);
  }
}

TEST(PlanChoiceRules, ChipsReadDaysOrGigabytesInEachLanguage) {
  PricingPlan month;
  month.days = 30;
  PricingPlan pack;
  pack.trafficLimitGb = 50;
  // Has no amount at all, so its chip must read 0.
  PricingPlan empty;
  EXPECT_EQ(planChipLabel(plansTexts.en, month, false), "30 d");
  EXPECT_EQ(planChipLabel(plansTexts.ru, month, false), "30 дн");
  EXPECT_EQ(planChipLabel(plansTexts.en, pack, true), "50 GB");
  EXPECT_EQ(planChipLabel(plansTexts.ru, pack, true), "50 ГБ");
  EXPECT_EQ(planChipLabel(plansTexts.en, empty, true), "0 GB");
}

TEST(PlanChoiceRules, TheDeviceWordFollowsEachLanguagesPlurals) {
  // 21 is plural in English, while in Russian it takes the singular form, as the table below has
  // it.
  const std::pair<std::int64_t, const char*> en[] = {{1, "device"}, {2, "devices"}, {0, "devices"}, {21, "devices"}};
  for (const auto& [n, word] : en) EXPECT_EQ(deviceUnitWord(AppLanguage::en, n), word) << n;
  // 11 takes the form of 5 although it ends in 1; 21 and 22 go back to the forms of 1 and 2.
  const std::pair<std::int64_t, const char*> ru[] = {{1, "устройство"}, {2, "устройства"}, {4, "устройства"}, {5, "устройств"},
                                                     {11, "устройств"}, {21, "устройство"}, {22, "устройства"}, {0, "устройств"}};
  for (const auto& [n, word] : ru) EXPECT_EQ(deviceUnitWord(AppLanguage::ru, n), word) << n;
}

TEST(PlanChoiceRules, TheTrackMapsTapsToTheNearestCountWithinItsBounds) {
  // A 222 px track: the rail runs from 11 to 211, 200 px for the span.
  struct Case {
    double x, width;
    std::int64_t min, max;
    std::optional<std::int64_t> value;
  };
  // 36 is the exact halfway point: 25 / 200 of four steps is 0.5, which rounds up to 2, while 35.9
  // stays at 1. For 1…40 the middle gives 19.5 steps, rounded to 20, so 21. Widths 22 and 10 leave
  // no usable length, and equal or reversed bounds no span.
  const Case cases[] = {
      {11, 222, 1, 5, 1},   {211, 222, 1, 5, 5},   {0, 222, 1, 5, 1},    {400, 222, 1, 5, 5},
      {61, 222, 1, 5, 2},   {36, 222, 1, 5, 2},    {35.9, 222, 1, 5, 1}, {111, 222, 1, 40, 21},
      {111, 222, 3, 3, {}}, {111, 222, 5, 1, {}},  {5, 22, 1, 5, {}},    {5, 10, 1, 5, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trackValueAt(c.x, c.width, c.min, c.max), c.value) << c.x << " on " << c.width << " for " << c.min << "…" << c.max;
  }
  EXPECT_DOUBLE_EQ(trackFraction(1, 5, 3), 0.5);
  // Counts outside the bounds stop at the ends of the track instead of leaving it.
  EXPECT_DOUBLE_EQ(trackFraction(1, 5, 9), 1);
  EXPECT_DOUBLE_EQ(trackFraction(1, 5, 0), 0);
  EXPECT_DOUBLE_EQ(trackFraction(4, 4, 4), 0);
  EXPECT_EQ(trackDotCount(1, 5), 5);
  // A span of 30 is the last one with dots; one step more and there are none.
  EXPECT_EQ(trackDotCount(1, 31), 31);
  EXPECT_EQ(trackDotCount(1, 32), 0);
  EXPECT_EQ(trackDotCount(1, 40), 0);
  EXPECT_EQ(trackDotCount(2, 2), 0);
}

}  // namespace
}  // namespace qv
