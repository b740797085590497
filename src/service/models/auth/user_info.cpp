/*
 * Reads the account JSON into UserInfo with its nested DeletionScheduled, and writes both back
 * under the same snake_case keys. Reading goes inward: the user reader passes a deletion object,
 * when there is one, to that type's own reader, and writing nests the same way. The written form
 * is also what the user cache holds, so a key has to change in reader and writer together or
 * cached users stop loading.
 */
#include "service/models/auth/user_info.h"

namespace qv {

using namespace records;

DeletionScheduled DeletionScheduled::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "DeletionScheduled");
  // The braces evaluate left to right, so requested_at is checked before not_before is looked at.
  return {.requestedAt = requireApiTime(json, "requested_at"), .notBefore = optApiTime(json, "not_before")};
}

nlohmann::ordered_json DeletionScheduled::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["requested_at"] = writeApiTime(requestedAt);
  out["not_before"] = apiTimeJson(notBefore);
  return out;
}

std::size_t DeletionScheduled::hash() const { return hashFields<DeletionScheduled>(requestedAt, notBefore); }

std::string DeletionScheduled::toString() const {
  return DataString("DeletionScheduled").field("requestedAt", requestedAt).field("notBefore", notBefore).str();
}

UserInfo UserInfo::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "UserInfo");
  UserInfo u;
  u.id = records::requireInt(json, "id");
  u.username = json::requireString(json, "username");
  u.email = json::requireString(json, "email");
  u.isVerified = json::requireBool(json, "is_verified");
  u.balance = json::requireNumber(json, "balance");
  u.bonusBalance = json::requireNumber(json, "bonus_balance");
  u.createdAt = requireApiTime(json, "created_at");
  u.lastLogin = optApiTime(json, "last_login");
  u.avatarUrl = json::optString(json, "avatar_url");
  // No object here leaves the field empty. One that is present must be complete: without a usable
  // requested_at the whole user fails to read.
  if (const auto* deletion = json::optObject(json, "deletion_scheduled")) {
    u.deletionScheduled = DeletionScheduled::fromJson(*deletion);
  }
  return u;
}

nlohmann::ordered_json UserInfo::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["username"] = username;
  out["email"] = email;
  out["is_verified"] = isVerified;
  out["balance"] = balance;
  out["bonus_balance"] = bonusBalance;
  out["created_at"] = writeApiTime(createdAt);
  out["last_login"] = apiTimeJson(lastLogin);
  out["avatar_url"] = orNull(avatarUrl);
  // The key is written as null when no deletion is waiting; it is not left out.
  out["deletion_scheduled"] = deletionScheduled ? deletionScheduled->toJson() : OrderedJson(nullptr);
  return out;
}

// The defaulted comparison picks up a new field by itself, but this list does not; a field
// forgotten here only makes unequal users collide.
std::size_t UserInfo::hash() const {
  return hashFields<UserInfo>(id, username, email, isVerified, balance, bonusBalance, createdAt, lastLogin, avatarUrl,
                              deletionScheduled);
}

std::string UserInfo::toString() const {
  return DataString("UserInfo")
      .field("id", id)
      .field("username", username)
      .field("email", email)
      .field("isVerified", isVerified)
      .field("balance", balance)
      .field("bonusBalance", bonusBalance)
      .field("createdAt", createdAt)
      .field("lastLogin", lastLogin)
      .field("avatarUrl", avatarUrl)
      .field("deletionScheduled", deletionScheduled)
      .str();
}

}  // namespace qv
