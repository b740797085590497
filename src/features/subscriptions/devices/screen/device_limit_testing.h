#pragma once
// Test-only: the adjustable plan family and the owned subscription the device-limit tests price
// with: 1 to 10 devices, a 30-day plan at 1000 (id 40) and one without days (id 41).

#include <cstdint>
#include <optional>

#include "features/subscriptions/state/subscription.h"

namespace qv::test {

inline Tariff adjustableFamily(double pricePerDay) {
  Tariff t;
  t.id = 4;
  t.name = "Premium";
  t.tariffType = "standard";
  t.minDevices = 1;
  t.maxDevices = 10;
  t.defaultDevices = 1;
  t.devicePricePerDay = pricePerDay;
  t.pricingPlans = {PricingPlan{.id = 40, .days = 30, .price = 1000}, PricingPlan{.id = 41, .price = 500}};
  return t;
}

inline Subscription ownedOfFamily(std::int64_t devices, std::int64_t expiry, double pricePerDay,
                                  std::optional<std::int64_t> pending = std::nullopt) {
  Subscription s;
  s.id = 7;
  s.isOwner = true;
  s.devicesCount = devices;
  s.pendingDevicesCount = pending;
  s.expiryTime = expiry;
  s.tariffId = 4;
  s.pricingPlanId = 40;
  s.tariffInfo = adjustableFamily(pricePerDay);
  return s;
}

}  // namespace qv::test
