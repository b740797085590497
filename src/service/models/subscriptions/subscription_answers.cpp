/*
 * Reads the service's answers about renewing, changing devices, adding traffic, pricing, trials
 * and purchases into records, and writes them back as JSON. Most answers demand success and
 * message and keep the remaining figures optional; the price and trial status answers have neither
 * of the two and demand their own keys. Answers that carry a subscription read it through
 * parseSubscription, the reader the subscriptions list uses. The answer to a note change has
 * another shape, so fromNoteAnswer rewrites it into the common one and then hands it to the
 * ordinary reader.
 */
#include "service/models/subscriptions/subscription_answers.h"

namespace qv {

// A success of false is read like true and throws nothing, so the caller has to look at the flag.
// Both keys are demanded; an answer that may lack them has to come through fromNoteAnswer.
GenericSubscriptionResponse GenericSubscriptionResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "GenericSubscriptionResponse");
  GenericSubscriptionResponse r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  return r;
}

nlohmann::ordered_json GenericSubscriptionResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  return out;
}

std::size_t GenericSubscriptionResponse::hash() const { return hashFields<GenericSubscriptionResponse>(success, message); }

std::string GenericSubscriptionResponse::toString() const {
  return DataString("GenericSubscriptionResponse")
      .field("success", success)
      .field("message", message)
      .str();
}

// Beyond success and message every field may stay unset, so a refused renewal can be read from
// those two alone. The new expiry comes as a number and as a text, which are read separately and
// not compared with each other.
RenewSubscriptionResponse RenewSubscriptionResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "RenewSubscriptionResponse");
  RenewSubscriptionResponse r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  r.newExpiryTime = records::optInt(json, "new_expiry_time");
  r.newExpiryDate = json::optString(json, "new_expiry_date");
  r.balanceAfter = json::optNumber(json, "balance_after");
  r.discountPercent = records::optInt(json, "discount_percent");
  r.discountAmount = json::optNumber(json, "discount_amount");
  return r;
}

// The keys are written even for unset fields. An answer with only success and message, once read
// and written again, gains five keys, from new_expiry_time to discount_amount, each null.
nlohmann::ordered_json RenewSubscriptionResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["new_expiry_time"] = records::orNull(newExpiryTime);
  out["new_expiry_date"] = records::orNull(newExpiryDate);
  out["balance_after"] = records::orNull(balanceAfter);
  out["discount_percent"] = records::orNull(discountPercent);
  out["discount_amount"] = records::orNull(discountAmount);
  return out;
}

std::size_t RenewSubscriptionResponse::hash() const { return hashFields<RenewSubscriptionResponse>(success, message, newExpiryTime, newExpiryDate, balanceAfter, discountPercent, discountAmount); }

// The names are those of the C++ members, such as newExpiryTime, not the JSON keys, so this text
// cannot go back through fromJson.
std::string RenewSubscriptionResponse::toString() const {
  return DataString("RenewSubscriptionResponse")
      .field("success", success)
      .field("message", message)
      .field("newExpiryTime", newExpiryTime)
      .field("newExpiryDate", newExpiryDate)
      .field("balanceAfter", balanceAfter)
      .field("discountPercent", discountPercent)
      .field("discountAmount", discountAmount)
      .str();
}

// The new count and the scheduled one with its applies_at are separate optionals. The reader does
// not demand that either count comes, or that a scheduled one has a time with it, so test each
// before use.
ChangeDevicesResponse ChangeDevicesResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ChangeDevicesResponse");
  ChangeDevicesResponse r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  r.priceDifference = json::optNumber(json, "price_difference");
  r.newDevicesCount = records::optInt(json, "new_devices_count");
  r.scheduledDevicesCount = records::optInt(json, "scheduled_devices_count");
  r.appliesAt = records::optInt(json, "applies_at");
  r.balanceAfter = json::optNumber(json, "balance_after");
  return r;
}

nlohmann::ordered_json ChangeDevicesResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["price_difference"] = records::orNull(priceDifference);
  out["new_devices_count"] = records::orNull(newDevicesCount);
  out["scheduled_devices_count"] = records::orNull(scheduledDevicesCount);
  out["applies_at"] = records::orNull(appliesAt);
  out["balance_after"] = records::orNull(balanceAfter);
  return out;
}

std::size_t ChangeDevicesResponse::hash() const { return hashFields<ChangeDevicesResponse>(success, message, priceDifference, newDevicesCount, scheduledDevicesCount, appliesAt, balanceAfter); }

std::string ChangeDevicesResponse::toString() const {
  return DataString("ChangeDevicesResponse")
      .field("success", success)
      .field("message", message)
      .field("priceDifference", priceDifference)
      .field("newDevicesCount", newDevicesCount)
      .field("scheduledDevicesCount", scheduledDevicesCount)
      .field("appliesAt", appliesAt)
      .field("balanceAfter", balanceAfter)
      .str();
}

// The amount added and the new limit are both taken from the answer. Nothing is added up here, so
// when no new limit is sent the record cannot give one.
AddTrafficResponse AddTrafficResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "AddTrafficResponse");
  AddTrafficResponse r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  r.trafficAddedGb = records::optInt(json, "traffic_added_gb");
  r.newTrafficLimitGb = records::optInt(json, "new_traffic_limit_gb");
  r.balanceAfter = json::optNumber(json, "balance_after");
  r.discountPercent = records::optInt(json, "discount_percent");
  r.discountAmount = json::optNumber(json, "discount_amount");
  return r;
}

nlohmann::ordered_json AddTrafficResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["traffic_added_gb"] = records::orNull(trafficAddedGb);
  out["new_traffic_limit_gb"] = records::orNull(newTrafficLimitGb);
  out["balance_after"] = records::orNull(balanceAfter);
  out["discount_percent"] = records::orNull(discountPercent);
  out["discount_amount"] = records::orNull(discountAmount);
  return out;
}

std::size_t AddTrafficResponse::hash() const { return hashFields<AddTrafficResponse>(success, message, trafficAddedGb, newTrafficLimitGb, balanceAfter, discountPercent, discountAmount); }

std::string AddTrafficResponse::toString() const {
  return DataString("AddTrafficResponse")
      .field("success", success)
      .field("message", message)
      .field("trafficAddedGb", trafficAddedGb)
      .field("newTrafficLimitGb", newTrafficLimitGb)
      .field("balanceAfter", balanceAfter)
      .field("discountPercent", discountPercent)
      .field("discountAmount", discountAmount)
      .str();
}

// There is no success flag; the first five figures are demanded instead. No price is worked out
// here: with a base of 100, a surcharge of 20 and a total of 120, the total is the one sent, not a
// sum.
CalculatePriceResponse CalculatePriceResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "CalculatePriceResponse");
  CalculatePriceResponse r;
  r.basePrice = json::requireNumber(json, "base_price");
  r.deviceSurcharge = json::requireNumber(json, "device_surcharge");
  r.totalPrice = json::requireNumber(json, "total_price");
  r.baseDevices = records::requireInt(json, "base_devices");
  r.selectedDevices = records::requireInt(json, "selected_devices");
  r.devicePricePerDay = json::optNumber(json, "device_price_per_day");
  r.discountPercent = records::optInt(json, "discount_percent");
  // Kept next to totalPrice instead of replacing it. When it is unset the answer named no reduced
  // total, and totalPrice is the only total in the record.
  r.discountedTotal = json::optNumber(json, "discounted_total");
  r.discountAmount = json::optNumber(json, "discount_amount");
  return r;
}

nlohmann::ordered_json CalculatePriceResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["base_price"] = basePrice;
  out["device_surcharge"] = deviceSurcharge;
  out["total_price"] = totalPrice;
  out["base_devices"] = baseDevices;
  out["selected_devices"] = selectedDevices;
  out["device_price_per_day"] = records::orNull(devicePricePerDay);
  out["discount_percent"] = records::orNull(discountPercent);
  out["discounted_total"] = records::orNull(discountedTotal);
  out["discount_amount"] = records::orNull(discountAmount);
  return out;
}

// Prices are compared and hashed as exact doubles: 0.1 + 0.2 and 0.3 count as different, so a
// total worked out elsewhere may not match one read from an answer.
std::size_t CalculatePriceResponse::hash() const { return hashFields<CalculatePriceResponse>(basePrice, deviceSurcharge, totalPrice, baseDevices, selectedDevices, devicePricePerDay, discountPercent, discountedTotal, discountAmount); }

std::string CalculatePriceResponse::toString() const {
  return DataString("CalculatePriceResponse")
      .field("basePrice", basePrice)
      .field("deviceSurcharge", deviceSurcharge)
      .field("totalPrice", totalPrice)
      .field("baseDevices", baseDevices)
      .field("selectedDevices", selectedDevices)
      .field("devicePricePerDay", devicePricePerDay)
      .field("discountPercent", discountPercent)
      .field("discountedTotal", discountedTotal)
      .field("discountAmount", discountAmount)
      .str();
}

// Only eligible is demanded. days and devices can be unset even when eligible is true, so test
// them before showing an offer.
TrialStatus TrialStatus::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "TrialStatus");
  TrialStatus r;
  r.eligible = json::requireBool(json, "eligible");
  r.days = records::optInt(json, "days");
  r.devices = records::optInt(json, "devices");
  return r;
}

nlohmann::ordered_json TrialStatus::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["eligible"] = eligible;
  out["days"] = records::orNull(days);
  out["devices"] = records::orNull(devices);
  return out;
}

std::size_t TrialStatus::hash() const { return hashFields<TrialStatus>(eligible, days, devices); }

std::string TrialStatus::toString() const {
  return DataString("TrialStatus")
      .field("eligible", eligible)
      .field("days", days)
      .field("devices", devices)
      .str();
}

TrialSubscriptionResponse TrialSubscriptionResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "TrialSubscriptionResponse");
  TrialSubscriptionResponse r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  // Gets the same defaults as a subscription from the list: without a role it becomes "owner". It
  // is not demanded even when success is true, so test it before use.
  r.subscription = records::optRecord<Subscription>(json, "subscription", &parseSubscription);
  return r;
}

nlohmann::ordered_json TrialSubscriptionResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["subscription"] = records::recordJson(subscription);
  return out;
}

std::size_t TrialSubscriptionResponse::hash() const { return hashFields<TrialSubscriptionResponse>(success, message, subscription); }

// Applies no mask of its own: hiding the link rests on the nested subscription being printed
// through Subscription::toString.
std::string TrialSubscriptionResponse::toString() const {
  return DataString("TrialSubscriptionResponse")
      .field("success", success)
      .field("message", message)
      .field("subscription", subscription)
      .str();
}

// Has the keys of the trial answer plus the balance and the discount. The two types share no code
// for the common keys, so a change to those has to be made in both.
CreateSubscriptionResponse CreateSubscriptionResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "CreateSubscriptionResponse");
  CreateSubscriptionResponse r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  r.subscription = records::optRecord<Subscription>(json, "subscription", &parseSubscription);
  r.balanceAfter = json::optNumber(json, "balance_after");
  r.discountPercent = records::optInt(json, "discount_percent");
  r.discountAmount = json::optNumber(json, "discount_amount");
  return r;
}

nlohmann::ordered_json CreateSubscriptionResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["subscription"] = records::recordJson(subscription);
  out["balance_after"] = records::orNull(balanceAfter);
  out["discount_percent"] = records::orNull(discountPercent);
  out["discount_amount"] = records::orNull(discountAmount);
  return out;
}

// The nested subscription counts with all its fields, so two answers that differ only in its
// daysLeft are unequal.
std::size_t CreateSubscriptionResponse::hash() const { return hashFields<CreateSubscriptionResponse>(success, message, subscription, balanceAfter, discountPercent, discountAmount); }

std::string CreateSubscriptionResponse::toString() const {
  return DataString("CreateSubscriptionResponse")
      .field("success", success)
      .field("message", message)
      .field("subscription", subscription)
      .field("balanceAfter", balanceAfter)
      .field("discountPercent", discountPercent)
      .field("discountAmount", discountAmount)
      .str();
}

// Adapts an answer that carries its text under "note" instead of "message": {"note": "Home"} gives
// success true and message "Home", and {} gives true and an empty message. A "message" key in the
// answer is not looked at.
GenericSubscriptionResponse GenericSubscriptionResponse::fromNoteAnswer(const nlohmann::json& answer) {
  // This check cannot be left to fromJson, which sees only the object built below and would accept
  // it whatever the answer was.
  records::requireObjectValue(answer, "GenericSubscriptionResponse");
  // An explicit false is kept; the fallback to true is for an answer that names no success.
  const auto success = json::optBool(answer, "success").value_or(true);
  const auto note = json::optString(answer, "note").value_or("");
  // Each inner pair begins with a string, so nlohmann builds an object from them and not an array.
  // Both keys are set every time because fromJson demands them.
  return fromJson(nlohmann::json{{"success", success}, {"message", note}});
}

}  // namespace qv
