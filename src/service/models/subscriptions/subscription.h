#pragma once
// The account's subscriptions as the service sends them, with their plan family and its price
// plans. The offline subscription list stores them through their writer and reads them back
// through their reader; the location feed also builds them for guest links (a negative id, the
// client id "guest", the link as the key). Text forms never show a subscription link.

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

struct Tariff;

// The fields a copy of a Subscription may replace; an unset member keeps the field.
struct SubscriptionChanges {
  std::optional<std::optional<std::string>> note;
  std::optional<bool> autoRenew;
  std::optional<std::int64_t> expiryTime;
  std::optional<std::optional<std::string>> key;
  std::optional<bool> isActive;
};

// One price plan of a plan family.
struct PricingPlan {
  std::int64_t id = 0;
  std::optional<std::int64_t> days;
  double price = 0;
  std::optional<std::int64_t> trafficLimitGb;
  std::optional<std::int64_t> baseDevices;

  static PricingPlan fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const PricingPlan&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// A plan family with its price plans.
struct Tariff {
  std::int64_t id = 0;
  std::string name;
  std::string tariffType;  // "standard", "trial", "traffic_based", "router", …
  std::int64_t minDevices = 0;
  std::int64_t maxDevices = 0;
  std::int64_t defaultDevices = 0;
  std::optional<double> devicePricePerDay;
  std::optional<std::int64_t> trafficLimitGb;
  std::optional<std::int64_t> baseDevices;
  bool isTrial = false;
  std::vector<PricingPlan> pricingPlans;

  static Tariff fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const Tariff&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One subscription of the account, or one guest link standing as a subscription.
// The text form hides the link.
struct Subscription {
  std::int64_t id = 0;  // negative for a guest link
  std::string clientId;
  std::string email;
  std::int64_t createdAt = 0;  // milliseconds since the epoch
  std::int64_t expiryTime = 0;  // milliseconds since the epoch
  std::optional<std::string> key;  // the subscription link; none or empty while it is provisioned
  std::string serverId;
  std::optional<std::int64_t> tariffId;
  std::optional<std::string> tariffName;
  std::optional<std::string> tariffType;
  std::optional<std::int64_t> pricingPlanId;
  std::optional<std::int64_t> devicesCount;
  std::optional<std::int64_t> pendingDevicesCount;  // a device limit scheduled for the next renewal
  std::optional<std::string> note;  // the user's own name for it
  bool autoRenew = true;
  bool isActive = false;
  std::optional<std::int64_t> daysLeft;
  std::optional<double> trafficUsedGb;
  std::optional<std::int64_t> trafficLimitGb;
  std::optional<Tariff> tariffInfo;
  std::string status = "active";
  std::string role = "owner";
  bool isOwner = true;
  bool canManage = true;

  static Subscription fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  // A copy with the given fields replaced, every other field as it is.
  Subscription copyWith(const SubscriptionChanges& changes) const;
  bool operator==(const Subscription&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer of "/api/web-subscriptions/".
struct SubscriptionsListResponse {
  std::vector<Subscription> subscriptions;
  std::int64_t total = 0;

  static SubscriptionsListResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const SubscriptionsListResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The readers every answer that carries a subscription or a plan family goes through, so that
// one reading rule holds for the list, the trial, the purchase and the plans alike.
Subscription parseSubscription(const nlohmann::json& json);
Tariff parseTariff(const nlohmann::json& json);

// The plan families of "/api/web-subscriptions/tariffs": its "tariffs" array; an answer without
// one fails with the service error "tariffs missing in response".
std::vector<Tariff> readTariffsAnswer(const nlohmann::json& answer);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PricingPlan);
QV_DATA_CLASS_HASH(qv::Tariff);
QV_DATA_CLASS_HASH(qv::Subscription);
QV_DATA_CLASS_HASH(qv::SubscriptionsListResponse);
