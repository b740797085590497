#pragma once
// The texts of the home without an active subscription: its headline, the offers and the other
// ways to a subscription. A text standing before a value ends where the value goes.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct NoSubscriptionTexts {
  std::string_view endedTitle, endedSubtitle, noneTitle, noneSubtitle;
  std::string_view getSubscription, seeAllPlans, whatYouGet, alreadyHave;
  std::string_view endedPrefix, expired, renew, topUpTraffic;
  std::string_view accountBenefits, createAccount, haveAccount;
  std::string_view addLinkTitle, addLinkSubtitle, joinTitle, joinSubtitle;
  std::string_view botTitle, botPendingSubtitle, botSubtitle, openBot, telegramLinked;
};

extern const Bilingual<NoSubscriptionTexts> noSubscriptionTexts;

}  // namespace qv
