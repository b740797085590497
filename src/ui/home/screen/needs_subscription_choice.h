#pragma once
// Whether the home should ask which subscription to use: only once the stored choice has been
// restored and nothing is chosen, and only when at least two listed subscriptions could be
// connected with.

#include <vector>

#include "features/subscriptions/state/subscription_state.h"
#include "platform/state/state.h"

namespace qv {

bool needsSubscriptionChoice(const ActiveSubscriptionChoice& choice, const std::vector<Subscription>& list);

inline const auto needsSubscriptionChoiceProvider = state::provider([](state::Ref& ref) {
  return needsSubscriptionChoice(ref.watch(activeSubscriptionChoiceProvider), ref.watch(subscriptionsOrEmptyProvider));
});

}  // namespace qv
