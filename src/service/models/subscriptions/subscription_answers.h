/*
 * Holds plain value records, one for each kind of answer, filled from parsed JSON and passed on by
 * value. A fromJson builds the record, toJson turns it back into ordered JSON, and equality, hash
 * and toString work on the filled fields, so no record shares state with another or needs a set-up
 * call. Amounts and counts that an answer may leave out are std::optional, so a caller can tell a
 * missing value from a zero.
 */
#pragma once
// The answers of renaming, renewing, changing the device limit, buying traffic, quoting a price,
// taking the trial and buying a subscription. They require "success" and "message".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"
#include "service/models/subscriptions/subscription.h"

namespace qv {

// The result of renaming a subscription (see fromNoteAnswer).
struct GenericSubscriptionResponse {
  bool success = false;
  std::string message;

  // Expects the text under "message". The note endpoint sends it under "note", so its answer has
  // to go through fromNoteAnswer instead.
  static GenericSubscriptionResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  // From the answer of the note endpoint: its "success" (true when missing or null) and its
  // "note" (the empty text when missing or null) as "success" and "message".
  static GenericSubscriptionResponse fromNoteAnswer(const nlohmann::json& answer);
  // Compares every field, and a field added later joins in by itself. Equal records must hash
  // alike, so hash must not take in anything this comparison leaves out.
  bool operator==(const GenericSubscriptionResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct RenewSubscriptionResponse {
  bool success = false;
  std::string message;
  // Milliseconds since 1970 in UTC: 1769904000000 is midnight on 2026-02-01. It is a separate
  // optional from newExpiryDate, so the presence of one is no proof of the other.
  std::optional<std::int64_t> newExpiryTime;
  std::optional<std::string> newExpiryDate;  // held as the service's text
  std::optional<double> balanceAfter;
  std::optional<std::int64_t> discountPercent;
  std::optional<double> discountAmount;

  static RenewSubscriptionResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const RenewSubscriptionResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct ChangeDevicesResponse {
  bool success = false;
  std::string message;
  std::optional<double> priceDifference;
  // This count and the scheduled one are separate optionals. An answer can carry 4 here and null
  // there, so test each before reading it.
  std::optional<std::int64_t> newDevicesCount;
  std::optional<std::int64_t> scheduledDevicesCount;
  std::optional<std::int64_t> appliesAt;
  std::optional<double> balanceAfter;

  static ChangeDevicesResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ChangeDevicesResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct AddTrafficResponse {
  bool success = false;
  std::string message;
  std::optional<std::int64_t> trafficAddedGb;
  std::optional<std::int64_t> newTrafficLimitGb;
  std::optional<double> balanceAfter;
  std::optional<std::int64_t> discountPercent;
  std::optional<double> discountAmount;

  static AddTrafficResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const AddTrafficResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// A quote carries no success flag or message, only numbers. For example, a base of 199 and a
// surcharge of 45 give a total of 244; a 10 percent discount is then 24.4 and the discounted total
// 219.6.
struct CalculatePriceResponse {
  double basePrice = 0;
  double deviceSurcharge = 0;
  double totalPrice = 0;
  std::int64_t baseDevices = 0;
  std::int64_t selectedDevices = 0;
  std::optional<double> devicePricePerDay;
  std::optional<std::int64_t> discountPercent;
  std::optional<double> discountedTotal;
  std::optional<double> discountAmount;

  static CalculatePriceResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const CalculatePriceResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct TrialStatus {
  bool eligible = false;
  std::optional<std::int64_t> days;
  std::optional<std::int64_t> devices;

  static TrialStatus fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const TrialStatus&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct TrialSubscriptionResponse {
  bool success = false;
  std::string message;
  // Held by value, so Subscription must be a complete type here and its header has to be included.
  // It can be empty even when success is true; test it before use.
  std::optional<Subscription> subscription;

  static TrialSubscriptionResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const TrialSubscriptionResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct CreateSubscriptionResponse {
  bool success = false;
  std::string message;
  std::optional<Subscription> subscription;
  std::optional<double> balanceAfter;
  std::optional<std::int64_t> discountPercent;
  std::optional<double> discountAmount;

  static CreateSubscriptionResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const CreateSubscriptionResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

}  // namespace qv

// These lines stand outside the namespace and after the complete types, which is why each name is
// written with its qv:: prefix.
QV_DATA_CLASS_HASH(qv::GenericSubscriptionResponse);
QV_DATA_CLASS_HASH(qv::RenewSubscriptionResponse);
QV_DATA_CLASS_HASH(qv::ChangeDevicesResponse);
QV_DATA_CLASS_HASH(qv::AddTrafficResponse);
QV_DATA_CLASS_HASH(qv::CalculatePriceResponse);
QV_DATA_CLASS_HASH(qv::TrialStatus);
QV_DATA_CLASS_HASH(qv::TrialSubscriptionResponse);
QV_DATA_CLASS_HASH(qv::CreateSubscriptionResponse);
