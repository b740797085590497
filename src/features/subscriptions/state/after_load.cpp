#include "features/subscriptions/state/after_load.h"

#include <algorithm>
#include <optional>

#include "auth/guest/guest_session_load.h"
#include "auth/session/session_controller.h"
#include "features/subscriptions/state/active_subscription.h"
#include "features/subscriptions/state/guest_subscriptions.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "locations/feed/location_feed.h"
#include "locations/guest/guest_link_storage.h"

namespace qv {

namespace {

async::Future<std::optional<ActiveSubscriptionChoice>> waitForChoice(ListHandle from) {
  if (!from.alive) co_return std::nullopt;
  std::optional<ActiveSubscriptionChoice> choice;
  try {
    auto loading = from.container->read(activeSubscriptionChoiceProvider.notifier())->activeSubscriptionLoaded();
    choice = co_await loading;
  } catch (...) {
    // No choice to go by: nothing is pulled.
    choice.reset();
  }
  if (!from.alive) co_return std::nullopt;
  co_return choice;
}

async::Future<PulledLocations> pullOf(ListHandle from, const Subscription& subscription, bool forcePull) {
  auto feed = from.container->read(locationFeedProvider);
  return forcePull ? feed->pullLocations(subscription) : pullSubscriptionIfDue(*feed, subscription);
}

// In the guest session's turn: the stored links read again, the link's new title and expiry
// written while it is still stored under that id, the list and the session told.
async::Future<bool> storeGuestMeta(ListHandle from, Subscription subscription, std::optional<std::int64_t> expiry,
                                   std::optional<std::string> title) {
  if (!from.alive) co_return false;
  auto* c = from.container;
  auto storage = c->read(guestLinkStorageProvider);
  std::optional<GuestLinkStore> store;
  try {
    auto loading = loadGuestSession(storage);
    store = co_await loading;
  } catch (...) {
    // An unreadable store: the title waits for the next pull.
    co_return false;
  }
  if (!from.alive || !store) co_return false;
  const bool stillStored = std::any_of(store->sessions.begin(), store->sessions.end(), [&](const GuestLink& link) {
    return link.id == subscription.id && std::optional<std::string>(link.link) == subscription.key;
  });
  if (!stillStored) co_return false;
  GuestLinkStore next = withGuestLinkMeta(*store, subscription.id, expiry, title);
  try {
    auto saving = storage->saveGuestLinks(next);
    co_await saving;
  } catch (...) {
    // Not stored: nothing is shown that a restart would lose.
    co_return false;
  }
  if (!from.alive) co_return false;
  c->read(subscriptionsProvider.notifier())->setGuestLinkMetaLocally(subscription.id, expiry, title);
  // The session's guest state follows the stored links, so that the next edit of the chain
  // and the next load of the list start from what is stored now.
  auto session = c->read(sessionProvider.notifier());
  if (isGuestSession(session->state())) session->setAuthState(GuestAuthState{std::move(next)});
  co_return true;
}

// The subscription whose link a load pulls: effectiveSubscription once the choice is restored;
// none while nothing is chosen among several, or the list stopped meanwhile.
async::Future<std::optional<Subscription>> targetOfLoad(ListHandle from, std::vector<Subscription> list) {
  auto waiting = waitForChoice(from);
  const auto choice = co_await waiting;
  if (!choice) co_return std::nullopt;
  co_return effectiveSubscription(list, *choice);
}

}  // namespace

async::Future<void> afterAccountLoad(ListHandle from, std::vector<Subscription> list, bool forcePull) {
  auto choosing = targetOfLoad(from, std::move(list));
  const auto target = co_await choosing;
  if (!target) co_return;
  try {
    auto pulling = pullOf(from, *target, forcePull);
    co_await pulling;
  } catch (...) {
    // The next load pulls again.
    co_return;
  }
}

async::Future<void> afterGuestLoad(ListHandle from, std::vector<Subscription> list, bool forcePull) {
  auto choosing = targetOfLoad(from, std::move(list));
  const auto target = co_await choosing;
  if (!target) co_return;
  auto refreshing = refreshGuestMeta(from, *target, forcePull);
  co_await refreshing;
}

async::Future<void> refreshGuestMeta(ListHandle from, Subscription subscription, bool forcePull) {
  if (!from.alive) co_return;
  std::optional<PulledLocations> pulled;
  try {
    auto pulling = pullOf(from, subscription, forcePull);
    pulled = co_await pulling;
  } catch (...) {
    // No answer, no news of the link.
    co_return;
  }
  if (!from.alive) co_return;
  std::optional<std::int64_t> expiry;
  if (pulled->userinfo && pulled->userinfo->expiresAt && *pulled->userinfo->expiresAt != subscription.expiryTime) {
    expiry = pulled->userinfo->expiresAt;
  }
  std::optional<std::string> title;
  if (pulled->title && pulled->title != subscription.note) title = pulled->title;
  if (!expiry && !title) co_return;
  try {
    auto port = from.container->read(guestSessionPortProvider);
    auto storing = port->guestLinkWrites().enqueue(
        [from, subscription, expiry, title] { return storeGuestMeta(from, subscription, expiry, title); });
    co_await storing;
  } catch (...) {
    // The list keeps its old values.
    co_return;
  }
}

}  // namespace qv
