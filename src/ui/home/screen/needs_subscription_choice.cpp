/*
 * Counts the connectable subscriptions to answer one yes-or-no question, in a plain function that
 * a provider runs again whenever the watched choice or list changes.
 */
#include "ui/home/screen/needs_subscription_choice.h"

#include <algorithm>

namespace qv {

bool needsSubscriptionChoice(const ActiveSubscriptionChoice& choice, const std::vector<Subscription>& list) {
  if (!choice.restored || choice.subscriptionId) return false;
  return std::count_if(list.begin(), list.end(), isConnectableSubscription) >= 2;
}

const state::Provider<bool> needsSubscriptionChoiceProvider = state::provider([](state::Ref& ref) {
  return needsSubscriptionChoice(ref.watch(activeSubscriptionChoiceProvider), ref.watch(subscriptionsOrEmptyProvider));
});

}  // namespace qv
