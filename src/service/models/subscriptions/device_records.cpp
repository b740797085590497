/*
 * Reads device answers of the service from JSON, and writes, hashes and prints the resulting
 * records. Each fromJson checks for an object first and then reads member by member, so a failed
 * read throws and no half-filled record gets out. Reads nest: readDevicesBatch calls
 * DevicesListResponse::fromJson for each usable entry, and that calls DeviceInfo::fromJson for
 * each device. The writers use the same member names as the readers, so a new field has to be
 * added to both, and to the hash and the text form.
 */
#include "service/models/subscriptions/device_records.h"

#include "platform/text/text.h"
#include "service/errors/api_error.h"

namespace qv {

// No member is required: an empty object reads as a device with nothing set.
DeviceInfo DeviceInfo::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "DeviceInfo");
  DeviceInfo r;
  r.hwid = json::optString(json, "hwid");
  r.platform = json::optString(json, "platform");
  r.osVersion = json::optString(json, "os_version");
  r.deviceModel = json::optString(json, "device_model");
  r.userAgent = json::optString(json, "user_agent");
  r.updatedAt = optApiTime(json, "updated_at");
  return r;
}

nlohmann::ordered_json DeviceInfo::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["hwid"] = records::orNull(hwid);
  out["platform"] = records::orNull(platform);
  out["os_version"] = records::orNull(osVersion);
  out["device_model"] = records::orNull(deviceModel);
  out["user_agent"] = records::orNull(userAgent);
  out["updated_at"] = apiTimeJson(updatedAt);
  return out;
}

// The defaulted operator== picks up a new field by itself, while this list does not. A field left
// out here still gives equal records equal hashes, but records differing only in it collide.
std::size_t DeviceInfo::hash() const { return hashFields<DeviceInfo>(hwid, platform, osVersion, deviceModel, userAgent, updatedAt); }

std::string DeviceInfo::toString() const {
  return DataString("DeviceInfo")
      .field("hwid", hwid)
      .field("platform", platform)
      .field("osVersion", osVersion)
      .field("deviceModel", deviceModel)
      .field("userAgent", userAgent)
      .field("updatedAt", updatedAt)
      .str();
}

DevicesListResponse DevicesListResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "DevicesListResponse");
  DevicesListResponse r;
  r.success = json::requireBool(json, "success");
  // An empty array is fine, but a missing one throws, and one unreadable device fails the whole
  // response.
  r.devices = records::requireList<DeviceInfo>(json, "devices", &DeviceInfo::fromJson);
  // Counts drop their fraction toward zero: 2.7 reads as 2.
  r.onlineCount = records::requireInt(json, "online_count");
  // Stays optional so that an unstated limit is not confused with a limit of 0.
  r.devicesLimit = records::optInt(json, "devices_limit");
  r.sharedDevices = records::intOr(json, "shared_devices", 0);
  r.shareParticipants = records::intOr(json, "share_participants", 0);
  r.ownerDevicesLimit = records::optInt(json, "owner_devices_limit");
  r.resetsRemaining = records::requireInt(json, "resets_remaining");
  r.resetsTotal = records::requireInt(json, "resets_total");
  r.nextResetAvailableAt = optApiTime(json, "next_reset_available_at");
  // Read as a double, so unlike the counts it keeps its fraction: 1.5 stays 1.5.
  r.cooldownHoursRemaining = json::optNumber(json, "cooldown_hours_remaining");
  return r;
}

nlohmann::ordered_json DevicesListResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["devices"] = records::listJson(devices);
  out["online_count"] = onlineCount;
  // An absent limit is written as null, so the key is present in the output either way.
  out["devices_limit"] = records::orNull(devicesLimit);
  out["shared_devices"] = sharedDevices;
  out["share_participants"] = shareParticipants;
  out["owner_devices_limit"] = records::orNull(ownerDevicesLimit);
  out["resets_remaining"] = resetsRemaining;
  out["resets_total"] = resetsTotal;
  out["next_reset_available_at"] = apiTimeJson(nextResetAvailableAt);
  out["cooldown_hours_remaining"] = records::orNull(cooldownHoursRemaining);
  return out;
}

std::size_t DevicesListResponse::hash() const { return hashFields<DevicesListResponse>(success, devices, onlineCount, devicesLimit, sharedDevices, shareParticipants, ownerDevicesLimit, resetsRemaining, resetsTotal, nextResetAvailableAt, cooldownHoursRemaining); }

std::string DevicesListResponse::toString() const {
  return DataString("DevicesListResponse")
      .field("success", success)
      .field("devices", devices)
      .field("onlineCount", onlineCount)
      .field("devicesLimit", devicesLimit)
      .field("sharedDevices", sharedDevices)
      .field("shareParticipants", shareParticipants)
      .field("ownerDevicesLimit", ownerDevicesLimit)
      .field("resetsRemaining", resetsRemaining)
      .field("resetsTotal", resetsTotal)
      .field("nextResetAvailableAt", nextResetAvailableAt)
      .field("cooldownHoursRemaining", cooldownHoursRemaining)
      .str();
}

// Only the outcome and its message are required; an answer without quota numbers still reads.
ResetDevicesResponse ResetDevicesResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ResetDevicesResponse");
  ResetDevicesResponse r;
  r.success = json::requireBool(json, "success");
  r.message = json::requireString(json, "message");
  r.resetsRemaining = records::optInt(json, "resets_remaining");
  r.resetsUsed = records::optInt(json, "resets_used");
  r.resetsTotal = records::optInt(json, "resets_total");
  return r;
}

nlohmann::ordered_json ResetDevicesResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["resets_remaining"] = records::orNull(resetsRemaining);
  out["resets_used"] = records::orNull(resetsUsed);
  out["resets_total"] = records::orNull(resetsTotal);
  return out;
}

std::size_t ResetDevicesResponse::hash() const { return hashFields<ResetDevicesResponse>(success, message, resetsRemaining, resetsUsed, resetsTotal); }

std::string ResetDevicesResponse::toString() const {
  return DataString("ResetDevicesResponse")
      .field("success", success)
      .field("message", message)
      .field("resetsRemaining", resetsRemaining)
      .field("resetsUsed", resetsUsed)
      .field("resetsTotal", resetsTotal)
      .str();
}

std::map<std::int64_t, DevicesListResponse> readDevicesBatch(const nlohmann::json& answer) {
  // A non-object answer and a missing member both end as a null pointer, so one check below covers
  // them.
  const auto* devices = answer.is_object() ? json::member(answer, "devices") : nullptr;
  if (!devices || !devices->is_object()) throw ApiServerException("devices missing in response");
  std::map<std::int64_t, DevicesListResponse> out;
  for (const auto& [key, value] : devices->items()) {
    const auto id = text::parseInt64(key);
    // Tests whether a number was parsed, not its value, so the key "0" is kept as id 0.
    if (!id || !value.is_object()) continue;
    // A copy, because the answer is const and the entry may need its "success" filled in.
    nlohmann::json entry = value;
    // DevicesListResponse::fromJson requires this member and would throw without it. An explicit
    // false is left as it is.
    if (!entry.contains("success") || entry["success"].is_null()) entry["success"] = true;
    // An object entry that fails to read throws and ends the whole batch, unlike the entries
    // skipped above. If two keys parse to the same id, the later one wins.
    out.insert_or_assign(*id, DevicesListResponse::fromJson(entry));
  }
  return out;
}

}  // namespace qv
