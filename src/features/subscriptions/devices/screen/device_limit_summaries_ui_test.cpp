// The device-limit summary cards as the sheet builds them, read back row by row in both
// languages: the raise's price rows and counted words, the renewal price of a decrease with the
// old price struck through, and the rows that go when the subscription's plan cannot be priced.
#include "features/subscriptions/devices/screen/device_limit_summaries.h"

#include <gtest/gtest.h>

#include "features/billing/checkout/checkout_controls.h"
#include "features/subscriptions/devices/screen/device_limit_testing.h"
#include "features/subscriptions/devices/screen/devices_texts.h"
#include "shell/l10n/app_l.h"

namespace qv {
// Its own namespace: the build joins this file with the screen's tests.
namespace limit_summaries {
namespace {

// One day in milliseconds, the unit of `expiryTime`.
constexpr std::int64_t kDay = 86'400'000;

// At 0.5 a day, one extra device adds 15 to a 30-day renewal. `owned` uses the same rate, so the
// family passed to a card agrees with the one inside the subscription.
Tariff family() { return test::adjustableFamily(0.5); }

Subscription owned(std::int64_t devices, std::int64_t expiry) { return test::ownedOfFamily(devices, expiry, 0.5); }

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Passes zero shared devices, so no slots given away affect the range. Expiry is judged against
// the real clock, which is why the tests set it days away from now.
DeviceLimitRange rangeOf(const Subscription& s) {
  return deviceLimitRangeOf(std::chrono::system_clock::now(), 0, s, s.tariffInfo);
}

// The plan costs 1000 with one device included, so three devices renew at 1000 + 2 × 15 = 1030 and
// two at 1015. The expected strings hold a no-break space between the thousands.
TEST(DeviceLimitSummariesTest, DecreaseShowsTheLowerRenewalBesideTheOldOne) {
  const auto en = appLFor(AppLanguage::en);
  const Subscription s = owned(3, nowMs() + 10 * kDay);
  DeviceDecreaseSummary card(*en, s, family(), rangeOf(s), 2);
  // Stops the test on a missing row, since the next lines dereference the result.
  ASSERT_NE(card.row("Renewal · 30 days"), nullptr);
  EXPECT_EQ(card.row("Renewal · 30 days")->content().value, "1\u00a0015 ₽");
  EXPECT_EQ(card.row("Renewal · 30 days")->content().note, "1\u00a0030 ₽");
  EXPECT_EQ(card.row("Paid now")->content().value, "3 devices");
  EXPECT_EQ(card.row("From renewal")->content().value, "2 devices");
  EXPECT_TRUE(card.row("From renewal")->content().emphasised);
  // The date itself depends on the day of the run, so the test only checks that the text for an
  // expired subscription is not used.
  EXPECT_NE(card.row("Takes effect")->content().value, "On renewal");

  const auto ru = appLFor(AppLanguage::ru);
  // An expiry one day back makes the range expired, which swaps the date for the renewal wording
  // while the price stays 1015.
  const Subscription expired = owned(3, nowMs() - kDay);
  DeviceDecreaseSummary lapsed(*ru, expired, family(), rangeOf(expired), 2);
  EXPECT_EQ(lapsed.row("Вступит в силу")->content().value, "При продлении");
  EXPECT_EQ(lapsed.row("Продление · 30 дн.")->content().value, "1\u00a0015 ₽");
}

TEST(DeviceLimitSummariesTest, NoRenewalRowWithoutAPlanThatCanBePriced) {
  const auto en = appLFor(AppLanguage::en);
  // Three ways to have no price: no plan id, an id that is not in the family's list, and plan 41,
  // which exists but has no number of days.
  const std::pair<const char*, std::optional<std::int64_t>> plans[] = {
      {"no plan", std::nullopt}, {"a plan the family lacks", 99}, {"a plan without days", 41}};
  for (const auto& [what, plan] : plans) {
    Subscription s = owned(3, nowMs() + 10 * kDay);
    s.pricingPlanId = plan;
    DeviceDecreaseSummary decrease(*en, s, family(), rangeOf(s), 2);
    // The rows left are the paid count, the count from renewal and the effective date; the keep
    // card below is left with its count alone.
    EXPECT_EQ(decrease.rows().size(), 3u) << what;
    DeviceKeepSummary keep(*en, s, family(), rangeOf(s));
    EXPECT_EQ(keep.rows().size(), 1u) << what;
  }
  // The counterpart with plan 40 intact: the price row returns at 1030 for the current three
  // devices, without a note.
  const Subscription s = owned(3, nowMs() + 10 * kDay);
  DeviceKeepSummary keep(*en, s, family(), rangeOf(s));
  ASSERT_EQ(keep.rows().size(), 2u);
  EXPECT_EQ(keep.row("Renewal · 30 days")->content().value, "1\u00a0030 ₽");
  EXPECT_FALSE(keep.row("Renewal · 30 days")->content().note);
}

TEST(DeviceLimitSummariesTest, RaiseRowsAndTheCountedWords) {
  struct Case {
    AppLanguage language;
    std::int64_t added;
    const char* adding;
    const char* label;
  };
  // English needs two word forms and Russian three, so the Russian counts 1, 2 and 5 each select a
  // different ending.
  const Case cases[] = {
      {AppLanguage::en, 1, "+1 device", "Adding"},     {AppLanguage::en, 3, "+3 devices", "Adding"},
      {AppLanguage::ru, 1, "+1 устройство", "Добавляется"}, {AppLanguage::ru, 2, "+2 устройства", "Добавляется"},
      {AppLanguage::ru, 5, "+5 устройств", "Добавляется"},
  };
  for (const auto& c : cases) {
    const auto texts = appLFor(c.language);
    // The quote is filled in by hand and the card shows it as given: 31.5 is not the 0.50 × 2
    // devices × 11 days = 11 that the other rows below would suggest.
    DeviceRaiseQuote quote;
    quote.surcharge = 31.5;
    quote.balance = 100;
    quote.covered = true;
    quote.split.payFromBalance = 31.5;
    DeviceRaiseSummary card(*texts, family(), c.added, 3 + c.added, 11, quote);
    ASSERT_NE(card.row(c.label), nullptr) << c.adding;
    EXPECT_EQ(card.row(c.label)->content().value, c.adding);
  }
  // The daily price is checked with its two decimals, "0.50", and the total keeps them too because
  // 31.5 is not whole.
  const auto en = appLFor(AppLanguage::en);
  DeviceRaiseQuote quote;
  quote.surcharge = 31.5;
  DeviceRaiseSummary card(*en, family(), 2, 5, 11, quote);
  EXPECT_EQ(card.row("Plan")->content().value, "Premium · 5 devices");
  EXPECT_EQ(card.row("Price per device per day")->content().value, "0.50 ₽");
  EXPECT_EQ(card.row("Days remaining")->content().value, "11 d");
  EXPECT_EQ(card.row("Total")->content().value, "31.50 ₽");
  EXPECT_TRUE(card.row("Total")->content().emphasised);
}

}  // namespace
}  // namespace limit_summaries
}  // namespace qv
