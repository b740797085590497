#pragma once
// The name a subscription is shown by: the user's own name for it, else one made from what it is.

#include <string>

#include "features/subscriptions/state/subscription.h"

namespace qv {

// The trimmed note when there is one; a guest link "My subscription" (-1) or "My subscription
// <n>"; a subscription shared with the user "Shared subscription" (the list carries no tariff
// names); else its e-mail, else "Subscription #<id>". Russian texts when `russian`.
std::string subscriptionTitle(const Subscription& subscription, bool russian);

}  // namespace qv
