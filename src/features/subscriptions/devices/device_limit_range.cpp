/*
 * Works out how far a device limit can move. The plan family and the seats in use set the floor,
 * the family's maximum sets the ceiling, and expiry holds the ceiling at the current count.
 * canManageDeviceLimit rules out participants and unsuitable families before it asks for these
 * bounds. Nothing is stored, and the caller supplies the time.
 */
#include "features/subscriptions/devices/device_limit_range.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace qv {

std::string DeviceLimitRange::toString() const {
  return fmt::format("DeviceLimitRange(current: {}, pending: {}, minimum: {}, seatsInUse: {}, low: {}, high: {}, expired: {})",
                     current, pending ? std::to_string(*pending) : "null", minimum, seatsInUse, low, high, expired);
}

DeviceLimitRange deviceLimitRangeOf(async::WallTime now, std::int64_t sharedDevices, const Subscription& subscription,
                                    const std::optional<Tariff>& tariff) {
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  DeviceLimitRange range;
  range.current = subscription.devicesCount.value_or(tariff ? tariff->defaultDevices : 0);
  range.pending = subscription.pendingDevicesCount;
  range.seatsInUse = sharedDevices > 0 ? sharedDevices + 1 : 0;
  range.minimum = std::max(tariff ? tariff->minDevices : 0, range.seatsInUse);
  // low never exceeds the current limit, so a limit already under the floor stays inside its own
  // range: current 4 with 6 seats in use gives minimum 6 but low 4.
  range.low = std::min(range.minimum, range.current);
  // An expiry below 1 counts as unknown, not as expired; one equal to now has expired.
  range.expired = subscription.expiryTime >= 1 && subscription.expiryTime <= nowMs;
  range.high = range.expired ? range.current : std::max(tariff ? tariff->maxDevices : 0, range.current);
  return range;
}

bool tariffAllowsDeviceLimitChange(const std::optional<Tariff>& tariff) {
  return tariff && tariff->tariffType == "standard" && tariff->devicePricePerDay.value_or(0) > 0;
}

bool canManageDeviceLimit(const Subscription& subscription, async::WallTime now, std::int64_t sharedDevices) {
  if (!subscription.isOwner || !tariffAllowsDeviceLimitChange(subscription.tariffInfo)) return false;
  const auto range = deviceLimitRangeOf(now, sharedDevices, subscription, subscription.tariffInfo);
  return range.low < range.high || range.pending.has_value();
}

}  // namespace qv
