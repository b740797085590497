#pragma once
// Whether, and within which bounds, the owner may change a subscription's device limit. Pure
// functions of a subscription, its plan family, the devices given to participants and the time.
//
//   const DeviceLimitRange range = deviceLimitRangeOf(now, sharedDevices, s, s.tariffInfo);
//   if (canManageDeviceLimit(s, now, sharedDevices)) ... // offer the device-limit sheet

#include <cstdint>
#include <optional>
#include <string>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/clock.h"

namespace qv {

struct DeviceLimitRange {
  std::int64_t current = 0;               // the limit in force
  std::optional<std::int64_t> pending;    // a limit that takes effect at renewal
  std::int64_t minimum = 0;               // the family's floor, or the seats in use when more
  std::int64_t seatsInUse = 0;            // devices given away plus the owner's one; 0 when none are
  std::int64_t low = 0;
  std::int64_t high = 0;                  // an expired subscription cannot grow
  bool expired = false;

  bool operator==(const DeviceLimitRange&) const = default;
  std::string toString() const;
};

DeviceLimitRange deviceLimitRangeOf(async::WallTime now, std::int64_t sharedDevices, const Subscription& subscription,
                                    const std::optional<Tariff>& tariff);
// A "standard" family that prices a device-day.
bool tariffAllowsDeviceLimitChange(const std::optional<Tariff>& tariff);
// Owned, of such a family, and with room to move or a change already scheduled.
bool canManageDeviceLimit(const Subscription& subscription, async::WallTime now, std::int64_t sharedDevices);

}  // namespace qv
