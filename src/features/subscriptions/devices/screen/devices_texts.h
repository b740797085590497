#pragma once
// The devices screen's and the device-limit sheet's texts in both languages: the page and its
// notes, the removal quota, the rows, the limit bar; the sheet's messages, figures, actions and
// summaries.

#include <string_view>

#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace qv {

struct DevicesTexts {
  std::string_view locale;
  // The page.
  std::string_view ownerNotice, subscriptionDevices, devicesWord, connectedDevices;
  std::string_view sharedBefore, sharedOf, sharedMiddle, sharedAfter, manageParticipants;
  std::string_view removalWindow, quotaOf;
  std::string_view exhaustedNextBefore, exhaustedNextAfter, refreshesBefore, refreshesAfter, exhaustedLater;
  std::string_view noDevicesTitle, noDevicesBody;
  std::string_view unknownDevice, vlessClient, updated, disconnect, failed;
  std::string_view manageHint, manageLimit;
  // The pending limit.
  std::string_view pendingFromBefore, pendingFromMiddle, pendingFromAfter, pendingOnRenewalBefore, pendingOnRenewalAfter;
  // The sheet.
  std::string_view deviceLimit, close;
  std::string_view planUnavailable, notAdjustable, expiredMessage, onlyValueBefore, onlyValueAfter;
  std::string_view limitCaption, nowBefore, planMax;
  std::string_view belowBefore, belowMiddle, belowAfter;
  std::string_view decreaseCancelledNote, idleNote;
  std::string_view payWithBonuses, payFromBalance, payBefore, payAfter, instantNote, paidNote;
  std::string_view decreaseFromRenewal, noRefundNote, cancelDecrease;
  std::string_view increasedBy, decreaseCancelled;
  PluralForms countWord;
  // The summaries.
  std::string_view plan, adding, pricePerDay, daysRemaining, daysUnit, total;
  PluralForms addedWord;
  std::string_view paidNow, fromRenewal, takesEffect, onRenewal, renewalBefore, renewalDays;
  std::string_view decreaseSummaryNote, keepSummaryNote;
};
extern const Bilingual<DevicesTexts> kDevicesTexts;

}  // namespace qv
