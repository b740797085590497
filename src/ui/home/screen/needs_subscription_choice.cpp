#include "ui/home/screen/needs_subscription_choice.h"

#include <algorithm>

namespace qv {

bool needsSubscriptionChoice(const ActiveSubscriptionChoice& choice, const std::vector<Subscription>& list) {
  if (!choice.restored || choice.subscriptionId) return false;
  return std::count_if(list.begin(), list.end(), isConnectableSubscription) >= 2;
}

}  // namespace qv
