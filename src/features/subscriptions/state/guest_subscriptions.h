#pragma once
// Guest mode's stored links as subscriptions, and the edits of the link store that the
// subscriptions area makes. Pure values and functions; the writes themselves go through the
// guest session's chain (GuestSessionPort::guestLinkWrites).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "features/subscriptions/state/subscription.h"
#include "locations/guest/guest_link.h"

namespace qv {

// A guest link as the subscription the feed pulls: its negative id, client "guest", the link
// as key, its title as note, its expiry (0 when unknown), active, owned by nobody who could
// manage it.
Subscription subscriptionFromGuestLink(const GuestLink& link);
// Whether a stored link's text equals the given one exactly.
bool hasGuestLink(const GuestLinkStore& store, std::string_view link);
// The lowest id in use minus one: -1 for an empty store, and never an id given before.
std::int64_t nextGuestSubscriptionId(const GuestLinkStore& store);
// The store without the link of that id; minIdUsed keeps the old store's lowest id in use.
GuestLinkStore withoutGuestLink(const GuestLinkStore& store, std::int64_t id);
// The store in which the link of that id takes the expiry and the title given (none keeps the
// old value); minIdUsed is the lowest id in use.
GuestLinkStore withGuestLinkMeta(const GuestLinkStore& store, std::int64_t id, std::optional<std::int64_t> expiryTimeMs,
                                 std::optional<std::string> title);

}  // namespace qv
