#pragma once
// The notification centre's screens in the two interface languages, chosen by the text table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class AppL;

struct NotificationsTexts {
  std::string_view title, readAll, more, settings, deleteAll, allCaughtUp, read, remove, important, open, retry,
      emptyTitle, emptyText, deleteAllTitle, deleteAllMessage, back;
  // The settings screen.
  std::string_view settingsTitle, settingsExplanation, always;
  bool russian = false;
};

const NotificationsTexts& notificationsTextsEn();
const NotificationsTexts& notificationsTextsRu();
// Russian for the Russian table, English otherwise.
const NotificationsTexts& notificationsTextsFor(const AppL& texts);

// "3 unread"; in Russian "1 непрочитанное", "21 непрочитанное", "2 непрочитанных".
std::string unreadSummaryText(const NotificationsTexts& texts, std::int64_t unread);

// The title of a category key; an unknown key is its own title.
std::string categoryTitle(const NotificationsTexts& texts, std::string_view key);
// None for an unknown key.
std::optional<std::string> categorySubtitle(const NotificationsTexts& texts, std::string_view key);

}  // namespace qv
