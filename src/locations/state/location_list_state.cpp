/*
 * Loads one subscription's locations, from the cache when there is one and otherwise by a pull
 * that the build waits for. After a cached result a detached task may pull again and replace the
 * state. Each build takes a new number, and a refresh that resumes under another number, or after
 * the notifier is gone, drops its result.
 */
#include "locations/state/location_list_state.h"

#include <algorithm>

#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/location_feed.h"

namespace qv {

namespace {

// Completes once the microtasks queued before it have run.
async::Future<void> afterCurrentWork() {
  async::Completer<void> turn;
  async::scheduleMicrotask([turn] { turn.complete(); });
  return turn.future();
}

}  // namespace

async::Future<PulledLocations> LocationListNotifier::build() {
  const std::uint64_t thisBuild = ++builds_;
  const std::int64_t id = subscriptionId_;
  // Watches only the entry with this id, so a change to another subscription does not start a new
  // build.
  auto listed = ref().watch(subscriptionsOrEmptyProvider.select([id](const std::vector<Subscription>& list) {
    auto it = std::find_if(list.begin(), list.end(), [id](const Subscription& s) { return s.id == id; });
    return it == list.end() ? std::optional<Subscription>() : std::optional<Subscription>(*it);
  }));
  if (!listed) throw SubscriptionNotListed(id);
  subscription_ = listed;
  auto feed = ref().read(locationFeedProvider);
  auto alive = aliveHandle();

  auto reading = feed->readCachedLocations(*listed);
  std::optional<PulledLocations> cached = co_await reading;
  if (cached) {
    // Detached, so that the build returns the cached list without waiting for the pull.
    if (alive) refreshServerListInBackground(*listed, *cached, thisBuild).detach();
    co_return std::move(*cached);
  }
  auto pulling = feed->pullLocations(*listed);
  PulledLocations pulled = co_await pulling;
  co_return pulled;
}

// The subscription and the list are taken by value because the build that started this task ends
// before it does.
async::Future<void> LocationListNotifier::refreshServerListInBackground(Subscription subscription,
                                                                          PulledLocations cached,
                                                                          std::uint64_t build) {
  auto alive = aliveHandle();
  // Right after the build returns: its cached list is the state by then.
  auto settled = afterCurrentWork();
  co_await settled;
  if (!alive || build != builds_) co_return;
  std::optional<PulledLocations> pulled;
  try {
    auto feed = ref().read(locationFeedProvider);
    auto pulling = pullSubscriptionIfDue(*feed, subscription);
    pulled = co_await pulling;
  } catch (...) {
    co_return;  // the cached list stays, without an error
  }
  if (!alive || build != builds_) co_return;
  // The pull gave back the same cached list, so setting it again would only notify the listeners
  // for nothing.
  if (pulled->fromCache && pulled->fetchedAt == cached.fetchedAt) co_return;
  setState(state::AsyncValue<PulledLocations>::data(std::move(*pulled)));
}

async::Future<void> LocationListNotifier::forceRefresh() {
  // Until a build has found the subscription there is nothing to pull for.
  if (!subscription_) co_return;
  auto alive = aliveHandle();
  const std::uint64_t build = builds_;
  // A copy, since a new build may replace the member while the pull runs.
  const Subscription subscription = *subscription_;
  setState(state::AsyncValue<PulledLocations>::loading().withPrevious(state()));
  std::optional<PulledLocations> pulled;
  std::exception_ptr failure;
  try {
    auto feed = ref().read(locationFeedProvider);
    auto pulling = feed->pullLocations(subscription);
    pulled = co_await pulling;
  } catch (...) {
    failure = std::current_exception();
  }
  // Applies to failures too: an error from before a rebuild must not cover the newer build's
  // state.
  if (!alive || build != builds_) co_return;
  if (failure) {
    // The failure is passed on as state and not thrown, so the returned future completes normally.
    setState(state::AsyncValue<PulledLocations>::error(failure).withPrevious(state()));
  } else {
    setState(state::AsyncValue<PulledLocations>::data(std::move(*pulled)));
  }
}

const state::Family<state::AsyncNotifierProvider<LocationListNotifier>, std::int64_t> locationListProvider =
    state::asyncNotifierFamily<LocationListNotifier, std::int64_t>();

}  // namespace qv
