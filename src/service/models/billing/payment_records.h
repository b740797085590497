#pragma once
// The money answers of the service: payment systems, created payments and the payment history.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"

namespace qv {

// What a payment is for; the paymentPurpose text of a history entry holds one of these texts, or
// "gift" or "admin_balance".
enum class PaymentPurpose { balance, subscription, renewal, deviceUpgrade, addTraffic };
std::string_view toString(PaymentPurpose purpose);
std::string_view paymentPurposeText(PaymentPurpose purpose);  // "device_upgrade", …
std::optional<PaymentPurpose> paymentPurposeFromText(std::string_view text);

// One way to pay a top-up.
struct PaymentSystemInfo {
  std::string id;
  std::string name;
  double minAmount = 0;
  double maxAmount = 0;
  std::string currency = "RUB";
  double commission = 0;

  static PaymentSystemInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const PaymentSystemInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer of "/api/web-payments/systems".
struct AvailablePaymentSystemsResponse {
  std::vector<PaymentSystemInfo> systems;

  static AvailablePaymentSystemsResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const AvailablePaymentSystemsResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The payment a purchase or a top-up created.
struct CreatePaymentResponse {
  bool success = false;
  std::optional<std::int64_t> paymentId;
  std::optional<std::string> paymentUrl;  // the link the user opens to pay
  double amount = 0;
  std::string paymentSystem;
  std::optional<std::string> message;

  static CreatePaymentResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const CreatePaymentResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One entry of the payment history.
struct PaymentHistoryItem {
  std::int64_t id = 0;
  double amount = 0;
  std::string paymentSystem;
  std::string status;  // "success" for a completed payment
  std::string paymentPurpose;  // a PaymentPurpose text, "gift" or "admin_balance"
  std::string transactionType = "credit";
  std::optional<std::int64_t> tariffId;
  std::optional<std::int64_t> pricingPlanId;
  std::optional<std::int64_t> devicesCount;
  ApiTime createdAt;
  std::optional<ApiTime> completedAt;

  static PaymentHistoryItem fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const PaymentHistoryItem&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer of "/api/web-payments/history".
struct PaymentHistoryResponse {
  std::vector<PaymentHistoryItem> payments;
  std::int64_t total = 0;

  static PaymentHistoryResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const PaymentHistoryResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PaymentSystemInfo);
QV_DATA_CLASS_HASH(qv::AvailablePaymentSystemsResponse);
QV_DATA_CLASS_HASH(qv::CreatePaymentResponse);
QV_DATA_CLASS_HASH(qv::PaymentHistoryItem);
QV_DATA_CLASS_HASH(qv::PaymentHistoryResponse);
