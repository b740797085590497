#pragma once
// The plain rules of the support chat screen: the rows of the message list with their
// grouping, whose profile the header and the typing row show, when an answer offers the
// operator, the last assistant answer, what the composer is handed, the operator wait text
// and the prefilled composer text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/models/support/chat_records.h"
#include "shell/l10n/bilingual.h"

namespace qv {

struct ChatRow {
  SupportMessage message;
  bool ticketChanged = false;
  bool firstOfGroup = true;
  bool lastOfGroup = true;
  bool operator==(const ChatRow&) const = default;
};

// Whether `b` continues the group of `a`: both or neither an assistant answer, the same
// profile (two absent ones count as the same), no system message, the same calendar minute.
bool messageContinues(const SupportMessage& a, const SupportMessage& b);
std::vector<ChatRow> chatRowsFor(const std::vector<SupportMessage>& messages);

// No conversation, or one that is not open.
bool noOpenConversation(const std::optional<ChatConversation>& conversation);
bool openAssistantConversation(const std::optional<ChatConversation>& conversation);
// The header's assistant mode: an open conversation's own mode, else the route's.
bool headerAssistantMode(const std::optional<ChatConversation>& conversation, bool assistantRoute);
std::optional<SupportProfileBrief> headerProfile(const std::optional<ChatConversation>& conversation,
                                                 bool assistantRoute);
std::optional<SupportProfileBrief> assistantTypingProfile(const std::optional<ChatConversation>& conversation);
std::optional<SupportProfileBrief> operatorTypingProfile(const std::optional<SupportProfileBrief>& typingProfile,
                                                         const std::optional<SupportProfileBrief>& header);
bool showCallOperatorFor(const SupportMessage& answer, const std::optional<ChatConversation>& conversation);
// The last assistant answer of an open assistant conversation, walking back over system
// messages; none while the assistant is answering.
const SupportMessage* lastAssistantAnswer(const std::vector<SupportMessage>& messages,
                                          const std::optional<ChatConversation>& conversation, bool assistantPending);

// The operator's usual wait as "5 minutes" / "5 минут"; none for no wait or above 24 hours.
std::optional<std::string> operatorWaitText(std::optional<std::int64_t> seconds, AppLanguage language);

// The topic, a blank and the composer's trimmed text (the topic and a blank when it is empty).
std::string prefilledComposerText(const std::string& topic, const std::string& current);

}  // namespace qv
