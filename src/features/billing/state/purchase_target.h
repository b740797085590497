#pragma once
// What a purchase or a payment is for. The purchase sheets fill it and the purchase guard
// compares it, so two targets are one when all five fields agree.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/json/field_hash.h"
#include "service/models/billing/payment_records.h"

namespace qv {

struct PurchaseTarget {
  PaymentPurpose purpose = PaymentPurpose::subscription;
  std::optional<std::int64_t> subscriptionId;
  std::optional<std::int64_t> tariffId;
  std::optional<std::int64_t> pricingPlanId;
  std::optional<std::int64_t> devicesCount;

  bool operator==(const PurchaseTarget&) const = default;
  std::size_t hash() const { return hashOfFields(purpose, subscriptionId, tariffId, pricingPlanId, devicesCount); }
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PurchaseTarget);
