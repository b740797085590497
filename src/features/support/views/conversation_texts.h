#pragma once
// The texts of the conversation's views, the assistant's panels and the attachments, in every
// interface language.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct ConversationTexts {
  // Units of the response time.
  std::string_view unitSeconds, unitMinutes, unitHours, unitDays;
  // The header.
  std::string_view support, assistantRepliesNow, usuallyFast, usuallyRepliesIn, connectionCheck, knowledgeBase;
  // Author lines.
  std::string_view assistantName, assistantMayErr, mayErr, productName, isTyping, typingLabelSuffix;
  // The meta line.
  std::string_view sending, notSent, retry;
  // The empty conversation, the list's controls and notes.
  std::string_view emptyTitle, emptyText, loadingEarlier, showEarlier, earlierChat;
  // The restricted banner.
  std::string_view restrictedTitle, restrictedText;
  // The fallback letter of a support avatar without a profile.
  std::string_view supportInitial;
};
extern const Bilingual<ConversationTexts> conversationTexts;

struct AssistantPanelTexts {
  std::string_view appSections, callOperator, callingOperator, helpful, notHelpful, rateAnswer, versionPrefix;
  std::string_view sectionSubs, sectionBalance, sectionInvite, sectionGifts, sectionProfile;
  std::string_view welcomeTitle, welcomeLine, askVpnWontConnect, askHowToPay, askAnotherDevice, welcomeNote;
  std::string_view needPerson, operatorRepliesPrefix, operatorRepliesSuffix, whatDidntHelp, backToAnswer;
  std::string_view whyConnect, whyPayment, whyOther, whyHuman;
  std::string_view stepsConnect, stepsPayment, stepsOther;
  std::string_view thanksTitle, thanksLine;
};
extern const Bilingual<AssistantPanelTexts> assistantPanelTexts;

struct AttachmentTexts {
  std::string_view downloading, savedFolderOpen, couldNotOpen, close;
};
extern const Bilingual<AttachmentTexts> attachmentTexts;

}  // namespace qv
