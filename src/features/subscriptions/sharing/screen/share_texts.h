#pragma once
// The share screen's texts in both languages: the seat summary, the composer and its
// confirmation, the link panel, the invites and participants, and the participant's limit.

#include <string_view>

#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace qv {

struct ShareTexts {
  std::string_view locale;
  std::string_view title;
  std::string_view loadFailed, invitesFailed, participantsFailed, retry;
  // Seat summary.
  std::string_view subscriptionDevices, paidForBefore, paidForAfter;
  std::string_view spokenYours, spokenShared, spokenTotal, spokenEnd;
  std::string_view yours, shared;
  std::string_view legendUsed, legendFree, legendPending, legendShared;
  std::string_view noFreeDevices, availableToParticipants;
  std::string_view whileConnectedBefore, whileConnectedOf, whileConnectedAfter;
  std::string_view deviceCheckUnavailable;
  // Notices in the composer's place.
  std::string_view participantLimitReached, noFreeSlots, notShareable;
  // Composer.
  std::string_view newInvite, howSharedTitle, howSharedBody, devicesForParticipant;
  std::string_view fewerDevices, moreDevices, upTo;
  std::string_view leftBefore, leftOf, leftAfter;
  std::string_view nameCaption, nameHint, createLink;
  std::string_view handOverHint1, handOverHint2;
  PluralForms handOver;
  std::string_view youHaveNow, youllHave;
  PluralForms toParticipant;
  std::string_view cancel;
  std::string_view inviteFailed;
  // Link panel.
  std::string_view linkReady, send, linkNote, createAnother, linkCopied;
  // Invites.
  std::string_view activeInvites, invite, holdsBefore, holdsOf, holdsAfter, until;
  std::string_view copyLink, cancelInvite, revoke, inviteCancelled;
  // Participants.
  std::string_view participants, participantNumber, lastSeen;
  std::string_view changeDevices, removeParticipant, remove, participantRemoved;
  // A participant's limit.
  std::string_view participantDevices, limitNote, save;
  std::string_view lowerTitle, lower, limitChanged;
  PluralForms lowerMessage;
};
extern const Bilingual<ShareTexts> kShareTexts;

}  // namespace qv
