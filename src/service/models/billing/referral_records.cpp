/*
 * Turns the service's referral JSON into C++ records and back. For each record, fromJson fills a
 * fresh value key by key, toJson writes the same snake_case keys, and hash and toString go through
 * the same fields in the same order. The statistics and invited users are read with the require
 * helpers, and a page builds its items through InvitedUser::fromJson, while a bonus conversion
 * falls back to 0 through numberOrZero. The records share no state, so a new field has to be added
 * by hand to these four methods of its record.
 */
#include "service/models/billing/referral_records.h"

namespace qv {

ReferralStats ReferralStats::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ReferralStats");
  ReferralStats r;
  r.referralCode = json::requireString(json, "referral_code");
  r.referralLink = json::requireString(json, "referral_link");
  r.totalReferrals = records::requireInt(json, "total_referrals");
  r.totalReferredAmount = json::requireNumber(json, "total_referred_amount");
  r.totalBonusEarned = json::requireNumber(json, "total_bonus_earned");
  r.currentBonusBalance = json::requireNumber(json, "current_bonus_balance");
  r.bonusPercentage = records::requireInt(json, "bonus_percentage");
  return r;
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the keys in the output.
nlohmann::ordered_json ReferralStats::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["referral_code"] = referralCode;
  out["referral_link"] = referralLink;
  out["total_referrals"] = totalReferrals;
  out["total_referred_amount"] = totalReferredAmount;
  out["total_bonus_earned"] = totalBonusEarned;
  out["current_bonus_balance"] = currentBonusBalance;
  out["bonus_percentage"] = bonusPercentage;
  return out;
}

// Takes the same fields that the defaulted operator== compares, so equal records give equal
// hashes. A field left out here would only cause more collisions, but hashing something that
// operator== ignores would break lookups.
std::size_t ReferralStats::hash() const { return hashFields<ReferralStats>(referralCode, referralLink, totalReferrals, totalReferredAmount, totalBonusEarned, currentBonusBalance, bonusPercentage); }

std::string ReferralStats::toString() const {
  return DataString("ReferralStats")
      .field("referralCode", referralCode)
      .field("referralLink", referralLink)
      .field("totalReferrals", totalReferrals)
      .field("totalReferredAmount", totalReferredAmount)
      .field("totalBonusEarned", totalBonusEarned)
      .field("currentBonusBalance", currentBonusBalance)
      .field("bonusPercentage", bonusPercentage)
      .str();
}

InvitedUser InvitedUser::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "InvitedUser");
  InvitedUser r;
  r.id = records::requireInt(json, "id");
  r.username = json::requireString(json, "username");
  r.email = json::requireString(json, "email");
  r.platform = json::requireString(json, "platform");
  // An absent or null time throws JsonMissingError and a text that is no time throws
  // ApiTimeFormatError, so a record that is returned has a real registration time.
  r.registeredAt = requireApiTime(json, "registered_at");
  r.totalPayments = json::requireNumber(json, "total_payments");
  return r;
}

nlohmann::ordered_json InvitedUser::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["username"] = username;
  out["email"] = email;
  out["platform"] = platform;
  // Written in UTC whatever offset was read: "2026-03-01T13:00:00+03:00" goes out as
  // "2026-03-01T10:00:00.000Z", the same point but not the same text.
  out["registered_at"] = writeApiTime(registeredAt);
  out["total_payments"] = totalPayments;
  return out;
}

std::size_t InvitedUser::hash() const { return hashFields<InvitedUser>(id, username, email, platform, registeredAt, totalPayments); }

std::string InvitedUser::toString() const {
  return DataString("InvitedUser")
      .field("id", id)
      .field("username", username)
      .field("email", email)
      .field("platform", platform)
      .field("registeredAt", registeredAt)
      .field("totalPayments", totalPayments)
      .str();
}

InvitedListResponse InvitedListResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "InvitedListResponse");
  InvitedListResponse r;
  r.items = records::requireList<InvitedUser>(json, "items", &InvitedUser::fromJson);
  // The paging numbers are taken as sent and are not compared with items.size(); a page of 20
  // items may well carry a total of 150.
  r.total = records::requireInt(json, "total");
  r.limit = records::requireInt(json, "limit");
  r.offset = records::requireInt(json, "offset");
  return r;
}

nlohmann::ordered_json InvitedListResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["items"] = records::listJson(items);
  out["total"] = total;
  out["limit"] = limit;
  out["offset"] = offset;
  return out;
}

std::size_t InvitedListResponse::hash() const { return hashFields<InvitedListResponse>(items, total, limit, offset); }

std::string InvitedListResponse::toString() const {
  return DataString("InvitedListResponse")
      .field("items", items)
      .field("total", total)
      .field("limit", limit)
      .field("offset", offset)
      .str();
}

namespace {
double numberOrZero(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) return 0;
  const auto it = json.find(key);
  // Whole numbers count as numbers too, so 5 gives 5.0, but the text "5" gives 0. The type test
  // must come before get, which throws on a value that is not a number.
  return it != json.end() && it->is_number() ? it->get<double>() : 0;
}
}  // namespace

// Has no object check, unlike the other records here, because numberOrZero handles any body. A 0
// in the result can therefore mean a real zero or a value that was not there.
BonusConversion BonusConversion::fromJson(const nlohmann::json& json) {
  BonusConversion r;
  r.newBonusBalance = numberOrZero(json, "new_bonus_balance");
  r.newBalance = numberOrZero(json, "new_balance");
  r.convertedAmount = numberOrZero(json, "converted_amount");
  return r;
}

nlohmann::ordered_json BonusConversion::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["new_bonus_balance"] = newBonusBalance;
  out["new_balance"] = newBalance;
  out["converted_amount"] = convertedAmount;
  return out;
}

std::size_t BonusConversion::hash() const { return hashFields<BonusConversion>(newBonusBalance, newBalance, convertedAmount); }

std::string BonusConversion::toString() const {
  return DataString("BonusConversion")
      .field("newBonusBalance", newBonusBalance)
      .field("newBalance", newBalance)
      .field("convertedAmount", convertedAmount)
      .str();
}

}  // namespace qv
