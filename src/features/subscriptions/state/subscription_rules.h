#pragma once
// The pure tests and derivations on subscriptions that the whole subscriptions area (and the
// connection, the home and the TV linking) asks of a list.

#include <cstdint>
#include <string>
#include <vector>

#include "features/subscriptions/state/subscription.h"

namespace qv {

// Active and with a link: what a connect, a pull and the choice sheet can use.
bool isConnectableSubscription(const Subscription& subscription);
// A plan for a router: never listed on this device.
bool isRouterSubscription(const Subscription& subscription);
// Billed by traffic ("traffic_based" exactly; no type is not).
bool isTrafficBasedSubscription(const Subscription& subscription);
// Active, with a link, and not billed by traffic: what a TV may be handed.
bool canLinkTv(const Subscription& subscription);
// The list without its router plans, in order.
std::vector<Subscription> dropRouterSubscriptions(std::vector<Subscription> list);

// "id:devicesCount:pendingDevicesCount:expiryTime" (a missing count as "null") for every owned,
// active subscription not billed by traffic, joined by "," in list order; empty when none.
// What the owned-devices data selects from the list, so that it reads the devices again only
// when one of these changes; ownedIdsOfSignature reads the ids back.
std::string ownedDevicesSignature(const std::vector<Subscription>& list);
std::vector<std::int64_t> ownedIdsOfSignature(const std::string& signature);

}  // namespace qv
