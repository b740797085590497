#pragma once
// The signed-in user as the account endpoint and every sign-in answer send it; its writer is
// also the form of the user cache.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"

namespace qv {

// An account deletion that was requested and is waiting.
struct DeletionScheduled {
  ApiTime requestedAt;
  std::optional<ApiTime> notBefore;

  static DeletionScheduled fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const DeletionScheduled&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct UserInfo {
  std::int64_t id = 0;
  std::string username;
  std::string email;
  bool isVerified = false;
  double balance = 0;
  double bonusBalance = 0;
  ApiTime createdAt;
  std::optional<ApiTime> lastLogin;
  std::optional<std::string> avatarUrl;
  std::optional<DeletionScheduled> deletionScheduled;

  static UserInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const UserInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::DeletionScheduled);
QV_DATA_CLASS_HASH(qv::UserInfo);
