// The status, usage and notice rules of a subscription, case by case, in both languages; the
// days left read a test clock.
#include "features/subscriptions/rules/subscription_status.h"

#include <gtest/gtest.h>

#include "platform/async/test_clock.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
// Milliseconds, the unit of expiryTime and createdAt, so the tests below add days straight onto
// epochMs values.
constexpr std::int64_t kDay = 86'400'000;

// The defaults describe an active, owned time plan without any figures, so a case names only what
// differs. The initialisers are designated, and C++ wants them in declaration order: moving a
// field here breaks the cases that name it.
struct Plan {
  bool traffic = false;
  bool active = true;
  std::optional<std::int64_t> daysLeft;
  std::optional<std::int64_t> limit;
  std::optional<double> used;
  bool owner = true;
  std::string status = "active";
};

// Sets nothing for expiryTime, createdAt, autoRenew or tariffName. Those stay at the defaults of
// Subscription, and a test that needs one assigns it on the returned copy.
Subscription planOf(const Plan& p) {
  Subscription s;
  s.id = 7;
  s.isActive = p.active;
  s.tariffType = p.traffic ? std::optional<std::string>("traffic_based") : std::optional<std::string>("standard");
  s.daysLeft = p.daysLeft;
  s.trafficLimitGb = p.limit;
  s.trafficUsedGb = p.used;
  s.isOwner = p.owner;
  s.status = p.status;
  return s;
}

// The static shared pointer holds the table for the rest of the run, so the returned reference
// stays valid between tests.
const AppL& en() {
  static const auto l = appLFor(AppLanguage::en);
  return *l;
}
const AppL& ru() {
  static const auto l = appLFor(AppLanguage::ru);
  return *l;
}

// duration_cast drops any fraction of a millisecond, which gives the whole figure the model's
// times are compared with.
std::int64_t epochMs(async::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The rows follow the precedence: a limit of 0 comes before inactivity, and inactivity before the
// days or gigabytes left. The traffic boundary is inclusive: 45 of 50 GB used leaves 5 GB, exactly
// 10 %, and is expiring, while 44.9 leaves 5.1 GB and is active.
TEST(SubscriptionStatusRules, TheFirstRuleThatHoldsDecides) {
  const struct {
    const char* what;
    Plan plan;
    SubStatus status;
  } cases[] = {
      {"a 0 GB limit is free, even inactive", {.traffic = true, .active = false, .limit = 0}, SubStatus::free},
      {"no limit is not 0", {.traffic = true, .active = true}, SubStatus::active},
      {"inactive is expired", {.traffic = true, .active = false, .limit = 50}, SubStatus::expired},
      {"inactive whatever the days say", {.active = false, .daysLeft = 30}, SubStatus::expired},
      {"3 days is still expiring", {.daysLeft = 3}, SubStatus::expiring},
      {"0 days is expiring", {.daysLeft = 0}, SubStatus::expiring},
      {"negative days are expiring", {.daysLeft = -2}, SubStatus::expiring},
      {"4 days is active", {.daysLeft = 4}, SubStatus::active},
      {"no days is active", {}, SubStatus::active},
      {"exactly 10 % left is expiring", {.traffic = true, .limit = 50, .used = 45.0}, SubStatus::expiring},
      {"just over 10 % left is active", {.traffic = true, .limit = 50, .used = 44.9}, SubStatus::active},
      {"over the limit is expiring", {.traffic = true, .limit = 50, .used = 60.0}, SubStatus::expiring},
  };
  for (const auto& c : cases) {
    // Compared as names, so that a failure prints a readable status instead of an enum's raw
    // value.
    EXPECT_EQ(toString(subscriptionStatus(planOf(c.plan))), toString(c.status)) << c.what;
  }
  EXPECT_EQ(toString(SubStatus::expiring), "SubStatus.expiring");
  EXPECT_EQ(static_cast<int>(SubStatus::free), 3) << "the chips switch on the index";
}

TEST(SubscriptionStatusRules, SeatStatusReadsTheWireValueExactly) {
  EXPECT_EQ(seatStatusOf(planOf({.status = "pending_revoke"})), SeatStatus::pendingRevoke);
  // A capital letter is enough to miss the match, and the seat then falls back to active, as it
  // does for an empty status.
  EXPECT_EQ(seatStatusOf(planOf({.status = "Provisioning"})), SeatStatus::active);
  EXPECT_EQ(seatStatusOf(planOf({.status = ""})), SeatStatus::active);
  EXPECT_TRUE(isProvisioning(planOf({.status = "provisioning"})));
  EXPECT_EQ(seatStatusName(SeatStatus::pendingRevoke), "SeatStatus.pendingRevoke");

  // The first plan meets the three conditions; the next three break one each: the raw status, the
  // plan type, then the ownership.
  EXPECT_TRUE(canOpenSeatDevices(planOf({.owner = false})));
  EXPECT_FALSE(canOpenSeatDevices(planOf({.owner = false, .status = "revoked"})));
  EXPECT_FALSE(canOpenSeatDevices(planOf({.traffic = true, .limit = 5, .owner = false})));
  EXPECT_FALSE(canOpenSeatDevices(planOf({})));

  EXPECT_TRUE(needsRenewReminder(planOf({.daysLeft = 2, .owner = false})));
  // Inactive means expired, which would call for a reminder, but the provisioning seat suppresses
  // it.
  EXPECT_FALSE(needsRenewReminder(planOf({.active = false, .owner = false, .status = "provisioning"})));
  EXPECT_FALSE(needsRenewReminder(planOf({.daysLeft = 20, .owner = false})));
}

TEST(SubscriptionStatusRules, DaysLeftRoundUpFromTheClock) {
  async::TestClock clock;
  const std::int64_t now = epochMs(clock.now());
  // Leaving out `days` means the service sent no figure, so the result has to come from the expiry
  // and the clock.
  auto at = [&](std::int64_t expiry, std::optional<std::int64_t> days = std::nullopt) {
    auto s = planOf({.daysLeft = days});
    s.expiryTime = expiry;
    return daysLeftOf(s);
  };
  EXPECT_EQ(at(now + 1), 1) << "1 ms left is a day";
  EXPECT_EQ(at(now), 0);
  // A full day past the expiry still gives 0: the computed figure stops there, and only one sent
  // by the service can be negative.
  EXPECT_EQ(at(now - kDay), 0);
  EXPECT_EQ(at(now + kDay), 1);
  EXPECT_EQ(at(now + kDay + 1), 2);
  // An expiry of 0 counts as no expiry, not as a date in 1970 that would give 0 days.
  EXPECT_EQ(at(0), std::nullopt);
  EXPECT_EQ(at(now + 9 * kDay, -4), -4) << "the service's figure wins, negative too";
}

TEST(SubscriptionStatusRules, ProgressSharesAndTones) {
  async::TestClock clock;
  const std::int64_t now = epochMs(clock.now());
  // Builds a time plan that started daysBefore ago and ends in daysAfter; the term is their sum.
  // Without a figure from the service, the days left come from the clock, rounded up.
  auto term = [&](double daysBefore, double daysAfter) {
    auto s = planOf({});
    s.createdAt = now - static_cast<std::int64_t>(daysBefore * kDay);
    s.expiryTime = now + static_cast<std::int64_t>(daysAfter * kDay);
    return subscriptionProgress(s);
  };
  // The 2.5 days count as 3, so the share is 3 / 32.5 = 9.2 %, shown as 9. The unrounded 2.5 would
  // give 7.7 % and show 8.
  EXPECT_EQ(term(30, 2.5), (SubscriptionProgress{9, SubProgressTone::warn})) << "3 of 32.5 days";
  EXPECT_EQ(term(22, 8)->tone, SubProgressTone::ok) << "8 of 30 days";
  // The same 8 days as in the line above, but 8 % of the term instead of 27 %: here the share
  // alone turns the tone to warn.
  EXPECT_EQ(term(92, 8)->tone, SubProgressTone::warn) << "8 of 100 days";
  // 1.5 days count as 2, which is 17 % of the 11.5-day term. That share is larger than in the warn
  // cases above, so it is the small number of days that makes this danger.
  EXPECT_EQ(term(10, 1.5)->tone, SubProgressTone::danger);
  EXPECT_EQ(subscriptionProgress(planOf({})), std::nullopt) << "no term";

  // 60 of 50 GB used would leave -10; the remainder stops at 0, so the percentage never goes
  // negative.
  EXPECT_EQ(subscriptionProgress(planOf({.traffic = true, .limit = 50, .used = 60.0})),
            (SubscriptionProgress{0, SubProgressTone::danger}));
  EXPECT_EQ(subscriptionProgress(planOf({.traffic = true, .limit = 50, .used = 45.0})),
            (SubscriptionProgress{10, SubProgressTone::warn}));
  // One GB of 8 is left. The tone stays ok because traffic is judged by its share here, and 12.5 %
  // lies above the 10 % that gives warn.
  EXPECT_EQ(subscriptionProgress(planOf({.traffic = true, .limit = 8, .used = 7.0})),
            (SubscriptionProgress{13, SubProgressTone::ok})) << "12.5 % rounds half away from zero";
  EXPECT_EQ(subscriptionProgress(planOf({.traffic = true})), std::nullopt);
}

TEST(SubscriptionStatusRules, UsageFiguresAndColours) {
  const auto over = planOf({.traffic = true, .limit = 50, .used = 60.0});
  // Only the remainder is clamped: usedGb keeps the real 60, beyond the limit.
  EXPECT_EQ(subscriptionUsage(over), (SubscriptionUsage{.limitGb = 50, .remainingGb = 0.0, .usedGb = 60.0}));
  EXPECT_EQ(subscriptionUsage(planOf({.traffic = true, .used = 2.0})), (SubscriptionUsage{.usedGb = 2.0}));
  // An inactive plan reports 0 days even though the service sent 9, so the figures cannot
  // contradict the expired flag.
  EXPECT_EQ(subscriptionUsage(planOf({.active = false, .daysLeft = 9})), (SubscriptionUsage{.expired = true, .daysLeft = 0}));

  const AppPalette& p = AppPalette::light();
  EXPECT_EQ(usageColour(p, planOf({.active = false})), p.danger);
  EXPECT_EQ(usageColour(p, over), p.danger) << "a progress in danger";
  // 5 of 50 GB left is a progress of 10 % in the warn tone, and the colour follows that tone.
  EXPECT_EQ(usageColour(p, planOf({.traffic = true, .limit = 50, .used = 45.0})), p.warning);
  EXPECT_EQ(usageColour(p, planOf({.daysLeft = 20})), p.textMuted);
}

TEST(SubscriptionStatusRules, UsageTextsInBothLanguages) {
  // The language is passed explicitly, so these four checks do not depend on the interface
  // language.
  EXPECT_EQ(formatGb(12.34, false, AppLanguage::en), "12.3");
  EXPECT_EQ(formatGb(12.34, false, AppLanguage::ru), "12,3");
  // Compact drops the decimal from 10 upwards, so 45.6 rounds to 46; 9.94 below stays under 10 and
  // keeps one decimal.
  EXPECT_EQ(formatGb(45.6, true, AppLanguage::en), "46");
  EXPECT_EQ(formatGb(9.94, true, AppLanguage::en), "9.9");

  // Expected texts are joined with this no-break space; a plain blank in the result would look the
  // same in a failure message but not compare equal.
  const std::string nb = "\u00A0";
  // What is left is written compactly, what is used is not: 50 - 4.4 = 45.6 reads 46, while 12.34
  // used reads 12.3. An overrun reads 0.0, since 0 is below 10 and keeps its decimal. The days 1,
  // 3, 5 and 21 cover the three Russian plural forms; 21 takes the form of 1.
  const struct {
    Plan plan;
    std::string en, ru;
  } cases[] = {
      {{.traffic = true, .used = 3.14}, "3.1" + nb + "GB" + nb + "used", "3,1" + nb + "ГБ" + nb + "использовано"},
      {{.traffic = true, .used = 12.34}, "12.3" + nb + "GB" + nb + "used", "12,3" + nb + "ГБ" + nb + "использовано"},
      {{.traffic = true, .limit = 50, .used = 4.4}, "46" + nb + "of" + nb + "50" + nb + "GB",
       "46" + nb + "из" + nb + "50" + nb + "ГБ"},
      {{.traffic = true, .limit = 50, .used = 60.0}, "0.0" + nb + "of" + nb + "50" + nb + "GB",
       "0,0" + nb + "из" + nb + "50" + nb + "ГБ"},
      {{.traffic = true, .active = false, .limit = 50}, "Expired", "Истекла"},
      {{.active = false}, "Expired", "Истекла"},
      {{.daysLeft = 1}, "1" + nb + "day", "1" + nb + "день"},
      {{.daysLeft = 3}, "3" + nb + "days", "3" + nb + "дня"},
      {{.daysLeft = 5}, "5" + nb + "days", "5" + nb + "дней"},
      {{.daysLeft = 21}, "21" + nb + "days", "21" + nb + "день"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usageText(en(), planOf(c.plan)), c.en);
    EXPECT_EQ(usageText(ru(), planOf(c.plan)), c.ru);
  }
  // Without a limit nothing can be said to remain; the used figure is a fallback that usageText
  // adds.
  EXPECT_EQ(usageRemainingText(en(), planOf({.traffic = true, .used = 1.0})), std::nullopt);
}

TEST(SubscriptionStatusRules, TheMetaLineJoinsWhatIsThere) {
  auto named = planOf({.daysLeft = 12});
  named.tariffName = "  Pro  ";
  const auto spans = metaLineSpans(en(), named);
  // ASSERT ends the test on a wrong size, before the indexing below could read past the vector.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].text, "Pro");
  EXPECT_EQ(spans[1].text, "  \u00B7  ");
  EXPECT_EQ(spans[2].colour, std::optional<PaletteRole>(&AppPalette::textMuted));
  EXPECT_EQ(spans[2].weight, std::nullopt) << "muted keeps the line's weight";

  auto blankName = planOf({.active = false});
  // A name made only of blanks counts as absent once trimmed, so neither it nor a separator
  // appears.
  blankName.tariffName = "   ";
  const auto alone = metaLineSpans(en(), blankName);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].text, "Expired");
  EXPECT_EQ(alone[0].weight, 600);
  EXPECT_FALSE(hasMetaLine(en(), planOf({})));
  EXPECT_TRUE(hasMetaLine(en(), named));
}

TEST(SubscriptionStatusRules, BadgesSeatTextsAndNotices) {
  // For a participant, a provisioning, pending_revoke or failed seat replaces the plan's own
  // status in the badge.
  const struct {
    Plan plan;
    PaletteRole colour;
    std::string en, ru;
  } badges[] = {
      {{.daysLeft = 20}, &AppPalette::success, "Active", "Активна"},
      {{.daysLeft = 2}, &AppPalette::warning, "Expiring soon", "Скоро истечёт"},
      {{.active = false}, &AppPalette::danger, "Expired", "Истекла"},
      {{.traffic = true, .limit = 0}, &AppPalette::textMuted, "Free", "Бесплатная"},
      {{.owner = false, .status = "provisioning"}, &AppPalette::warning, "Connecting…", "Подключается…"},
      {{.owner = false, .status = "pending_revoke"}, &AppPalette::danger, "Revoking…", "Отзывается…"},
      {{.owner = false, .status = "failed"}, &AppPalette::danger, "Error", "Ошибка"},
      {{.status = "failed"}, &AppPalette::success, "Active", "Активна"},  // an owner has no seat
  };
  for (const auto& b : badges) {
    EXPECT_EQ(subscriptionStatusBadge(planOf(b.plan), AppLanguage::en), (StatusBadge{b.colour, b.en}));
    EXPECT_EQ(subscriptionStatusBadge(planOf(b.plan), AppLanguage::ru), (StatusBadge{b.colour, b.ru}));
  }
  EXPECT_EQ(seatStatusText(SeatStatus::revoked, AppLanguage::ru), "Активен");

  // Three copies that differ by one step each. The trial keeps autoRenew true, so its notice about
  // access ending shows that the tariff type is looked at before the renewal flag.
  auto expiringOwned = planOf({.daysLeft = 2});
  expiringOwned.autoRenew = false;
  auto renewing = expiringOwned;
  renewing.autoRenew = true;
  auto trial = renewing;
  trial.tariffType = "trial";
  EXPECT_EQ(subscriptionNoticeFor(en(), expiringOwned)->text, "Auto-renewal is off — renew manually to keep access");
  EXPECT_EQ(subscriptionNoticeFor(ru(), renewing)->text, "Продлится автоматически с баланса");
  EXPECT_EQ(subscriptionNoticeFor(ru(), renewing)->colour, std::nullopt);
  EXPECT_EQ(subscriptionNoticeFor(en(), trial)->text, "Access ends in 2 days");
  EXPECT_EQ(subscriptionNoticeFor(ru(), trial)->text, "Доступ закончится через 2 дня");
  EXPECT_EQ(subscriptionNoticeFor(en(), planOf({.daysLeft = 1, .owner = false}))->text,
            "This subscription ends soon — only the owner can renew it");
  EXPECT_EQ(subscriptionNoticeFor(en(), planOf({.active = false, .owner = false}))->icon, "schedule");
  EXPECT_EQ(subscriptionNoticeFor(ru(), planOf({.active = false}))->text,
            "Подписка закончилась — продлите, чтобы снова подключаться");
  // 44 of 50 GB used leaves 6 GB, or 12 %. The status would still be active at that point, so the
  // traffic notice starts earlier than the 10 % of the expiring status.
  EXPECT_EQ(subscriptionNoticeFor(en(), planOf({.traffic = true, .limit = 50, .used = 44.0}))->text,
            "You're almost out of traffic");
  EXPECT_EQ(subscriptionNoticeFor(en(), planOf({.traffic = true, .limit = 50, .used = 10.0})), std::nullopt);
  // A seat still being set up may be inactive without having expired, so it gets no notice and,
  // further down, asks for no attention.
  EXPECT_EQ(subscriptionNoticeFor(en(), planOf({.active = false, .owner = false, .status = "provisioning"})), std::nullopt);

  EXPECT_FALSE(needsAttention(renewing)) << "renews by itself";
  EXPECT_TRUE(needsAttention(expiringOwned));
  EXPECT_TRUE(needsAttention(planOf({.traffic = true, .limit = 50, .used = 44.0})));
  EXPECT_FALSE(needsAttention(planOf({.daysLeft = 20})));
  EXPECT_FALSE(needsAttention(planOf({.active = false, .owner = false, .status = "provisioning"})));
  // A traffic plan has no auto-renewal to offer, even when owned and active.
  EXPECT_FALSE(offersAutoRenewal(planOf({.traffic = true, .limit = 50})));
}

}  // namespace
}  // namespace qv
