#pragma once
// The support chat screen's own texts in every interface language.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct ChatScreenTexts {
  std::string_view topicCantConnect, topicPayment, topicSlow;
  std::string_view closedByAssistant, ticketClosed;
  std::string_view hintQuestion, hintMessage, send;
};
extern const Bilingual<ChatScreenTexts> chatScreenTexts;

}  // namespace qv
