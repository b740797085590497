#pragma once
// What runs after each load of the subscription list: the link of the subscription this device
// will use is pulled when that is due (the pull carries this device's identity, so the service
// sees the device on that subscription, and the locations are fresh); in guest mode the same
// pull brings the link's title and expiry, which are stored with the link and shown at once.
//
// The list schedules these itself; they work on the list they were given, not on the list's
// state, and never fail: a failed pull, a keyring that does not answer or a choice that cannot
// be read leaves everything as it was.

#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// The list a step follows: its container, and whether its notifier still stands (each step
// stops once it does not).
struct ListHandle {
  state::ProviderContainer* container = nullptr;
  async::AliveHandle alive;
};

// Pulls effectiveSubscription of the list once the choice is restored: at once when
// `forcePull`, else only when due (pullSubscriptionIfDue). Nothing chosen among several, or
// none connectable: no pull.
async::Future<void> afterAccountLoad(ListHandle from, std::vector<Subscription> list, bool forcePull);
// The same target, through refreshGuestMeta.
async::Future<void> afterGuestLoad(ListHandle from, std::vector<Subscription> list, bool forcePull);
// Pulls the guest subscription (forced or when due); a title or expiry that differs from the
// subscription's is written into its stored link, in its turn among the writes of the guest
// session and only while that link is still stored with that id, and put into the list.
async::Future<void> refreshGuestMeta(ListHandle from, Subscription subscription, bool forcePull);

}  // namespace qv
