#pragma once
// The plain rules behind the conversation's views: how long support usually takes, whose name
// and initial a row shows, which profile photos may be loaded and what the new-messages pill
// says. The views call these; tests call them directly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/models/support/chat_records.h"
#include "shell/l10n/bilingual.h"

namespace qv {

class AppL;

// "89 sec", "2 min", "24h", "1d" / "89 сек", "2 мин", "24 ч", "1 д"; none for an absent, zero or
// negative count.
std::optional<std::string> responseTimeText(std::optional<std::int64_t> seconds, AppLanguage language);

// The profile's English name for the language code "en" when it has one, else its name.
std::string profileDisplayName(const SupportProfileBrief& profile, std::string_view languageCode);

// The first user-perceived character of the name, upper-cased; empty for an empty name.
std::string profileInitial(std::string_view displayName);

// The address a support profile photo is loaded from: the API base and the photo's path, for a
// path "/uploads/support_profiles/<uuid>.webp" under http or https without a query; none for
// anything else. The named host is never used.
std::optional<std::string> supportProfileAvatarUrl(const std::optional<std::string>& avatarUrl,
                                                   std::string_view apiBaseUrl);

// A support message that carries the assistant's meta.
bool isAssistantMessage(const SupportMessage& message);

// The name and caption above the first bubble of a group that is not the user's.
struct AuthorLineText {
  std::string name;
  std::string caption;
  bool operator==(const AuthorLineText&) const = default;
};
AuthorLineText authorLineFor(const SupportMessage& message, AppLanguage language, std::string_view languageCode);

// The new-messages pill's text: the count and its phrase ("3 new messages").
std::string newMessagesText(const AppL& texts, std::int64_t count);

}  // namespace qv
