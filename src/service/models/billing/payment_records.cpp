/*
 * Reads the payment answers of the service into records and writes them back, and translates
 * payment purposes to and from text. Each reader first insists on an object and then takes its
 * keys one by one; required keys throw, while the others get a default or stay empty. The two list
 * answers hand every entry to the entry type's own reader, so one bad entry fails the whole
 * answer. Writers use the service's keys, text forms use the member names, and only the text form
 * hides the payment link.
 */
#include "service/models/billing/payment_records.h"

namespace qv {

namespace {

// The service's spelling of each purpose, used for lookups in both directions. A new member needs
// a row here and a case in the switch below.
constexpr std::pair<PaymentPurpose, std::string_view> kPurposes[] = {
    {PaymentPurpose::balance, "balance"},
    {PaymentPurpose::subscription, "subscription"},
    {PaymentPurpose::renewal, "renewal"},
    {PaymentPurpose::deviceUpgrade, "device_upgrade"},
    {PaymentPurpose::addTraffic, "add_traffic"},
};

}  // namespace

// Gives the member name, not the service's text: deviceUpgrade here is "device_upgrade" in the
// table. The switch has no default label, so a compiler can warn about a member without a case.
std::string_view toString(PaymentPurpose purpose) {
  switch (purpose) {
    case PaymentPurpose::balance: return "balance";
    case PaymentPurpose::subscription: return "subscription";
    case PaymentPurpose::renewal: return "renewal";
    case PaymentPurpose::deviceUpgrade: return "deviceUpgrade";
    case PaymentPurpose::addTraffic: return "addTraffic";
  }
  return "balance";
}

std::string_view paymentPurposeText(PaymentPurpose purpose) {
  for (const auto& [member, text] : kPurposes) {
    if (member == purpose) return text;
  }
  // Reached only by a value without a row in the table; it is then written as a plain balance
  // payment.
  return "balance";
}

// The match is exact, including case: "add_traffic" is found, while "addTraffic" and "gift" give
// nullopt. Callers must be ready for a text without a member.
std::optional<PaymentPurpose> paymentPurposeFromText(std::string_view text) {
  for (const auto& [member, known] : kPurposes) {
    if (known == text) return member;
  }
  return std::nullopt;
}

PaymentSystemInfo PaymentSystemInfo::fromJson(const nlohmann::json& json) {
  // Comes before the key lookups, so an array or null is refused as a whole.
  records::requireObjectValue(json, "PaymentSystemInfo");
  PaymentSystemInfo r;
  r.id = json::requireString(json, "id");
  r.name = json::requireString(json, "name");
  r.minAmount = json::requireNumber(json, "min_amount");
  r.maxAmount = json::requireNumber(json, "max_amount");
  // An absent currency reads as RUB, and an absent or null commission as 0. The limits above have
  // no such fallback.
  r.currency = json::stringOr(json, "currency", "RUB");
  r.commission = json::numberOr(json, "commission", 0);
  return r;
}

nlohmann::ordered_json PaymentSystemInfo::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["name"] = name;
  out["min_amount"] = minAmount;
  out["max_amount"] = maxAmount;
  // Defaults filled in by the reader are written out like received values: a body without a
  // currency comes back with "RUB" in it.
  out["currency"] = currency;
  out["commission"] = commission;
  return out;
}

std::size_t PaymentSystemInfo::hash() const { return hashFields<PaymentSystemInfo>(id, name, minAmount, maxAmount, currency, commission); }

std::string PaymentSystemInfo::toString() const {
  return DataString("PaymentSystemInfo")
      .field("id", id)
      .field("name", name)
      .field("minAmount", minAmount)
      .field("maxAmount", maxAmount)
      .field("currency", currency)
      .field("commission", commission)
      .str();
}

AvailablePaymentSystemsResponse AvailablePaymentSystemsResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "AvailablePaymentSystemsResponse");
  AvailablePaymentSystemsResponse r;
  // The list itself is required, but it may be empty. A single unreadable system makes the call
  // throw, and no partial list is returned.
  r.systems = records::requireList<PaymentSystemInfo>(json, "systems", &PaymentSystemInfo::fromJson);
  return r;
}

nlohmann::ordered_json AvailablePaymentSystemsResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["systems"] = records::listJson(systems);
  return out;
}

std::size_t AvailablePaymentSystemsResponse::hash() const { return hashFields<AvailablePaymentSystemsResponse>(systems); }

std::string AvailablePaymentSystemsResponse::toString() const {
  return DataString("AvailablePaymentSystemsResponse")
      .field("systems", systems)
      .str();
}

CreatePaymentResponse CreatePaymentResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "CreatePaymentResponse");
  CreatePaymentResponse r;
  r.success = json::requireBool(json, "success");
  // A payment that was not created can lack an id and a link, so both are optional; success,
  // amount and payment_system must be there even then.
  r.paymentId = records::optInt(json, "payment_id");
  r.paymentUrl = json::optString(json, "payment_url");
  r.amount = json::requireNumber(json, "amount");
  r.paymentSystem = json::requireString(json, "payment_system");
  r.message = json::optString(json, "message");
  return r;
}

nlohmann::ordered_json CreatePaymentResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["payment_id"] = records::orNull(paymentId);
  // The real link goes into the JSON, unlike the text form, so this output should not be used for
  // logging.
  out["payment_url"] = records::orNull(paymentUrl);
  out["amount"] = amount;
  out["payment_system"] = paymentSystem;
  out["message"] = records::orNull(message);
  return out;
}

// The link takes part in the hash and in equality, so two payments can differ although their text
// forms are the same.
std::size_t CreatePaymentResponse::hash() const { return hashFields<CreatePaymentResponse>(success, paymentId, paymentUrl, amount, paymentSystem, message); }

std::string CreatePaymentResponse::toString() const {
  return DataString("CreatePaymentResponse")
      .field("success", success)
      .field("paymentId", paymentId)
      // The link carries the provider's token for this payment.
      .field("paymentUrl", records::hiddenWhenPresent(paymentUrl))
      .field("amount", amount)
      .field("paymentSystem", paymentSystem)
      .field("message", message)
      .str();
}

PaymentHistoryItem PaymentHistoryItem::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "PaymentHistoryItem");
  PaymentHistoryItem r;
  r.id = records::requireInt(json, "id");
  r.amount = json::requireNumber(json, "amount");
  r.paymentSystem = json::requireString(json, "payment_system");
  r.status = json::requireString(json, "status");
  // Kept as plain text because the history also holds purposes outside the enum, such as "gift";
  // converting here would lose them on writing.
  r.paymentPurpose = json::requireString(json, "payment_purpose");
  // An entry that does not name its type counts as a credit.
  r.transactionType = json::stringOr(json, "transaction_type", "credit");
  r.tariffId = records::optInt(json, "tariff_id");
  r.pricingPlanId = records::optInt(json, "pricing_plan_id");
  r.devicesCount = records::optInt(json, "devices_count");
  // The creation time must be present and readable, or the entry is refused. The completion time
  // may be missing, as for a payment still open.
  r.createdAt = requireApiTime(json, "created_at");
  r.completedAt = optApiTime(json, "completed_at");
  return r;
}

nlohmann::ordered_json PaymentHistoryItem::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["amount"] = amount;
  out["payment_system"] = paymentSystem;
  out["status"] = status;
  out["payment_purpose"] = paymentPurpose;
  out["transaction_type"] = transactionType;
  out["tariff_id"] = records::orNull(tariffId);
  out["pricing_plan_id"] = records::orNull(pricingPlanId);
  out["devices_count"] = records::orNull(devicesCount);
  // Times are written in UTC, so the received offset is not kept: 12:01:30+03:00 goes out as
  // 09:01:30.000Z.
  out["created_at"] = writeApiTime(createdAt);
  out["completed_at"] = apiTimeJson(completedAt);
  return out;
}

// Lists the same fields as the defaulted comparison, so equal entries hash alike. A new field has
// to be added here by hand.
std::size_t PaymentHistoryItem::hash() const { return hashFields<PaymentHistoryItem>(id, amount, paymentSystem, status, paymentPurpose, transactionType, tariffId, pricingPlanId, devicesCount, createdAt, completedAt); }

std::string PaymentHistoryItem::toString() const {
  return DataString("PaymentHistoryItem")
      .field("id", id)
      .field("amount", amount)
      .field("paymentSystem", paymentSystem)
      .field("status", status)
      .field("paymentPurpose", paymentPurpose)
      .field("transactionType", transactionType)
      .field("tariffId", tariffId)
      .field("pricingPlanId", pricingPlanId)
      .field("devicesCount", devicesCount)
      .field("createdAt", createdAt)
      .field("completedAt", completedAt)
      .str();
}

PaymentHistoryResponse PaymentHistoryResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "PaymentHistoryResponse");
  PaymentHistoryResponse r;
  r.payments = records::requireList<PaymentHistoryItem>(json, "payments", &PaymentHistoryItem::fromJson);
  // Taken from the answer as it stands and not compared with the number of entries, so the two may
  // differ.
  r.total = records::requireInt(json, "total");
  return r;
}

nlohmann::ordered_json PaymentHistoryResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["payments"] = records::listJson(payments);
  // Writes the stored total, not the size of the list, so a record read from an answer keeps the
  // service's own count.
  out["total"] = total;
  return out;
}

std::size_t PaymentHistoryResponse::hash() const { return hashFields<PaymentHistoryResponse>(payments, total); }

std::string PaymentHistoryResponse::toString() const {
  return DataString("PaymentHistoryResponse")
      .field("payments", payments)
      .field("total", total)
      .str();
}

}  // namespace qv
