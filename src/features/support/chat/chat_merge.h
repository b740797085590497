#pragma once
// How a newest page of the chat meets what the user sees: a refetch replaces the list with the
// page but keeps the sends in flight, the failed sends the service never took, and confirmed
// messages newer than the page; a refetch that raced with a local change only adds what is new.

#include <optional>
#include <vector>

#include "service/models/support/chat_records.h"

namespace qv {

enum class ChatMergeMode { replace, merge };

// A message from the service that stands for a failed local send: the user's, with the same
// text (none as "") and the same set of attachment ids.
bool matchesFailedMessage(const SupportMessage& fresh, const SupportMessage& failed);

// Replace: always a list. Merge: none when the page brings nothing new.
std::optional<std::vector<SupportMessage>> mergeChatMessages(const std::vector<SupportMessage>& current,
                                                             const std::vector<SupportMessage>& page,
                                                             ChatMergeMode mode);

}  // namespace qv
