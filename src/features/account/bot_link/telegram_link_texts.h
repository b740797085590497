#pragma once
// The texts of linking a Telegram account: the flow, its password dialog and failures, and the
// profile's link card. A text standing before a value ends where the value goes.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct TelegramLinkTexts {
  // failures
  std::string_view rateLimited, emailNotVerified, passwordInvalid, passwordRequired, passwordSetupRequired;
  // the flow
  std::string_view passwordTitle, passwordText, continueInBot, cancel, openFailed;
  // the card
  std::string_view telegram, tagline, loadFailed, retry, notLinked, awaiting, unlinkHint;
  std::string_view linkedPrefix, linked;
  std::string_view benefitSignIn, benefitNotifications, benefitMerge, linkButton, linkHint;
  std::string_view openBotPrefix, openBotSuffix, openQuorvaneBot;
  std::string_view confirmStep, confirmStepNote, waitStep;
  std::string_view qrHint, openBot, cancelRequest;
  std::string_view linkedToast, closedToast, cancelledToast;
};

extern const Bilingual<TelegramLinkTexts> telegramLinkTexts;

}  // namespace qv
