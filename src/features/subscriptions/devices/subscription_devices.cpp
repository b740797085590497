/*
 * Reads the devices bound to subscriptions, singly or for all owned ones together. The two read
 * functions back two provider families keyed by id, and DevicesOf picks the family by its scope in
 * each operation, so its callers handle both alike. OwnedSubscriptionDevicesNotifier works apart
 * from them: it boils the subscription list down to a signature, builds again when that or the
 * list's revision moves, and asks for the counts of the ids in it. Its builds can overlap while
 * they wait, so a counter lets only the newest go on to fetch.
 */
#include "features/subscriptions/devices/subscription_devices.h"

#include <optional>
#include <vector>

#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/microtask.h"
#include "platform/state/refresh_and_wait.h"

namespace qv {

std::string toString(DevicesScope scope) {
  return scope == DevicesScope::seat ? "DevicesScope.seat" : "DevicesScope.ownedKey";
}

// The api is kept in a local of the coroutine, so it is held until the answer has come.
async::Future<DevicesListResponse> readSubscriptionDevices(state::Ref& ref, std::int64_t subscriptionId) {
  auto waiting = ref.watch(subscriptionsApiProvider.future());
  auto api = co_await waiting;
  auto fetching = api->fetchSubscriptionDevices(subscriptionId);
  co_return co_await fetching;
}

async::Future<DevicesListResponse> readSeatDevices(state::Ref& ref, std::int64_t seatId) {
  auto waiting = ref.watch(subscriptionSharesApiProvider.future());
  auto api = co_await waiting;
  auto fetching = api->fetchSeatDevices(seatId);
  co_return co_await fetching;
}

const FetchedByIdFamily<DevicesListResponse, readSubscriptionDevices> subscriptionDevicesProvider =
    state::asyncNotifierFamily<FetchedById<DevicesListResponse, readSubscriptionDevices>, std::int64_t>();
const FetchedByIdFamily<DevicesListResponse, readSeatDevices> seatDevicesProvider =
    state::asyncNotifierFamily<FetchedById<DevicesListResponse, readSeatDevices>, std::int64_t>();

// The id means something only together with its scope: 7 as ownedKey and 7 as seat are entries of
// different families, each with its own cached list.
DevicesOf::DevicesOf(DevicesScope scope, std::int64_t id) : scope_(scope), id_(id) {}

state::AsyncValue<DevicesListResponse> DevicesOf::read(state::ProviderContainer& container) const {
  if (scope_ == DevicesScope::seat) return container.read(seatDevicesProvider(id_));
  return container.read(subscriptionDevicesProvider(id_));
}

async::Future<DevicesListResponse> DevicesOf::future(state::ProviderContainer& container) const {
  if (scope_ == DevicesScope::seat) return container.read(seatDevicesProvider(id_).future());
  return container.read(subscriptionDevicesProvider(id_).future());
}

void DevicesOf::invalidate(state::ProviderContainer& container) const {
  if (scope_ == DevicesScope::seat) {
    container.invalidate(seatDevicesProvider(id_));
  } else {
    container.invalidate(subscriptionDevicesProvider(id_));
  }
}

async::Subscription DevicesOf::listen(state::ProviderContainer& container,
                                      std::function<void(const state::AsyncValue<DevicesListResponse>&)> onChange,
                                      state::ListenOptions options) const {
  // One wrapper serves whichever family is listened to. The callback is called unchecked, so it
  // must not be empty.
  const auto forward = [onChange = std::move(onChange)](const state::AsyncValue<DevicesListResponse>& value) {
    onChange(value);
  };
  if (scope_ == DevicesScope::seat) return container.listen(seatDevicesProvider(id_), forward, options);
  return container.listen(subscriptionDevicesProvider(id_), forward, options);
}

async::Future<void> DevicesOf::refresh(state::ProviderContainer& container) const {
  if (scope_ == DevicesScope::seat) return state::refreshAndWait(container, seatDevicesProvider(id_));
  return state::refreshAndWait(container, subscriptionDevicesProvider(id_));
}

DevicesOf devicesProviderFor(DevicesScope scope, std::int64_t id) { return DevicesOf(scope, id); }

async::Future<std::map<std::int64_t, DevicesListResponse>> OwnedSubscriptionDevicesNotifier::build() {
  using List = std::vector<Subscription>;
  // Makes a reload read again even when the signature comes out the same.
  ref().watch(subscriptionsRevisionProvider);
  // The signature, not the list: a change of any other field reads nothing again.
  std::optional<std::string> signature = ref().watch(subscriptionsProvider.select(
      [](const state::AsyncValue<List>& list) -> std::optional<std::string> {
        if (!list.hasValue()) return std::nullopt;
        return ownedDevicesSignature(list.value());
      }));
  // The watch, the alive handle and the build number are all taken before the first suspension, so
  // builds are numbered in the order they start.
  auto obtaining = ref().watch(subscriptionsApiProvider.future());
  auto alive = aliveHandle();
  const std::uint64_t build = ++builds_;
  // Before the list's first value: read from it once it comes. A watcher of this provider gets a
  // newer build then (the signature changed), which this one gives way to below.
  if (!signature) {
    auto loading = ref().read(subscriptionsProvider.future());
    const List list = co_await loading;
    signature = ownedDevicesSignature(list);
  }
  // A reload sets the list and then moves the revision: one read for both.
  auto yielded = async::yieldNow();
  co_await yielded;
  // The alive check must stand first, because builds_ belongs to the notifier, which may be gone
  // after a wait. If a reload starts builds 2 and 3, build 2 wakes to find builds_ at 3 and leaves
  // the fetch to build 3. From here on only locals are used.
  if (!alive || build != builds_ || signature->empty()) co_return std::map<std::int64_t, DevicesListResponse>{};
  auto api = co_await obtaining;
  auto fetching = api->fetchDevicesBatch(ownedIdsOfSignature(*signature));
  co_return co_await fetching;
}

const state::AsyncNotifierProvider<OwnedSubscriptionDevicesNotifier> ownedSubscriptionDevicesProvider =
    state::asyncNotifierProvider<OwnedSubscriptionDevicesNotifier>();

}  // namespace qv
