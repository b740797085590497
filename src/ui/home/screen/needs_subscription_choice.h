#pragma once
// Whether the home should ask which subscription to use: only once the stored choice has been
// restored and nothing is chosen, and only when at least two listed subscriptions could be
// connected with.

#include <vector>

#include "features/subscriptions/state/subscription_state.h"
#include "platform/state/state.h"

namespace qv {

bool needsSubscriptionChoice(const ActiveSubscriptionChoice& choice, const std::vector<Subscription>& list);

extern const state::Provider<bool> needsSubscriptionChoiceProvider;

}  // namespace qv
