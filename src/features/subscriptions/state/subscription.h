#pragma once
// One subscription of the account (or one guest link standing as a subscription), with the
// fields the location feed and the connection read, under the names of the service's record.
// The service's data models replace this shape with the whole record when they land. A plain
// value in one header, so the location feed needs none of the subscription area's state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/data_class.h"

namespace qv {

struct Subscription {
  std::int64_t id = 0;  // negative for a guest link
  std::string clientId;
  std::string email;
  std::int64_t createdAt = 0;   // milliseconds since the epoch
  std::int64_t expiryTime = 0;  // milliseconds since the epoch
  std::optional<std::string> key;  // the subscription link; none or empty while it is provisioned
  std::string serverId;
  std::optional<std::int64_t> tariffId;
  std::optional<std::int64_t> pricingPlanId;
  std::optional<std::int64_t> devicesCount;
  std::optional<std::string> note;  // the user's own name for it
  bool autoRenew = true;
  bool isActive = false;
  std::optional<std::int64_t> trafficLimitGb;
  std::string status = "active";
  std::string role = "owner";
  bool isOwner = true;
  bool canManage = true;

  bool operator==(const Subscription&) const = default;
  std::size_t hash() const {
    return hashFields<Subscription>(id, clientId, email, createdAt, expiryTime, key, serverId, tariffId, pricingPlanId,
                                    devicesCount, note, autoRenew, isActive, trafficLimitGb, status, role, isOwner,
                                    canManage);
  }
  // The link is a bearer secret: the text form shows only whether there is one.
  std::string toString() const {
    return DataString("Subscription")
        .field("id", id)
        .field("clientId", clientId)
        .field("email", email)
        .field("createdAt", createdAt)
        .field("expiryTime", expiryTime)
        .field("key", key ? std::optional<std::string>(key->empty() ? "" : "…") : std::nullopt)
        .field("serverId", serverId)
        .field("tariffId", tariffId)
        .field("pricingPlanId", pricingPlanId)
        .field("devicesCount", devicesCount)
        .field("note", note)
        .field("autoRenew", autoRenew)
        .field("isActive", isActive)
        .field("trafficLimitGb", trafficLimitGb)
        .field("status", status)
        .field("role", role)
        .field("isOwner", isOwner)
        .field("canManage", canManage)
        .str();
  }
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::Subscription);
