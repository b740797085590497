/*
 * Turns stored guest links into subscription records and makes edited copies of the link store,
 * leaving the store passed in untouched. Ids count downwards, and both edits carry the lowest id
 * used into their result, so that an id freed by a removal is not given out again.
 */
#include "features/subscriptions/state/guest_subscriptions.h"

#include <algorithm>

namespace qv {

Subscription subscriptionFromGuestLink(const GuestLink& link) {
  Subscription s;
  s.id = link.id;
  s.clientId = "guest";
  s.email = "";
  s.createdAt = link.createdAtMs;
  s.expiryTime = link.expiryTimeMs.value_or(0);
  s.key = link.link;
  s.serverId = "";
  s.note = link.title;
  s.autoRenew = true;
  s.isActive = true;
  s.status = "active";
  s.role = "owner";
  s.isOwner = false;
  s.canManage = false;
  return s;
}

bool hasGuestLink(const GuestLinkStore& store, std::string_view link) {
  return std::any_of(store.sessions.begin(), store.sessions.end(), [&](const GuestLink& g) { return g.link == link; });
}

std::int64_t nextGuestSubscriptionId(const GuestLinkStore& store) { return lowestGuestId(store) - 1; }

GuestLinkStore withoutGuestLink(const GuestLinkStore& store, std::int64_t id) {
  GuestLinkStore next;
  // Taken from the old store, before the link is dropped: removing -2 from {-1, -2} keeps -2 here,
  // so the next id is -3.
  next.minIdUsed = lowestGuestId(store);
  for (const auto& link : store.sessions) {
    if (link.id != id) next.sessions.push_back(link);
  }
  return next;
}

GuestLinkStore withGuestLinkMeta(const GuestLinkStore& store, std::int64_t id, std::optional<std::int64_t> expiryTimeMs,
                                 std::optional<std::string> title) {
  GuestLinkStore next = store;
  for (auto& link : next.sessions) {
    if (link.id == id) link = link.copyWith(expiryTimeMs, title);
  }
  next.minIdUsed = lowestGuestId(store);
  return next;
}

}  // namespace qv
