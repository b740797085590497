// The bounds of a subscription's device limit and whether the owner may change it.
#include "features/subscriptions/devices/device_limit_range.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using std::chrono::milliseconds;

// A fixed present keeps the expiry cases exact to the millisecond; kLater and kEarlier lie on
// either side of it.
const async::WallTime kNow{milliseconds(1'800'000'000'000)};

// A family of 1 to 10 devices with a default of 3. Passing std::nullopt or 0 as the price makes
// one that does not sell device-days.
Tariff standardFamily(std::optional<double> pricePerDay = 2.5) {
  Tariff t;
  t.id = 2;
  t.name = "Standard";
  t.tariffType = "standard";
  t.minDevices = 1;
  t.maxDevices = 10;
  t.defaultDevices = 3;
  t.devicePricePerDay = pricePerDay;
  return t;
}

// An active, owned subscription. Leaving the last argument out attaches the standard family, while
// std::nullopt leaves the subscription without one.
Subscription owned(std::optional<std::int64_t> devices, std::int64_t expiry, std::optional<Tariff> tariff = standardFamily()) {
  Subscription s;
  s.id = 7;
  s.isActive = true;
  s.isOwner = true;
  s.devicesCount = devices;
  s.expiryTime = expiry;
  s.tariffType = "standard";
  s.tariffInfo = std::move(tariff);
  return s;
}

const std::int64_t kLater = 1'900'000'000'000;
const std::int64_t kEarlier = 1'700'000'000'000;

TEST(DeviceLimitRange, BoundsFollowTheFamilyTheSeatsGivenAwayAndTheExpiry) {
  struct Case {
    const char* what;
    Subscription subscription;
    std::int64_t shared;
    DeviceLimitRange expected;
  };
  auto pending = owned(4, kLater);
  pending.pendingDevicesCount = 6;
  // Fields left out of an expected range keep their defaults, so the comparison also proves that
  // nothing is pending or expired there. A limit of 12 lifts the ceiling above the family's 10.
  // Without a family both of its bounds count as 0, which leaves 0 to the current 4.
  const Case cases[] = {
      {"none given away", owned(4, kLater), 0, {.current = 4, .minimum = 1, .seatsInUse = 0, .low = 1, .high = 10}},
      {"two given away: they and the owner", owned(4, kLater), 2, {.current = 4, .minimum = 3, .seatsInUse = 3, .low = 3, .high = 10}},
      {"more seats than the limit", owned(4, kLater), 5, {.current = 4, .minimum = 6, .seatsInUse = 6, .low = 4, .high = 10}},
      {"no count: the family's default", owned(std::nullopt, kLater), 0, {.current = 3, .minimum = 1, .low = 1, .high = 10}},
      {"above the family's ceiling", owned(12, kLater), 0, {.current = 12, .minimum = 1, .low = 1, .high = 12}},
      {"expired cannot grow", owned(4, kEarlier), 0, {.current = 4, .minimum = 1, .low = 1, .high = 4, .expired = true}},
      {"expiring this very moment", owned(4, 1'800'000'000'000), 0, {.current = 4, .minimum = 1, .low = 1, .high = 4, .expired = true}},
      {"no expiry known", owned(4, 0), 0, {.current = 4, .minimum = 1, .low = 1, .high = 10}},
      {"a scheduled limit", pending, 0, {.current = 4, .pending = 6, .minimum = 1, .low = 1, .high = 10}},
      {"no family", owned(4, kLater, std::nullopt), 0, {.current = 4, .minimum = 0, .low = 0, .high = 4}},
  };
  for (const auto& c : cases) {
    // Whole ranges are compared, and toString() prints the actual one when a case fails.
    EXPECT_EQ(deviceLimitRangeOf(kNow, c.shared, c.subscription, c.subscription.tariffInfo), c.expected)
        << c.what << ": " << deviceLimitRangeOf(kNow, c.shared, c.subscription, c.subscription.tariffInfo).toString();
  }
}

TEST(DeviceLimitRange, OnlyAStandardFamilyPricingADeviceDayAllowsAChange) {
  auto trial = standardFamily();
  // The price of 2.5 stays, so the type alone must refuse this family.
  trial.tariffType = "trial";
  const struct {
    const char* what;
    std::optional<Tariff> tariff;
    bool allows;
  } cases[] = {
      {"standard with a price", standardFamily(), true},
      {"standard without a price", standardFamily(std::nullopt), false},
      {"standard priced at 0", standardFamily(0.0), false},
      {"another type", trial, false},
      {"no family", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tariffAllowsDeviceLimitChange(c.tariff), c.allows) << c.what;
}

TEST(DeviceLimitRange, TheOwnerManagesWhenThereIsRoomOrAChangeIsScheduled) {
  auto seat = owned(4, kLater);
  seat.isOwner = false;
  // Expired at 4 devices the range is still 1 to 4, so there is room to go down even before the
  // pending 2 is considered.
  auto expiredPending = owned(4, kEarlier);
  expiredPending.pendingDevicesCount = 2;
  // At 1 device the floor and the frozen ceiling meet, which leaves no room to move.
  auto atTheFloor = owned(1, kEarlier);
  auto fixedFamily = standardFamily();
  fixedFamily.minDevices = 5;
  fixedFamily.maxDevices = 5;
  // In the last case 3 shared devices make 4 seats. The limit of 2 is below that, so low is 2, and
  // expiry holds high at 2 as well: nothing can change.
  const struct {
    const char* what;
    Subscription subscription;
    std::int64_t shared;
    bool manages;
  } cases[] = {
      {"owned, standard, room to move", owned(4, kLater), 0, true},
      {"a seat in another's subscription", seat, 0, false},
      {"a family without a device price", owned(4, kLater, standardFamily(std::nullopt)), 0, false},
      {"expired at the floor: low equals high", atTheFloor, 0, false},
      {"expired with a scheduled limit", expiredPending, 0, true},
      {"a family of one size", owned(5, kLater, fixedFamily), 0, false},
      {"expired, seats in use above the limit", owned(2, kEarlier), 3, false},
  };
  for (const auto& c : cases) EXPECT_EQ(canManageDeviceLimit(c.subscription, kNow, c.shared), c.manages) << c.what;
}

}  // namespace
}  // namespace qv
