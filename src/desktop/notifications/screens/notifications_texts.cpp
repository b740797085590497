/*
 * Supplies the notification screens' fixed wording in English and Russian and resolves category
 * keys to titles and subtitles. A caller passes one language's table and a key; the lookup scans
 * the category array, then picks the wording by the language stored in that table, so no separate
 * language argument is needed.
 */
#include "desktop/notifications/screens/notifications_texts.h"

#include <array>

namespace qv {

namespace {

// The rows below fill this without inner braces, in the order key, English title, Russian title,
// English subtitle, Russian subtitle. All five are string views, so swapped texts would still
// compile.
struct CategoryTexts {
  std::string_view key;
  Bilingual<std::string_view> title, subtitle;
};

// The size is written out: a fifth row needs it raised. A size larger than the rows would add an
// entry with an empty key, which an empty lookup key would then match.
constexpr std::array<CategoryTexts, 4> kCategories{{
    {"subscriptions", "Subscriptions", "Подписки", "Expiry, renewals and remaining traffic",
     "Окончание срока, продление и остаток трафика"},
    {"referral", "Referrals", "Реферальная программа", "New invitees and bonus credits",
     "Новые приглашённые и начисления бонусов"},
    {"promo", "News & offers", "Новости и акции", "Offers, discounts and service news",
     "Акции, скидки и новости сервиса"},
    {"system", "System", "Системные", "Account security and important changes",
     "Безопасность аккаунта и важные изменения"},
}};

// Exact, case-sensitive match; the pointer refers to static data and stays valid.
const CategoryTexts* categoryOf(std::string_view key) {
  for (const auto& c : kCategories) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

}  // namespace

// Each half must name its own language: left out, the field defaults to English, and the Russian
// screen would show English categories.
const Bilingual<NotificationsTexts> notificationsTexts{
    .en = {
        .title = "Notifications",
        .readAll = "Read all",
        .more = "More",
        .settings = "Notification settings",
        .deleteAll = "Delete all",
        .allCaughtUp = "All caught up",
        .read = "Read",
        .remove = "Delete",
        .important = "Important",
        .open = "Open",
        .retry = "Retry",
        .emptyTitle = "No notifications yet",
        .emptyText = "Subscription reminders, payments and support replies will show up here.",
        .deleteAllTitle = "Delete all notifications?",
        .deleteAllMessage = "The list will be cleared. This cannot be undone.",
        .back = "Back",
        .settingsTitle = "Notification settings",
        // This desktop receives no push messages: notifications come in the app and on the desktop.
        .settingsExplanation = "Choose what to hear about. Notifications arrive in the app and as push on your device.",
        .always = "Always",
        .language = AppLanguage::en,
    },
    .ru = {
        .title = "Уведомления",
        .readAll = "Прочитать все",
        .more = "Ещё",
        .settings = "Настройки уведомлений",
        .deleteAll = "Удалить все",
        .allCaughtUp = "Всё прочитано",
        .read = "Прочитано",
        .remove = "Удалить",
        .important = "Важно",
        .open = "Открыть",
        .retry = "Повторить",
        .emptyTitle = "Уведомлений пока нет",
        .emptyText = "Здесь появятся напоминания о подписке, платежи и ответы поддержки.",
        .deleteAllTitle = "Удалить все уведомления?",
        .deleteAllMessage = "Весь список будет очищен. Это действие нельзя отменить.",
        .back = "Назад",
        .settingsTitle = "Настройки уведомлений",
        .settingsExplanation = "Выберите, о чём сообщать. Уведомления приходят в приложение и пушем на устройство.",
        .always = "Всегда",
        .language = AppLanguage::ru,
    },
};

// With the Russian table "promo" gives "Новости и акции".
std::string categoryTitle(const NotificationsTexts& texts, std::string_view key) {
  const auto* c = categoryOf(key);
  if (!c) return std::string(key);
  return std::string(c->title.pick(texts.language));
}

// Unlike the title, nothing stands in for a missing subtitle, so callers can tell an unknown key.
std::optional<std::string> categorySubtitle(const NotificationsTexts& texts, std::string_view key) {
  const auto* c = categoryOf(key);
  if (!c) return std::nullopt;
  return std::string(c->subtitle.pick(texts.language));
}

}  // namespace qv
