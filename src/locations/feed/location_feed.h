#pragma once
// The one service that turns a subscription into its locations: it fetches the link, parses
// the answer, keeps the last good list in the sealed cache and serves that cache when the link
// cannot be fetched. One pull per subscription and link runs at a time; a pull overtaken by a
// newer one (the link changed meanwhile) leaves no trace in the memory or the cache.
//
//   auto feed = ref.read(locationFeedProvider);
//   auto pulling = feed->pullLocations(subscription);
//   PulledLocations pulled = co_await pulling;   // fresh, or the cache when the link is down
//
// Failures of a pull: LocationPickError (no link yet, no servers) and SubscriptionFetchError
// (with SubscriptionRefused); anything else arrives wrapped as a SubscriptionFetchError. No
// failure text holds the link's path or query.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "features/subscriptions/state/subscription.h"
#include "locations/fetch/subscription_fetch.h"
#include "locations/model/pulled_locations.h"
#include "locations/sealed_cache/sealed_location_store.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// What the feed remembers of the last pull of a subscription that completed while registered.
struct PullMemoryEntry {
  PullInputs inputs;
  std::optional<std::chrono::hours> updateInterval;
  bool operator==(const PullMemoryEntry&) const = default;
};

struct LocationFeedOptions {
  std::shared_ptr<SealedLocationStore> store;
  // Null: a fetcher of the feed's own (its own client, 60 s, the service's hosts).
  std::shared_ptr<SubscriptionFetcher> fetcher;
  // This installation's identity, awaited before every pull.
  std::function<async::Future<DeviceDetails>()> deviceDetails;
  // Null: the current clock at each use.
  async::Clock* clock = nullptr;
};

class LocationFeed {
 public:
  explicit LocationFeed(LocationFeedOptions options);
  ~LocationFeed();
  LocationFeed(const LocationFeed&) = delete;
  LocationFeed& operator=(const LocationFeed&) = delete;

  // Fresh when the link answers, the cached list when it does not, else the last failure.
  async::Future<PulledLocations> pullLocations(const Subscription& subscription);
  // The sealed list (fromCache true), or none. Never fails.
  async::Future<std::optional<PulledLocations>> readCachedLocations(const Subscription& subscription);
  // A connect's locations: a usable cached list at once, else a pull.
  async::Future<PulledLocations> pullForConnect(const Subscription& subscription);
  // pullSubscriptionIfDue, below.
  async::Future<PulledLocations> pullIfDue(const Subscription& subscription);

  // The registered pull for the subscription's id when it was started for its current link.
  std::optional<async::Future<PulledLocations>> inFlightPullFor(const Subscription& subscription) const;
  const std::map<std::int64_t, PullMemoryEntry>& pullMemory() const;
  // At sign-out: no pull of the previous session counts as recent any more.
  void clearSubscriptionPullMemory();
  // A removed subscription: its last pull forgotten (a later pull of the id starts from
  // nothing) and its cache files deleted. Never fails.
  async::Future<void> forgetSubscriptionLocations(std::int64_t subscriptionId);

  SealedLocationStore& store() const;
  async::Clock& clock() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The subscription's list when a pull is due (the inputs changed, the interval is unknown or
// has passed, no cached list with a row to dial, or a guest link expires within it); otherwise
// the cached list without a fetch.
async::Future<PulledLocations> pullSubscriptionIfDue(LocationFeed& feed, const Subscription& subscription);
std::optional<async::Future<PulledLocations>> inFlightPullFor(const LocationFeed& feed, const Subscription& subscription);

// True when the list has rows and every one is a panel notice.
bool onlyPanelPlaceholders(const PulledLocations& pulled);

std::shared_ptr<LocationFeed> makeLocationFeed(state::ProviderContainer& container);

extern const state::Provider<std::shared_ptr<LocationFeed>> locationFeedProvider;

}  // namespace qv
