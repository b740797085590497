/*
 * Reads and writes the withdrawal records: methods, requests, the wallet summary and the
 * commission preview. Each record's fromJson, toJson, hash and toString cover one and the same
 * list of fields, so they have to change together. The three read functions at the end unwrap
 * whole service answers and pass the inner objects to these records. Two of them accept an answer
 * without its list, while the one for a created withdrawal throws, since there is no request to
 * return without it.
 */
#include "service/models/billing/withdrawal_records.h"

#include "service/errors/api_error.h"

namespace qv {

WithdrawalMethod WithdrawalMethod::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "WithdrawalMethod");
  WithdrawalMethod r;
  r.id = records::requireInt(json, "id");
  r.methodType = json::requireString(json, "method_type");
  r.nameRu = json::requireString(json, "name_ru");
  r.nameEn = json::requireString(json, "name_en");
  r.isActive = json::requireBool(json, "is_active");
  r.minAmount = json::requireNumber(json, "min_amount");
  // The upper limit is optional while the lower one is required. None stays distinct from 0 here
  // and in operator==, so code using the limit has to test for a value first.
  r.maxAmount = json::optNumber(json, "max_amount");
  // Kept as the raw text, with no check against known types; the fixed and percentage parts are
  // both read whatever it says.
  r.commissionType = json::requireString(json, "commission_type");
  r.commissionFixed = json::requireNumber(json, "commission_fixed");
  r.commissionPercentage = json::requireNumber(json, "commission_percentage");
  r.displayOrder = records::requireInt(json, "display_order");
  r.requiresWalletValidation = json::requireBool(json, "requires_wallet_validation");
  return r;
}

nlohmann::ordered_json WithdrawalMethod::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["method_type"] = methodType;
  out["name_ru"] = nameRu;
  out["name_en"] = nameEn;
  out["is_active"] = isActive;
  out["min_amount"] = minAmount;
  // The assignment creates the key even when there is no limit, so the output has the same set of
  // keys for every method.
  out["max_amount"] = records::orNull(maxAmount);
  out["commission_type"] = commissionType;
  out["commission_fixed"] = commissionFixed;
  out["commission_percentage"] = commissionPercentage;
  out["display_order"] = displayOrder;
  out["requires_wallet_validation"] = requiresWalletValidation;
  return out;
}

// The argument list repeats the members compared by the defaulted operator==, optional ones
// included. Keep the two in step when a member is added, so that equal methods go on hashing
// equally and different ones spread well.
std::size_t WithdrawalMethod::hash() const { return hashFields<WithdrawalMethod>(id, methodType, nameRu, nameEn, isActive, minAmount, maxAmount, commissionType, commissionFixed, commissionPercentage, displayOrder, requiresWalletValidation); }

std::string WithdrawalMethod::toString() const {
  return DataString("WithdrawalMethod")
      .field("id", id)
      .field("methodType", methodType)
      .field("nameRu", nameRu)
      .field("nameEn", nameEn)
      .field("isActive", isActive)
      .field("minAmount", minAmount)
      .field("maxAmount", maxAmount)
      .field("commissionType", commissionType)
      .field("commissionFixed", commissionFixed)
      .field("commissionPercentage", commissionPercentage)
      .field("displayOrder", displayOrder)
      .field("requiresWalletValidation", requiresWalletValidation)
      .str();
}

WithdrawalRequest WithdrawalRequest::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "WithdrawalRequest");
  WithdrawalRequest r;
  r.id = records::requireInt(json, "id");
  r.requestCode = json::requireString(json, "request_code");
  r.methodId = records::requireInt(json, "method_id");
  r.walletAddress = json::requireString(json, "wallet_address");
  r.bankName = json::optString(json, "bank_name");
  r.amount = json::requireNumber(json, "amount");
  r.commission = json::requireNumber(json, "commission");
  // Taken from the answer, not computed as amount minus commission, and nothing here checks that
  // the three figures agree.
  r.finalAmount = json::requireNumber(json, "final_amount");
  r.status = json::requireString(json, "status");
  r.createdAt = requireApiTime(json, "created_at");
  // Both later times may be absent or null and are then none. A text that is present but is no
  // time still throws ApiTimeFormatError and fails the whole request, so an unreadable time is not
  // mistaken for a step that has not happened.
  r.processedAt = optApiTime(json, "processed_at");
  r.completedAt = optApiTime(json, "completed_at");
  return r;
}

nlohmann::ordered_json WithdrawalRequest::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["request_code"] = requestCode;
  out["method_id"] = methodId;
  out["wallet_address"] = walletAddress;
  out["bank_name"] = records::orNull(bankName);
  out["amount"] = amount;
  out["commission"] = commission;
  out["final_amount"] = finalAmount;
  out["status"] = status;
  out["created_at"] = writeApiTime(createdAt);
  // apiTimeJson gives null for none, where writeApiTime needs an actual time; created_at can use
  // the latter directly because fromJson requires it.
  out["processed_at"] = apiTimeJson(processedAt);
  out["completed_at"] = apiTimeJson(completedAt);
  return out;
}

std::size_t WithdrawalRequest::hash() const { return hashFields<WithdrawalRequest>(id, requestCode, methodId, walletAddress, bankName, amount, commission, finalAmount, status, createdAt, processedAt, completedAt); }

// The labels are the C++ member names, not the JSON keys: finalAmount here is final_amount in
// toJson. The result is a description of the record and not something fromJson can read.
std::string WithdrawalRequest::toString() const {
  return DataString("WithdrawalRequest")
      .field("id", id)
      .field("requestCode", requestCode)
      .field("methodId", methodId)
      .field("walletAddress", walletAddress)
      .field("bankName", bankName)
      .field("amount", amount)
      .field("commission", commission)
      .field("finalAmount", finalAmount)
      .field("status", status)
      .field("createdAt", createdAt)
      .field("processedAt", processedAt)
      .field("completedAt", completedAt)
      .str();
}

WithdrawalSummary WithdrawalSummary::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "WithdrawalSummary");
  WithdrawalSummary r;
  r.bonusBalance = json::requireNumber(json, "bonus_balance");
  r.totalWithdrawn = json::requireNumber(json, "total_withdrawn");
  r.hasActiveRequest = json::requireBool(json, "has_active_request");
  // The id and status are read independently of has_active_request. A summary may hold the flag as
  // true with no id, so test the optional itself before using it.
  r.activeRequestId = records::optInt(json, "active_request_id");
  r.activeRequestStatus = json::optString(json, "active_request_status");
  r.withdrawalEnabled = json::requireBool(json, "withdrawal_enabled");
  r.minBonusBalance = json::requireNumber(json, "min_bonus_balance");
  return r;
}

// Both optional members are written under their keys even when none, and the keys come out in the
// order of the assignments.
nlohmann::ordered_json WithdrawalSummary::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["bonus_balance"] = bonusBalance;
  out["total_withdrawn"] = totalWithdrawn;
  out["has_active_request"] = hasActiveRequest;
  out["active_request_id"] = records::orNull(activeRequestId);
  out["active_request_status"] = records::orNull(activeRequestStatus);
  out["withdrawal_enabled"] = withdrawalEnabled;
  out["min_bonus_balance"] = minBonusBalance;
  return out;
}

std::size_t WithdrawalSummary::hash() const { return hashFields<WithdrawalSummary>(bonusBalance, totalWithdrawn, hasActiveRequest, activeRequestId, activeRequestStatus, withdrawalEnabled, minBonusBalance); }

std::string WithdrawalSummary::toString() const {
  return DataString("WithdrawalSummary")
      .field("bonusBalance", bonusBalance)
      .field("totalWithdrawn", totalWithdrawn)
      .field("hasActiveRequest", hasActiveRequest)
      .field("activeRequestId", activeRequestId)
      .field("activeRequestStatus", activeRequestStatus)
      .field("withdrawalEnabled", withdrawalEnabled)
      .field("minBonusBalance", minBonusBalance)
      .str();
}

// Carries figures already worked out by the service: commission and final amount are read and not
// derived from the amount. The amount is not compared with the limits here either, so a preview
// outside them is still returned.
CommissionPreview CommissionPreview::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "CommissionPreview");
  CommissionPreview r;
  r.amount = json::requireNumber(json, "amount");
  r.commission = json::requireNumber(json, "commission");
  r.finalAmount = json::requireNumber(json, "final_amount");
  r.minAmount = json::requireNumber(json, "min_amount");
  r.maxAmount = json::optNumber(json, "max_amount");
  return r;
}

nlohmann::ordered_json CommissionPreview::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["amount"] = amount;
  out["commission"] = commission;
  out["final_amount"] = finalAmount;
  out["min_amount"] = minAmount;
  out["max_amount"] = records::orNull(maxAmount);
  return out;
}

// Includes the optional limit as well as the figures, matching operator==: previews that differ
// only in having a limit are different values.
std::size_t CommissionPreview::hash() const { return hashFields<CommissionPreview>(amount, commission, finalAmount, minAmount, maxAmount); }

std::string CommissionPreview::toString() const {
  return DataString("CommissionPreview")
      .field("amount", amount)
      .field("commission", commission)
      .field("finalAmount", finalAmount)
      .field("minAmount", minAmount)
      .field("maxAmount", maxAmount)
      .str();
}

std::vector<WithdrawalMethod> readWithdrawalMethodsAnswer(const nlohmann::json& answer) {
  return records::looseListOf<WithdrawalMethod>(answer, "methods");
}

WithdrawalRequest readCreatedWithdrawalAnswer(const nlohmann::json& answer) {
  // The object test guards the member lookup, so an answer that is an array or null takes the same
  // error path as one without "request".
  const auto* request = answer.is_object() ? json::member(answer, "request") : nullptr;
  // The pointer has to be tested before is_object is called through it. A "request" of null or of
  // another type gets the same service error as a missing one; past this line, a bad field is
  // reported by WithdrawalRequest::fromJson instead.
  if (!request || !request->is_object()) throw ApiServerException("Malformed withdrawal response");
  return WithdrawalRequest::fromJson(*request);
}

WithdrawalHistoryPage readWithdrawalHistoryAnswer(const nlohmann::json& answer) {
  WithdrawalHistoryPage page;
  page.items = records::looseListOf<WithdrawalRequest>(answer, "items");
  // Must follow the reading of items, because their number is the fallback: three items and no
  // usable total give 3. Read earlier, the fallback would be 0. The cast turns the unsigned size
  // into the signed type of total.
  page.total = records::wholeOr(answer, "total", static_cast<std::int64_t>(page.items.size()));
  return page;
}

}  // namespace qv
