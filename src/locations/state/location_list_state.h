#pragma once
// One subscription's location list for the screens: the cached list at once, refreshed in the
// background when a pull is due, refreshed on demand, and kept on screen while a refresh runs
// or after it failed (a loading or error state after a list carries that list).
//
//   auto sub = container.listen(locationListProvider(subscriptionId), [](auto*, const auto& list) {...});
//   container.read(locationListProvider(subscriptionId).notifier())->forceRefresh();

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "features/subscriptions/state/subscription.h"
#include "locations/model/pulled_locations.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// The subscription of a list is not in the loaded subscription list (any more).
class SubscriptionNotListed : public std::runtime_error {
 public:
  explicit SubscriptionNotListed(std::int64_t id)
      : std::runtime_error("Subscription " + std::to_string(id) + " not in active list") {}
};

class LocationListNotifier : public state::AsyncNotifier<PulledLocations> {
 public:
  explicit LocationListNotifier(std::int64_t subscriptionId) : subscriptionId_(subscriptionId) {}

  // buildLocationList: runs again whenever the subscription's value changes.
  async::Future<PulledLocations> build() override;
  // A fresh pull now (a running pull for the same link is joined); the list stays meanwhile
  // and after a failure, which becomes the error state.
  async::Future<void> forceRefresh();

  std::int64_t subscriptionId() const { return subscriptionId_; }
  // The subscription the last build found.
  const std::optional<Subscription>& subscription() const { return subscription_; }

 private:
  async::Future<void> refreshServerListInBackground(Subscription subscription, PulledLocations cached,
                                                    std::uint64_t build);

  std::int64_t subscriptionId_;
  std::optional<Subscription> subscription_;
  std::uint64_t builds_ = 0;
};

extern const state::Family<state::AsyncNotifierProvider<LocationListNotifier>, std::int64_t> locationListProvider;

}  // namespace qv
