#pragma once
// The quota hints a subscription answer carries in its "subscription-userinfo" header; only the
// subscription's end is kept.

#include "platform/json/data_class.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

struct SubscriptionUserInfo {
  std::optional<std::int64_t> expiresAt;  // milliseconds since the Unix epoch

  bool operator==(const SubscriptionUserInfo&) const = default;
  std::size_t hash() const { return hashFields<SubscriptionUserInfo>(expiresAt); }
  std::string toString() const { return DataString("SubscriptionUserInfo").field("expiresAt", expiresAt).str(); }
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SubscriptionUserInfo);
