#pragma once
// The name a subscription is shown by: the user's own name for it, else one made from what it is.

#include <string>

#include "features/subscriptions/state/subscription.h"
#include "shell/l10n/bilingual.h"

namespace qv {

// The trimmed note when there is one; a guest link "My subscription" (-1) or "My subscription
// <n>"; a subscription shared with the user "Shared subscription" (the list carries no tariff
// names); else its e-mail, else "Subscription #<id>", in the language's words.
std::string subscriptionTitle(const Subscription& subscription, AppLanguage language);

}  // namespace qv
