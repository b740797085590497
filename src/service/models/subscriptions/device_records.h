#pragma once
// The devices bound to a subscription or a seat, and the answers of resetting them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"
#include "service/models/subscriptions/subscription.h"

namespace qv {

// One device bound to a subscription or a seat.
struct DeviceInfo {
  std::optional<std::string> hwid;
  std::optional<std::string> platform;
  std::optional<std::string> osVersion;
  std::optional<std::string> deviceModel;
  std::optional<std::string> userAgent;
  std::optional<ApiTime> updatedAt;

  static DeviceInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const DeviceInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The devices of a subscription or of a participant's seat, with the reset quota.
struct DevicesListResponse {
  bool success = false;
  std::vector<DeviceInfo> devices;
  std::int64_t onlineCount = 0;
  std::optional<std::int64_t> devicesLimit;
  std::int64_t sharedDevices = 0;
  std::int64_t shareParticipants = 0;
  std::optional<std::int64_t> ownerDevicesLimit;
  std::int64_t resetsRemaining = 0;
  std::int64_t resetsTotal = 0;
  std::optional<ApiTime> nextResetAvailableAt;
  std::optional<double> cooldownHoursRemaining;

  static DevicesListResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const DevicesListResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer of resetting the devices of a subscription or a seat.
struct ResetDevicesResponse {
  bool success = false;
  std::string message;
  std::optional<std::int64_t> resetsRemaining;
  std::optional<std::int64_t> resetsUsed;
  std::optional<std::int64_t> resetsTotal;

  static ResetDevicesResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ResetDevicesResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer of "/api/web-subscriptions/devices/batch": its "devices" object by subscription id,
// each value read as a DevicesListResponse with "success" taken as true where it lacks one. A key
// that is not a whole number, or a value that is not an object, is skipped; an answer without a
// "devices" object fails with the service error "devices missing in response".
std::map<std::int64_t, DevicesListResponse> readDevicesBatch(const nlohmann::json& answer);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::DeviceInfo);
QV_DATA_CLASS_HASH(qv::DevicesListResponse);
QV_DATA_CLASS_HASH(qv::ResetDevicesResponse);
