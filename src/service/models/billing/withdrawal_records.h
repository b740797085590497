#pragma once
// Withdrawals of the bonus balance: the methods, a request, the wallet's summary and the
// commission preview of an amount.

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

// One way to withdraw the bonus balance.
struct WithdrawalMethod {
  std::int64_t id = 0;
  std::string methodType;
  std::string nameRu;
  std::string nameEn;
  bool isActive = false;
  double minAmount = 0;
  std::optional<double> maxAmount;
  std::string commissionType;
  double commissionFixed = 0;
  double commissionPercentage = 0;
  std::int64_t displayOrder = 0;
  bool requiresWalletValidation = false;

  static WithdrawalMethod fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const WithdrawalMethod&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One withdrawal of the bonus balance.
struct WithdrawalRequest {
  std::int64_t id = 0;
  std::string requestCode;
  std::int64_t methodId = 0;
  std::string walletAddress;
  std::optional<std::string> bankName;
  double amount = 0;
  double commission = 0;
  double finalAmount = 0;
  std::string status;  // the account area maps it to its WithdrawalStatus
  ApiTime createdAt;
  std::optional<ApiTime> processedAt;
  std::optional<ApiTime> completedAt;

  static WithdrawalRequest fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const WithdrawalRequest&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The summary of the bonus wallet.
struct WithdrawalSummary {
  double bonusBalance = 0;
  double totalWithdrawn = 0;
  bool hasActiveRequest = false;
  std::optional<std::int64_t> activeRequestId;
  std::optional<std::string> activeRequestStatus;
  bool withdrawalEnabled = false;
  double minBonusBalance = 0;

  static WithdrawalSummary fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const WithdrawalSummary&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The commission of a withdrawal method for one amount.
struct CommissionPreview {
  double amount = 0;
  double commission = 0;
  double finalAmount = 0;
  double minAmount = 0;
  std::optional<double> maxAmount;

  static CommissionPreview fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const CommissionPreview&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The "methods" array of "/api/withdrawals/methods"; empty when missing or not an array.
std::vector<WithdrawalMethod> readWithdrawalMethodsAnswer(const nlohmann::json& answer);
// The "request" object of the answer of creating a withdrawal; an answer without one fails with
// the service error "Malformed withdrawal response".
WithdrawalRequest readCreatedWithdrawalAnswer(const nlohmann::json& answer);

// The answer of "/api/withdrawals/history": its "items" (empty when missing or not an array)
// and its "total" (the number of items when it is not a whole number).
struct WithdrawalHistoryPage {
  std::vector<WithdrawalRequest> items;
  std::int64_t total = 0;
  bool operator==(const WithdrawalHistoryPage&) const = default;
};
WithdrawalHistoryPage readWithdrawalHistoryAnswer(const nlohmann::json& answer);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::WithdrawalMethod);
QV_DATA_CLASS_HASH(qv::WithdrawalRequest);
QV_DATA_CLASS_HASH(qv::WithdrawalSummary);
QV_DATA_CLASS_HASH(qv::CommissionPreview);
