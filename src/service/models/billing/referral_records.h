#pragma once
// The referral programme: the user's statistics and the users they invited.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"

namespace qv {

// The user's referral statistics.
struct ReferralStats {
  std::string referralCode;
  std::string referralLink;
  std::int64_t totalReferrals = 0;
  double totalReferredAmount = 0;
  double totalBonusEarned = 0;
  double currentBonusBalance = 0;
  std::int64_t bonusPercentage = 0;

  static ReferralStats fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ReferralStats&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One user who signed up through the referral link.
struct InvitedUser {
  std::int64_t id = 0;
  std::string username;
  std::string email;
  std::string platform;
  ApiTime registeredAt;
  double totalPayments = 0;

  static InvitedUser fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const InvitedUser&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One page of the invited users.
struct InvitedListResponse {
  std::vector<InvitedUser> items;
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;

  static InvitedListResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const InvitedListResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer of a bonus transfer to the balance, read leniently: a key that is missing or no
// number gives 0, and so does a body that is no object.
struct BonusConversion {
  double newBonusBalance = 0;
  double newBalance = 0;
  double convertedAmount = 0;

  static BonusConversion fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const BonusConversion&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::BonusConversion);
QV_DATA_CLASS_HASH(qv::ReferralStats);
QV_DATA_CLASS_HASH(qv::InvitedUser);
QV_DATA_CLASS_HASH(qv::InvitedListResponse);
