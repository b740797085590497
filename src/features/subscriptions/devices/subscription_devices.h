#pragma once
// The devices bound to subscriptions, as the screens read them: per owned subscription, per
// seat in somebody else's subscription, and the counts of every owned subscription that can
// have devices at once (one batched read, again only when the list's device figures change or
// it is reloaded).
//
//   auto devices = container.read(devicesProviderFor(DevicesScope::seat, seatId));
//   container.invalidate(devicesProviderFor(scope, id));        // after a removal
//   auto counts = co_await container.read(ownedSubscriptionDevicesProvider.future());

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "features/subscriptions/api/fetched_by_id.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/device_records.h"

namespace qv {

// An owned subscription's devices (by subscription id), or the user's own on a seat (by seat id;
// a shared subscription's id in the user's list is its seat id).
enum class DevicesScope { ownedKey, seat };
// "DevicesScope.seat".
std::string toString(DevicesScope scope);

async::Future<DevicesListResponse> readSubscriptionDevices(state::Ref& ref, std::int64_t subscriptionId);
async::Future<DevicesListResponse> readSeatDevices(state::Ref& ref, std::int64_t seatId);

using DevicesProvider = state::AsyncNotifierProvider<FetchedById<DevicesListResponse, readSubscriptionDevices>>;
using SeatDevicesProvider = state::AsyncNotifierProvider<FetchedById<DevicesListResponse, readSeatDevices>>;

extern const FetchedByIdFamily<DevicesListResponse, readSubscriptionDevices> subscriptionDevicesProvider;
extern const FetchedByIdFamily<DevicesListResponse, readSeatDevices> seatDevicesProvider;

// The one of the two families the scope names, as one kind of provider: the devices screen reads
// and invalidates either through it.
class DevicesOf {
 public:
  DevicesOf(DevicesScope scope, std::int64_t id);
  DevicesScope scope() const { return scope_; }
  std::int64_t id() const { return id_; }

  state::AsyncValue<DevicesListResponse> read(state::ProviderContainer& container) const;
  async::Future<DevicesListResponse> future(state::ProviderContainer& container) const;
  void invalidate(state::ProviderContainer& container) const;
  [[nodiscard]] async::Subscription listen(state::ProviderContainer& container,
                                           std::function<void(const state::AsyncValue<DevicesListResponse>&)> onChange,
                                           state::ListenOptions options = {}) const;
  // Reads again and completes once there is news (pull-to-refresh).
  async::Future<void> refresh(state::ProviderContainer& container) const;

 private:
  DevicesScope scope_;
  std::int64_t id_;
};
DevicesOf devicesProviderFor(DevicesScope scope, std::int64_t id);

class OwnedSubscriptionDevicesNotifier : public state::AsyncNotifier<std::map<std::int64_t, DevicesListResponse>> {
 public:
  async::Future<std::map<std::int64_t, DevicesListResponse>> build() override;

 private:
  std::uint64_t builds_ = 0;
};
// By subscription id, for every owned, active subscription not billed by traffic.
extern const state::AsyncNotifierProvider<OwnedSubscriptionDevicesNotifier> ownedSubscriptionDevicesProvider;

}  // namespace qv
