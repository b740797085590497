#pragma once
// The texts of the account security screens: the shared pieces, account deletion and the
// e-mail change. A text standing before a value ends where the value goes.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct AccountScreenTexts {
  // the pieces
  std::string_view stepPrefix, stepOf;
  std::string_view subscription, until, whileTrafficLasts;
  std::string_view continueLabel, codeResent;
  // deletion
  std::string_view deleteTitle;
  std::string_view scheduledTitle, scheduledTextWithDate, scheduledText, cancelDeletion, scheduledNote;
  std::string_view blockedTitle, generic;
  std::string_view immediateText, deferredTextWithDate, deferredTextTraffic;
  std::string_view untilThen, thenGoes, goesWithIt, noNewTrial, telegramStays;
  std::string_view balanceLostTitle, balanceLostYouHave, balanceLostAnd, balanceLostEnd, balanceAcknowledge;
  std::string_view keepAccount;
  std::string_view passwordText;
  std::string_view codeTitle, codeTextDeferred, codeTextImmediate, scheduleDeletion, deleteForGood;
  std::string_view deletionScheduled, deletionCancelled;
  // e-mail change
  std::string_view emailTitle, emailPasswordText, emailPasswordNote;
  std::string_view codeCurrentTitle, codeCurrentText, newEmailTitle, newEmailText, codeNewTitle, codeNewText;
  std::string_view newAddress, newAddressHint, useAnotherAddress, anotherAddressNotice, emailChanged;
};

extern const Bilingual<AccountScreenTexts> accountScreenTexts;

}  // namespace qv
