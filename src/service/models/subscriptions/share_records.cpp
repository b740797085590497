/*
 * Converts the records of subscription sharing (share state, invites, participants, seats and the
 * results of acting on them) between JSON, hashes and text forms. Each fromJson insists on an
 * object and then reads its members; the records describing existing things require their core
 * members, while the result records fall back to defaults such as success being false. ClaimResult
 * and InvitePreviewResult read a nested record through that record's own fromJson, so its errors
 * reach the outer caller. Invite codes and seat keys are written in full by toJson but hidden by
 * toString, so only the text form suits log lines.
 */
#include "service/models/subscriptions/share_records.h"

namespace qv {

namespace {

// The wire spelling of each status, used in both directions by seatStatusWireValue and
// seatStatusFromText, so the two stay inverse as long as each status and each text appears once.
constexpr std::pair<SeatStatus, std::string_view> kSeatStatuses[] = {
    {SeatStatus::provisioning, "provisioning"},
    {SeatStatus::active, "active"},
    {SeatStatus::pendingRevoke, "pending_revoke"},
    {SeatStatus::revoked, "revoked"},
    {SeatStatus::failed, "failed"},
};

}  // namespace

// The member's name for display, not its wire value: pendingRevoke gives "pendingRevoke" here but
// "pending_revoke" on the wire. Feeding this text to seatStatusFromText would find nothing for
// that status.
std::string_view toString(SeatStatus status) {
  switch (status) {
    case SeatStatus::provisioning: return "provisioning";
    case SeatStatus::active: return "active";
    case SeatStatus::pendingRevoke: return "pendingRevoke";
    case SeatStatus::revoked: return "revoked";
    case SeatStatus::failed: return "failed";
  }
  // Reached only by a value that is none of the cases above, such as one cast from an integer.
  return "failed";
}

// Scans the table for the member; five rows make a lookup structure unnecessary.
std::string_view seatStatusWireValue(SeatStatus status) {
  for (const auto& [member, text] : kSeatStatuses) {
    if (member == status) return text;
  }
  // A status without a table row would be written as "failed", so a new enumerator needs its row
  // above.
  return "failed";
}

// The match is exact and case-sensitive: "revoked" is found, "Revoked" is not. Unknown text gives
// no value rather than "failed", which leaves the choice to the caller.
std::optional<SeatStatus> seatStatusFromText(std::string_view text) {
  for (const auto& [member, known] : kSeatStatuses) {
    if (known == text) return member;
  }
  return std::nullopt;
}

// An empty result can mean no invites or an answer without an "invites" array; the two look the
// same to the caller. An array holding a malformed invite throws instead.
std::vector<InviteInfo> readInvitesAnswer(const nlohmann::json& answer) { return records::looseListOf<InviteInfo>(answer, "invites"); }
// The same loose outer reading: a null "participants" gives an empty list, while an array holding
// an empty object throws, because ParticipantInfo requires "seat_id".
std::vector<ParticipantInfo> readParticipantsAnswer(const nlohmann::json& answer) {
  return records::looseListOf<ParticipantInfo>(answer, "participants");
}

// The six counts are required, so a missing one fails the read instead of passing for zero. Only
// the reason and the unknown-devices flag have defaults.
ShareInfo ShareInfo::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ShareInfo");
  ShareInfo r;
  r.shareable = json::requireBool(json, "shareable");
  // A missing reason becomes an empty string, and toJson then writes it as one, not as null.
  r.shareableReason = json::stringOr(json, "shareable_reason", "");
  r.devicesCount = records::requireInt(json, "devices_count");
  r.ownerInUse = records::requireInt(json, "owner_in_use");
  r.reserved = records::requireInt(json, "reserved");
  r.available = records::requireInt(json, "available");
  r.currentParticipants = records::requireInt(json, "current_participants");
  r.maxParticipants = records::requireInt(json, "max_participants");
  r.ownerDevicesUnknown = json::boolOr(json, "owner_devices_unknown", false);
  return r;
}

nlohmann::ordered_json ShareInfo::toJson() const {
  // The ordered object keeps insertion order, so the order of these assignments is the order of
  // keys in the output.
  records::OrderedJson out = records::OrderedJson::object();
  out["shareable"] = shareable;
  out["shareable_reason"] = shareableReason;
  out["devices_count"] = devicesCount;
  out["owner_in_use"] = ownerInUse;
  out["reserved"] = reserved;
  out["available"] = available;
  out["current_participants"] = currentParticipants;
  out["max_participants"] = maxParticipants;
  out["owner_devices_unknown"] = ownerDevicesUnknown;
  return out;
}

// Covers the same nine fields that toJson writes; keep this list in step with the record's
// equality, since equal records must hash alike.
std::size_t ShareInfo::hash() const { return hashFields<ShareInfo>(shareable, shareableReason, devicesCount, ownerInUse, reserved, available, currentParticipants, maxParticipants, ownerDevicesUnknown); }

std::string ShareInfo::toString() const {
  return DataString("ShareInfo")
      .field("shareable", shareable)
      .field("shareableReason", shareableReason)
      .field("devicesCount", devicesCount)
      .field("ownerInUse", ownerInUse)
      .field("reserved", reserved)
      .field("available", available)
      .field("currentParticipants", currentParticipants)
      .field("maxParticipants", maxParticipants)
      .field("ownerDevicesUnknown", ownerDevicesUnknown)
      .str();
}

// The status and both times are kept as the text received, with no parsing or checking. An
// unfamiliar status therefore still reads, and toJson writes it back unchanged.
InviteInfo InviteInfo::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "InviteInfo");
  InviteInfo r;
  r.id = records::requireInt(json, "id");
  r.inviteCode = json::requireString(json, "invite_code");
  r.deviceLimit = records::requireInt(json, "device_limit");
  r.label = json::optString(json, "label");
  r.status = json::requireString(json, "status");
  r.expiresAt = json::requireString(json, "expires_at");
  r.createdAt = json::optString(json, "created_at");
  return r;
}

// Carries the real invite code, so this output should not stand in for toString in logs.
nlohmann::ordered_json InviteInfo::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["invite_code"] = inviteCode;
  out["device_limit"] = deviceLimit;
  out["label"] = records::orNull(label);
  out["status"] = status;
  out["expires_at"] = expiresAt;
  out["created_at"] = records::orNull(createdAt);
  return out;
}

std::size_t InviteInfo::hash() const { return hashFields<InviteInfo>(id, inviteCode, deviceLimit, label, status, expiresAt, createdAt); }

// The code is a required member, so the mask is printed unconditionally, and even an empty code
// shows as "***".
std::string InviteInfo::toString() const {
  return DataString("InviteInfo")
      .field("id", id)
      .field("inviteCode", records::kHiddenSecret)
      .field("deviceLimit", deviceLimit)
      .field("label", label)
      .field("status", status)
      .field("expiresAt", expiresAt)
      .field("createdAt", createdAt)
      .str();
}

// Nothing is required, so a refusal that carries only a message still reads. An empty object gives
// success false, an empty message and no code.
CreateInviteResult CreateInviteResult::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "CreateInviteResult");
  CreateInviteResult r;
  r.success = json::boolOr(json, "success", false);
  r.message = json::stringOr(json, "message", "");
  r.inviteCode = json::optString(json, "invite_code");
  r.deviceLimit = records::optInt(json, "device_limit");
  r.label = json::optString(json, "label");
  r.expiresAt = json::optString(json, "expires_at");
  return r;
}

nlohmann::ordered_json CreateInviteResult::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["invite_code"] = records::orNull(inviteCode);
  out["device_limit"] = records::orNull(deviceLimit);
  out["label"] = records::orNull(label);
  out["expires_at"] = records::orNull(expiresAt);
  return out;
}

std::size_t CreateInviteResult::hash() const { return hashFields<CreateInviteResult>(success, message, inviteCode, deviceLimit, label, expiresAt); }

// The code prints as "***" only when there is one, so a log line still tells whether the answer
// brought a code without revealing it.
std::string CreateInviteResult::toString() const {
  return DataString("CreateInviteResult")
      .field("success", success)
      .field("message", message)
      .field("inviteCode", records::hiddenWhenPresent(inviteCode))
      .field("deviceLimit", deviceLimit)
      .field("label", label)
      .field("expiresAt", expiresAt)
      .str();
}

// Ids, status and limit are required; a participant may lack a label or either time.
ParticipantInfo ParticipantInfo::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ParticipantInfo");
  ParticipantInfo r;
  r.seatId = records::requireInt(json, "seat_id");
  r.participantWebUserId = records::requireInt(json, "participant_web_user_id");
  // Plain text rather than a SeatStatus, so a value outside the table does not fail the read.
  r.status = json::requireString(json, "status");
  r.deviceLimit = records::requireInt(json, "device_limit");
  r.label = json::optString(json, "label");
  r.lastSeenAt = json::optString(json, "last_seen_at");
  r.createdAt = json::optString(json, "created_at");
  return r;
}

nlohmann::ordered_json ParticipantInfo::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["seat_id"] = seatId;
  out["participant_web_user_id"] = participantWebUserId;
  out["status"] = status;
  out["device_limit"] = deviceLimit;
  out["label"] = records::orNull(label);
  out["last_seen_at"] = records::orNull(lastSeenAt);
  out["created_at"] = records::orNull(createdAt);
  return out;
}

std::size_t ParticipantInfo::hash() const { return hashFields<ParticipantInfo>(seatId, participantWebUserId, status, deviceLimit, label, lastSeenAt, createdAt); }

std::string ParticipantInfo::toString() const {
  return DataString("ParticipantInfo")
      .field("seatId", seatId)
      .field("participantWebUserId", participantWebUserId)
      .field("status", status)
      .field("deviceLimit", deviceLimit)
      .field("label", label)
      .field("lastSeenAt", lastSeenAt)
      .field("createdAt", createdAt)
      .str();
}

// The seat and limit stay optional, so an answer that leaves them out is distinct from one that
// reports 0.
UpdateParticipantResult UpdateParticipantResult::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "UpdateParticipantResult");
  UpdateParticipantResult r;
  r.success = json::boolOr(json, "success", false);
  r.message = json::stringOr(json, "message", "");
  r.seatId = records::optInt(json, "seat_id");
  r.deviceLimit = records::optInt(json, "device_limit");
  // Defaults to true, the opposite of success: an answer that does not mention it counts as
  // applied. An empty object thus reads as success false with applied true, so check success
  // first.
  r.applied = json::boolOr(json, "applied", true);
  return r;
}

nlohmann::ordered_json UpdateParticipantResult::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["seat_id"] = records::orNull(seatId);
  out["device_limit"] = records::orNull(deviceLimit);
  out["applied"] = applied;
  return out;
}

std::size_t UpdateParticipantResult::hash() const { return hashFields<UpdateParticipantResult>(success, message, seatId, deviceLimit, applied); }

std::string UpdateParticipantResult::toString() const {
  return DataString("UpdateParticipantResult")
      .field("success", success)
      .field("message", message)
      .field("seatId", seatId)
      .field("deviceLimit", deviceLimit)
      .field("applied", applied)
      .str();
}

// The key may be absent while the seat itself is valid; id, status and limit may not.
SeatInfo SeatInfo::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "SeatInfo");
  SeatInfo r;
  r.seatId = records::requireInt(json, "seat_id");
  r.status = json::requireString(json, "status");
  r.key = json::optString(json, "key");
  r.deviceLimit = records::requireInt(json, "device_limit");
  r.label = json::optString(json, "label");
  // A whole number here, whereas the invite records hold their expiry as text, so the two cannot
  // be compared directly.
  r.expiryTime = records::optInt(json, "expiry_time");
  return r;
}

// Writes the seat's key in full, which a later fromJson needs to restore the same record.
nlohmann::ordered_json SeatInfo::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["seat_id"] = seatId;
  out["status"] = status;
  out["key"] = records::orNull(key);
  out["device_limit"] = deviceLimit;
  out["label"] = records::orNull(label);
  out["expiry_time"] = records::orNull(expiryTime);
  return out;
}

std::size_t SeatInfo::hash() const { return hashFields<SeatInfo>(seatId, status, key, deviceLimit, label, expiryTime); }

// Masks the key when present and shows it as absent otherwise, the same rule as for the code in
// CreateInviteResult.
std::string SeatInfo::toString() const {
  return DataString("SeatInfo")
      .field("seatId", seatId)
      .field("status", status)
      .field("key", records::hiddenWhenPresent(key))
      .field("deviceLimit", deviceLimit)
      .field("label", label)
      .field("expiryTime", expiryTime)
      .str();
}

ClaimResult ClaimResult::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ClaimResult");
  ClaimResult r;
  r.success = json::boolOr(json, "success", false);
  r.message = json::stringOr(json, "message", "");
  // An absent or null seat gives none. A value of another type, or a seat missing a required
  // member such as "device_limit", throws and fails the whole claim, even when success is true.
  r.seat = records::optRecord<SeatInfo>(json, "seat", &SeatInfo::fromJson);
  return r;
}

nlohmann::ordered_json ClaimResult::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  // Nests the seat's own toJson, so the claim's JSON also contains the key in full.
  out["seat"] = records::recordJson(seat);
  return out;
}

std::size_t ClaimResult::hash() const { return hashFields<ClaimResult>(success, message, seat); }

std::string ClaimResult::toString() const {
  return DataString("ClaimResult")
      .field("success", success)
      .field("message", message)
      .field("seat", seat)
      .str();
}

// Holds neither an id nor a code, only what describes the offer; the limit and the expiry are
// required.
InvitePreview InvitePreview::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "InvitePreview");
  InvitePreview r;
  r.deviceLimit = records::requireInt(json, "device_limit");
  r.label = json::optString(json, "label");
  r.expiresAt = json::requireString(json, "expires_at");
  r.tariffName = json::optString(json, "tariff_name");
  return r;
}

nlohmann::ordered_json InvitePreview::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["device_limit"] = deviceLimit;
  out["label"] = records::orNull(label);
  out["expires_at"] = expiresAt;
  out["tariff_name"] = records::orNull(tariffName);
  return out;
}

std::size_t InvitePreview::hash() const { return hashFields<InvitePreview>(deviceLimit, label, expiresAt, tariffName); }

// Every field prints as it is, since the record has no code or key to mask.
std::string InvitePreview::toString() const {
  return DataString("InvitePreview")
      .field("deviceLimit", deviceLimit)
      .field("label", label)
      .field("expiresAt", expiresAt)
      .field("tariffName", tariffName)
      .str();
}

// Without a "valid" member the invite counts as not valid, so an incomplete answer cannot pass as
// an acceptance.
InvitePreviewResult InvitePreviewResult::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "InvitePreviewResult");
  InvitePreviewResult r;
  r.valid = json::boolOr(json, "valid", false);
  r.message = json::stringOr(json, "message", "");
  // Independent of the flag: valid can be true with no invite here, so test the optional before
  // using it.
  r.invite = records::optRecord<InvitePreview>(json, "invite", &InvitePreview::fromJson);
  return r;
}

nlohmann::ordered_json InvitePreviewResult::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["valid"] = valid;
  out["message"] = message;
  // No invite is written as null, which optRecord reads back as none, so the record survives a
  // round trip.
  out["invite"] = records::recordJson(invite);
  return out;
}

std::size_t InvitePreviewResult::hash() const { return hashFields<InvitePreviewResult>(valid, message, invite); }

std::string InvitePreviewResult::toString() const {
  return DataString("InvitePreviewResult")
      .field("valid", valid)
      .field("message", message)
      .field("invite", invite)
      .str();
}

// For answers that carry only an outcome; other members in the object are ignored and do not come
// back in toJson.
ShareActionResult ShareActionResult::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ShareActionResult");
  ShareActionResult r;
  r.success = json::boolOr(json, "success", false);
  r.message = json::stringOr(json, "message", "");
  return r;
}

nlohmann::ordered_json ShareActionResult::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  return out;
}

std::size_t ShareActionResult::hash() const { return hashFields<ShareActionResult>(success, message); }

std::string ShareActionResult::toString() const {
  return DataString("ShareActionResult")
      .field("success", success)
      .field("message", message)
      .str();
}

}  // namespace qv
