// The centre's texts by rule: the unread summary's Russian plural forms, the category texts,
// the type icons, the link label and the time beside a notification.
#include "desktop/notifications/screens/notifications_texts.h"

#include <gtest/gtest.h>

#include "desktop/notifications/screens/notification_rows.h"
#include "platform/intl/intl.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The summary above the list is the table's counted text.
TEST(NotificationsTexts, UnreadSummaryTakesTheRussianPluralOfTheCount) {
  // Russian goes by the last digits: 1, 21 and 101 take the singular, while 11 and 111 do not
  // although they also end in 1. The forms for 2 and 5 happen to be spelled alike for this word.
  const struct {
    std::int64_t count;
    const char* english;
    const char* russian;
  } cases[] = {
      {1, "1 unread", "1 непрочитанное"},     {21, "21 unread", "21 непрочитанное"}, {2, "2 unread", "2 непрочитанных"},
      {5, "5 unread", "5 непрочитанных"},     {11, "11 unread", "11 непрочитанных"}, {12, "12 unread", "12 непрочитанных"},
      {101, "101 unread", "101 непрочитанное"}, {111, "111 unread", "111 непрочитанных"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appLEn()->unread(c.count), c.english);
    EXPECT_EQ(appLRu()->unread(c.count), c.russian);
  }
}

TEST(NotificationsTexts, CategoriesHaveTheirTitlesAndUnknownKeysShowThemselves) {
  EXPECT_EQ(categoryTitle(notificationsTexts.en, "promo"), "News & offers");
  EXPECT_EQ(categoryTitle(notificationsTexts.ru, "referral"), "Реферальная программа");
  EXPECT_EQ(categorySubtitle(notificationsTexts.en, "subscriptions"), "Expiry, renewals and remaining traffic");
  EXPECT_EQ(categorySubtitle(notificationsTexts.ru, "system"), "Безопасность аккаунта и важные изменения");
  // Asked through the Russian table, so the key must come back untranslated.
  EXPECT_EQ(categoryTitle(notificationsTexts.ru, "weekly_digest"), "weekly_digest");
  EXPECT_EQ(categorySubtitle(notificationsTexts.en, "weekly_digest"), std::nullopt);
}

// Pins the exact wording: rewording these texts in the table means changing them here too.
TEST(NotificationsTexts, TheDeleteAllWarningAndTheExplanationHoldInBothLanguages) {
  EXPECT_EQ(notificationsTexts.en.deleteAllMessage, "The list will be cleared. This cannot be undone.");
  EXPECT_EQ(notificationsTexts.ru.deleteAllMessage, "Весь список будет очищен. Это действие нельзя отменить.");
  EXPECT_EQ(notificationsTexts.en.settingsExplanation,
            "Choose what to hear about. Notifications arrive in the app and as push on your device.");
  EXPECT_EQ(notificationsTexts.ru.settingsExplanation,
            "Выберите, о чём сообщать. Уведомления приходят в приложение и пушем на устройство.");
  // Compares addresses, so pick must return a reference to the stored half, not a copy.
  EXPECT_EQ(&notificationsTexts.pick(*appLRu()), &notificationsTexts.ru);
  EXPECT_EQ(&notificationsTexts.pick(*appLEn()), &notificationsTexts.en);
}

TEST(NotificationRows, TypeIconsFallBackToTheInfoSign) {
  // The last two rows are the fallback cases: a type without an icon of its own and an empty type.
  const std::pair<const char*, const char*> cases[] = {
      {"subscription", "workspace_premium"}, {"support", "support_agent"}, {"referral", "groups"},
      {"payment", "payments"},               {"news", "campaign"},         {"survey", "poll"},
      {"promo", "sell"},                     {"maintenance", "info"},      {"", "info"},
  };
  for (const auto& [type, icon] : cases) EXPECT_EQ(notificationTypeIcon(type), icon) << type;
}

TEST(NotificationRows, TheLinkLabelIsTrimmedAndBlankLabelsRead_Open) {
  // One item is changed field by field below; it starts with neither a link nor a label.
  NotificationItem item{.id = "n1", .type = "news", .priority = "normal", .title = "t", .message = "m"};
  EXPECT_EQ(notificationLinkLabel(notificationsTexts.en, item), std::nullopt);
  // An empty link counts as no link, so there is still no label.
  item.actionUrl = "";
  EXPECT_EQ(notificationLinkLabel(notificationsTexts.en, item), std::nullopt);
  item.actionUrl = "/tariffs";
  EXPECT_EQ(notificationLinkLabel(notificationsTexts.en, item), "Open");
  // Spaces alone count as blank, and the fallback word comes from the table passed in, here the
  // Russian one.
  item.actionLabel = "   ";
  EXPECT_EQ(notificationLinkLabel(notificationsTexts.ru, item), "Открыть");
  // Only the ends are trimmed, the newline included; the inner space stays.
  item.actionLabel = "  See plans \n";
  EXPECT_EQ(notificationLinkLabel(notificationsTexts.en, item), "See plans");
}

TEST(NotificationRows, TimeIsRelativeWithinTheHourThenTheClockTime) {
  // Taken once and passed on as the reference time, so the test's own running time cannot shift an
  // age.
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(notificationTimeText(*appLEn(), now - 20s, now), "just now");
  EXPECT_EQ(notificationTimeText(*appLRu(), now - 5min, now), "5 мин назад");
  const auto earlier = now - 3h;
  // The expected text comes from the same formatter, so the result does not depend on the
  // machine's time zone.
  EXPECT_EQ(notificationTimeText(*appLEn(), earlier, now), intl::formatDateSkeleton(earlier, "Hm", "en"));
  // Exactly 60 minutes is already outside the relative range. A colon at index 2 proves a
  // two-digit hour without fixing which hour it is.
  EXPECT_EQ(notificationTimeText(*appLEn(), now - 60min, now).find(':'), 2u) << "HH:mm at the hour";
}

}  // namespace
}  // namespace qv
