#pragma once
// The notification centre's screens in the two interface languages, chosen by the text table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct NotificationsTexts {
  std::string_view title, readAll, more, settings, deleteAll, allCaughtUp, read, remove, important, open, retry,
      emptyTitle, emptyText, deleteAllTitle, deleteAllMessage, back;
  // The settings screen.
  std::string_view settingsTitle, settingsExplanation, always;
  AppLanguage language = AppLanguage::en;  // the table's own, for the category texts
};

extern const Bilingual<NotificationsTexts> notificationsTexts;

// The title of a category key; an unknown key is its own title.
std::string categoryTitle(const NotificationsTexts& texts, std::string_view key);
// None for an unknown key.
std::optional<std::string> categorySubtitle(const NotificationsTexts& texts, std::string_view key);

}  // namespace qv
