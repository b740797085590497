#pragma once
// The subscriptions area's state, as the rest of the client reads it: the list and its offline
// copy (subscriptions_notifier.h, subscriptions_cache.h), the active choice and the current
// subscription (active_subscription.h), guest links as subscriptions (guest_subscriptions.h),
// the rules on a subscription (subscription_rules.h) and what runs after a load
// (after_load.h).

#include "features/subscriptions/state/active_subscription.h"
#include "features/subscriptions/state/after_load.h"
#include "features/subscriptions/state/guest_subscriptions.h"
#include "features/subscriptions/state/subscription.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "features/subscriptions/state/subscriptions_cache.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "features/subscriptions/state/surface_async_error.h"
