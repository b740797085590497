/*
 * Reads the service's JSON for subscriptions, plan families and price plans into records and
 * writes them back. Each fromJson checks that it was given an object, then fills a default-built
 * record key by key; toJson writes the same keys, which lets a stored record be read back. The
 * records nest: a list holds subscriptions, a subscription may hold a tariff, and a tariff holds
 * its price plans. Fields are listed by hand in fromJson, toJson, hash and toString, so a new one
 * must be added to all four.
 */
#include "service/models/subscriptions/subscription.h"

#include "service/errors/api_error.h"

namespace qv {

// Only id and price are demanded; the other three can stay unset, so test them before use. The
// price is a double and keeps its fraction, as in 4.5.
PricingPlan PricingPlan::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "PricingPlan");
  PricingPlan r;
  r.id = records::requireInt(json, "id");
  r.days = records::optInt(json, "days");
  r.price = json::requireNumber(json, "price");
  r.trafficLimitGb = records::optInt(json, "traffic_limit_gb");
  r.baseDevices = records::optInt(json, "base_devices");
  return r;
}

nlohmann::ordered_json PricingPlan::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  // An unset value goes out as null and not as 0, so reading it back gives an unset value again
  // instead of a real zero.
  out["days"] = records::orNull(days);
  out["price"] = price;
  out["traffic_limit_gb"] = records::orNull(trafficLimitGb);
  out["base_devices"] = records::orNull(baseDevices);
  return out;
}

// Takes in every field that the defaulted equality compares. Equal plans get equal hashes, and a
// field left out would only make unequal plans collide more often.
std::size_t PricingPlan::hash() const { return hashFields<PricingPlan>(id, days, price, trafficLimitGb, baseDevices); }

std::string PricingPlan::toString() const {
  return DataString("PricingPlan")
      .field("id", id)
      .field("days", days)
      .field("price", price)
      .field("trafficLimitGb", trafficLimitGb)
      .field("baseDevices", baseDevices)
      .str();
}

Tariff Tariff::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "Tariff");
  Tariff r;
  r.id = records::requireInt(json, "id");
  r.name = json::requireString(json, "name");
  r.tariffType = json::requireString(json, "tariff_type");
  r.minDevices = records::requireInt(json, "min_devices");
  r.maxDevices = records::requireInt(json, "max_devices");
  r.defaultDevices = records::requireInt(json, "default_devices");
  r.devicePricePerDay = json::optNumber(json, "device_price_per_day");
  r.trafficLimitGb = records::optInt(json, "traffic_limit_gb");
  r.baseDevices = records::optInt(json, "base_devices");
  r.isTrial = json::boolOr(json, "is_trial", false);
  // Each entry is read by PricingPlan's own reader, so the rule that id and price are demanded
  // holds for it too.
  r.pricingPlans = records::listOr<PricingPlan>(json, "pricing_plans", &PricingPlan::fromJson);
  return r;
}

nlohmann::ordered_json Tariff::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["name"] = name;
  out["tariff_type"] = tariffType;
  out["min_devices"] = minDevices;
  out["max_devices"] = maxDevices;
  out["default_devices"] = defaultDevices;
  out["device_price_per_day"] = records::orNull(devicePricePerDay);
  out["traffic_limit_gb"] = records::orNull(trafficLimitGb);
  out["base_devices"] = records::orNull(baseDevices);
  out["is_trial"] = isTrial;
  out["pricing_plans"] = records::listJson(pricingPlans);
  return out;
}

std::size_t Tariff::hash() const { return hashFields<Tariff>(id, name, tariffType, minDevices, maxDevices, defaultDevices, devicePricePerDay, trafficLimitGb, baseDevices, isTrial, pricingPlans); }

std::string Tariff::toString() const {
  return DataString("Tariff")
      .field("id", id)
      .field("name", name)
      .field("tariffType", tariffType)
      .field("minDevices", minDevices)
      .field("maxDevices", maxDevices)
      .field("defaultDevices", defaultDevices)
      .field("devicePricePerDay", devicePricePerDay)
      .field("trafficLimitGb", trafficLimitGb)
      .field("baseDevices", baseDevices)
      .field("isTrial", isTrial)
      .field("pricingPlans", pricingPlans)
      .str();
}

Subscription Subscription::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "Subscription");
  Subscription r;
  r.id = records::requireInt(json, "id");
  r.clientId = json::requireString(json, "client_id");
  r.email = json::requireString(json, "email");
  r.createdAt = records::requireInt(json, "created_at");
  r.expiryTime = records::requireInt(json, "expiry_time");
  // The link is not among the demanded keys, since a subscription still being provisioned has none
  // yet.
  r.key = json::optString(json, "key");
  r.serverId = json::requireString(json, "server_id");
  r.tariffId = records::optInt(json, "tariff_id");
  r.tariffName = json::optString(json, "tariff_name");
  r.tariffType = json::optString(json, "tariff_type");
  r.pricingPlanId = records::optInt(json, "pricing_plan_id");
  r.devicesCount = records::optInt(json, "devices_count");
  r.pendingDevicesCount = records::optInt(json, "pending_devices_count");
  r.note = json::optString(json, "note");
  r.autoRenew = json::boolOr(json, "auto_renew", true);
  r.isActive = json::requireBool(json, "is_active");
  r.daysLeft = records::optInt(json, "days_left");
  r.trafficUsedGb = json::optNumber(json, "traffic_used_gb");
  r.trafficLimitGb = records::optInt(json, "traffic_limit_gb");
  r.tariffInfo = records::optRecord<Tariff>(json, "tariff_info", &parseTariff);
  // An answer without these four reads as the account's own active subscription that it can
  // manage. The status text is not worked out from is_active: with is_active false and no status,
  // the record has isActive false and status "active".
  r.status = json::stringOr(json, "status", "active");
  r.role = json::stringOr(json, "role", "owner");
  r.isOwner = json::boolOr(json, "is_owner", true);
  r.canManage = json::boolOr(json, "can_manage", true);
  return r;
}

nlohmann::ordered_json Subscription::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["client_id"] = clientId;
  out["email"] = email;
  out["created_at"] = createdAt;
  out["expiry_time"] = expiryTime;
  // The link is written in full here, unlike in toString, because the offline list gets its links
  // back from this output.
  out["key"] = records::orNull(key);
  out["server_id"] = serverId;
  out["tariff_id"] = records::orNull(tariffId);
  out["tariff_name"] = records::orNull(tariffName);
  out["tariff_type"] = records::orNull(tariffType);
  out["pricing_plan_id"] = records::orNull(pricingPlanId);
  out["devices_count"] = records::orNull(devicesCount);
  out["pending_devices_count"] = records::orNull(pendingDevicesCount);
  out["note"] = records::orNull(note);
  out["auto_renew"] = autoRenew;
  out["is_active"] = isActive;
  out["days_left"] = records::orNull(daysLeft);
  out["traffic_used_gb"] = records::orNull(trafficUsedGb);
  out["traffic_limit_gb"] = records::orNull(trafficLimitGb);
  out["tariff_info"] = records::recordJson(tariffInfo);
  out["status"] = status;
  out["role"] = role;
  out["is_owner"] = isOwner;
  out["can_manage"] = canManage;
  return out;
}

// Takes in changing values such as daysLeft and trafficUsedGb, so the same subscription fetched
// again later can hash differently; use the id to recognise it.
std::size_t Subscription::hash() const { return hashFields<Subscription>(id, clientId, email, createdAt, expiryTime, key, serverId, tariffId, tariffName, tariffType, pricingPlanId, devicesCount, pendingDevicesCount, note, autoRenew, isActive, daysLeft, trafficUsedGb, trafficLimitGb, tariffInfo, status, role, isOwner, canManage); }

std::string Subscription::toString() const {
  return DataString("Subscription")
      .field("id", id)
      .field("clientId", clientId)
      .field("email", email)
      .field("createdAt", createdAt)
      .field("expiryTime", expiryTime)
      .field("key", records::hiddenWhenPresent(key))
      .field("serverId", serverId)
      .field("tariffId", tariffId)
      .field("tariffName", tariffName)
      .field("tariffType", tariffType)
      .field("pricingPlanId", pricingPlanId)
      .field("devicesCount", devicesCount)
      .field("pendingDevicesCount", pendingDevicesCount)
      .field("note", note)
      .field("autoRenew", autoRenew)
      .field("isActive", isActive)
      .field("daysLeft", daysLeft)
      .field("trafficUsedGb", trafficUsedGb)
      .field("trafficLimitGb", trafficLimitGb)
      .field("tariffInfo", tariffInfo)
      .field("status", status)
      .field("role", role)
      .field("isOwner", isOwner)
      .field("canManage", canManage)
      .str();
}

SubscriptionsListResponse SubscriptionsListResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "SubscriptionsListResponse");
  SubscriptionsListResponse r;
  r.subscriptions = records::requireList<Subscription>(json, "subscriptions", &parseSubscription);
  // The service's own figure, not compared with the list's length: two subscriptions with a total
  // of 5 are read as such.
  r.total = records::requireInt(json, "total");
  return r;
}

nlohmann::ordered_json SubscriptionsListResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["subscriptions"] = records::listJson(subscriptions);
  out["total"] = total;
  return out;
}

std::size_t SubscriptionsListResponse::hash() const { return hashFields<SubscriptionsListResponse>(subscriptions, total); }

std::string SubscriptionsListResponse::toString() const {
  return DataString("SubscriptionsListResponse")
      .field("subscriptions", subscriptions)
      .field("total", total)
      .str();
}

// Starts from a full copy, so fields that SubscriptionChanges does not name, such as id and role,
// carry over. Nothing is worked out anew: moving expiryTime leaves daysLeft as it was, and
// isActive too unless it is given as well.
Subscription Subscription::copyWith(const SubscriptionChanges& changes) const {
  Subscription copy = *this;
  // note and key are optionals inside optionals: the outer one says whether to replace, the inner
  // one is the new value. Left unset, the old note stays; set to an empty inner optional, the copy
  // has no note.
  if (changes.note) copy.note = *changes.note;
  if (changes.autoRenew) copy.autoRenew = *changes.autoRenew;
  if (changes.expiryTime) copy.expiryTime = *changes.expiryTime;
  if (changes.key) copy.key = *changes.key;
  if (changes.isActive) copy.isActive = *changes.isActive;
  return copy;
}

Subscription parseSubscription(const nlohmann::json& json) { return Subscription::fromJson(json); }
Tariff parseTariff(const nlohmann::json& json) { return Tariff::fromJson(json); }

std::vector<Tariff> readTariffsAnswer(const nlohmann::json& answer) {
  // The object test comes first, so the key is looked up only in an object; an array, text or null
  // answer ends in the same error as a missing key.
  const auto* tariffs = answer.is_object() ? json::member(answer, "tariffs") : nullptr;
  // The null pointer has to be ruled out before the array test. An empty array passes and gives an
  // empty list.
  if (!tariffs || !tariffs->is_array()) throw ApiServerException("tariffs missing in response");
  std::vector<Tariff> out;
  // Nothing is caught here, so an entry on which parseTariff throws ends the whole read and no
  // partial list comes back.
  for (const auto& item : *tariffs) out.push_back(parseTariff(item));
  return out;
}

}  // namespace qv
