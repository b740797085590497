#pragma once
// Coupons and gifts: the answer of redeeming a coupon, the gifts the user bought and the
// answer of activating a gift code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"

namespace qv {

// The answer of redeeming a coupon.
struct ApplyCouponResponse {
  bool success = false;
  std::string message;
  std::string couponType = "balance";  // also "discount"
  std::optional<double> amount;
  std::optional<double> newBalance;
  std::optional<std::int64_t> discountPercent;
  std::optional<std::int64_t> discountDays;

  static ApplyCouponResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ApplyCouponResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One gift the user bought. The text form hides the gift code.
struct GiftInfo {
  std::int64_t id = 0;
  std::string giftCode;
  std::optional<std::int64_t> tariffId;
  std::optional<std::string> tariffName;
  std::optional<std::string> tariffType;
  std::optional<std::int64_t> pricingPlanId;
  std::int64_t duration = 0;
  std::optional<std::int64_t> devicesCount;
  std::optional<std::int64_t> trafficLimitGb;
  std::optional<double> amountPaid;
  bool activated = false;
  std::optional<std::string> recipientName;
  std::optional<std::string> message;
  std::optional<ApiTime> activatedAt;
  ApiTime createdAt;

  static GiftInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const GiftInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer of activating a gift code.
struct GiftActivateResult {
  bool success = false;
  std::string message;
  std::optional<std::int64_t> subscriptionId;
  std::optional<std::string> subscriptionName;
  bool isNewSubscription = false;

  static GiftActivateResult fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const GiftActivateResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The "gift" object of the answer of buying a gift; an answer without one fails with the service
// error "Malformed gift create response".
GiftInfo readCreatedGiftAnswer(const nlohmann::json& answer);

// The list answer of "/api/gifts/": its "gifts" (empty when missing or not an array), "total"
// (else the number of gifts), "activated_count" (else the number of activated gifts) and
// "total_spent" (a number, or none).
struct GiftListAnswer {
  std::vector<GiftInfo> gifts;
  std::int64_t total = 0;
  std::int64_t activatedCount = 0;
  std::optional<double> totalSpent;
  bool operator==(const GiftListAnswer&) const = default;
};
GiftListAnswer readGiftListAnswer(const nlohmann::json& answer);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ApplyCouponResponse);
QV_DATA_CLASS_HASH(qv::GiftInfo);
QV_DATA_CLASS_HASH(qv::GiftActivateResult);
