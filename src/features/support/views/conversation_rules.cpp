/*
 * Works out the small texts and addresses that the conversation views show, as functions that keep
 * no state of their own between calls. Wording comes from the text tables for the language, and a
 * missing result is an empty optional or string. authorLineFor builds on isAssistantMessage and
 * profileDisplayName.
 */
#include "features/support/views/conversation_rules.h"

#include <glib.h>

#include "features/support/views/conversation_texts.h"
#include "platform/intl/intl.h"
#include "platform/regex/regex.h"
#include "shell/l10n/app_l.h"

namespace qv {

std::optional<std::string> responseTimeText(std::optional<std::int64_t> seconds, AppLanguage language) {
  if (!seconds || *seconds <= 0) return std::nullopt;
  const ConversationTexts& t = conversationTexts.pick(language);
  const std::int64_t s = *seconds;
  // Halves round away from zero, and nothing reads below 1.
  auto rounded = [s](std::int64_t unit) { return std::max<std::int64_t>(1, (s + unit / 2) / unit); };
  if (s < 90) return std::to_string(s) + std::string(t.unitSeconds);
  // The unit is picked from the raw seconds before rounding, so 3599 reads as 60 minutes and not 1
  // hour: (3599 + 30) / 60 = 60.
  if (s < 3600) return std::to_string(rounded(60)) + std::string(t.unitMinutes);
  if (s < 86400) return std::to_string(rounded(3600)) + std::string(t.unitHours);
  return std::to_string(rounded(86400)) + std::string(t.unitDays);
}

std::string profileDisplayName(const SupportProfileBrief& profile, std::string_view languageCode) {
  // An empty English name counts as missing, so the row is not left without a name.
  if (languageCode == "en" && profile.nameEn && !profile.nameEn->empty()) return *profile.nameEn;
  return profile.name;
}

std::string profileInitial(std::string_view displayName) {
  const auto clusters = intl::graphemes(displayName);
  if (clusters.empty()) return {};
  return intl::toUpper(clusters.front(), "");
}

std::optional<std::string> supportProfileAvatarUrl(const std::optional<std::string>& avatarUrl,
                                                   std::string_view apiBaseUrl) {
  if (!avatarUrl || avatarUrl->empty()) return std::nullopt;
  // Only an absolute http(s) URL names a photo; its host, port and fragment are dropped.
  GUri* uri = g_uri_parse(avatarUrl->c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  // The getters return memory owned by uri, so the parts are copied before the unref.
  const std::string path = g_uri_get_path(uri);
  const std::string scheme = g_uri_get_scheme(uri);
  // A bare "?" gives an empty query, not a null one, and is refused as well.
  const bool hasQuery = g_uri_get_query(uri) != nullptr;
  g_uri_unref(uri);
  if (hasQuery) return std::nullopt;
  // Only lower-case hex digits and hyphens fit between folder and extension, so ".." or a further
  // slash cannot match.
  static const regex::Regex photoPath(R"(^/uploads/support_profiles/[0-9a-f-]{36}\.webp$)");
  if (!photoPath.matchesFully(path)) return std::nullopt;
  if (scheme != "https" && scheme != "http") return std::nullopt;
  std::string base(apiBaseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The path starts with a slash, which is why those ending the base were removed.
  return base + path;
}

bool isAssistantMessage(const SupportMessage& message) {
  return message.sender == SupportSender::support && message.assistant.has_value();
}

AuthorLineText authorLineFor(const SupportMessage& message, AppLanguage language, std::string_view languageCode) {
  const ConversationTexts& t = conversationTexts.pick(language);
  const bool assistant = isAssistantMessage(message);
  AuthorLineText line;
  if (message.profile) {
    line.name = profileDisplayName(*message.profile, languageCode);
  } else {
    line.name = std::string(assistant ? t.assistantName : t.support);
  }
  // Either the message's meta or the profile's kind is enough for the warning. With a profile the
  // name no longer says it is an assistant, so the longer caption does.
  if (assistant || (message.profile && message.profile->kind == SupportProfileKind::assistant)) {
    line.caption = std::string(message.profile ? t.assistantMayErr : t.mayErr);
  } else {
    line.caption = std::string(t.productName);
  }
  return line;
}

std::string newMessagesText(const AppL& texts, std::int64_t count) { return texts.newMessages(count); }

}  // namespace qv
