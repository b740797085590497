#pragma once
// The gifts screens' texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace qv {

struct GiftTexts {
  // Titles of a gift.
  std::string_view gift, gigabytes, days;
  PluralForms deviceUnit;
  // The gifts screen.
  std::string_view title, heroTitle, heroText, giftSubscription;
  std::string_view activateTitle, activateText, codeHint, paste, activate, noGiftInLink;
  std::string_view myGifts, noGifts, created, activated, spent, forPrefix, activatedOn;
  std::string_view pillActivated, pillAwaiting, copy, share, linkCopied;
  // The purchase screen.
  std::string_view purchaseTitle, unavailable, recipientLabel, messageLabel, total, balance;
  std::string_view needBefore, needAfter, topUp, payFromBalance;
  std::string_view readyTitle, readyText, brandGift, forCaption, done;
};

extern const Bilingual<GiftTexts> giftTexts;

}  // namespace qv
