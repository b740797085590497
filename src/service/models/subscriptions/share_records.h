#pragma once
// Sharing a subscription: what can be shared, invites, participants, seats, claiming and
// previewing an invite. These answers default "success" and "message" to false and "", and keep
// their times as the service's texts. Text forms never show an invite code or a seat's link.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"
#include "service/models/subscriptions/subscription.h"

namespace qv {

// The status of a seat in a shared subscription; the `status` text of SeatInfo holds one of
// these texts.
enum class SeatStatus { provisioning, active, pendingRevoke, revoked, failed };
std::string_view toString(SeatStatus status);
std::string_view seatStatusWireValue(SeatStatus status);  // "pending_revoke", …
std::optional<SeatStatus> seatStatusFromText(std::string_view text);

// What the owner of a subscription can still share.
struct ShareInfo {
  bool shareable = false;
  std::string shareableReason = "";
  std::int64_t devicesCount = 0;
  std::int64_t ownerInUse = 0;
  std::int64_t reserved = 0;
  std::int64_t available = 0;
  std::int64_t currentParticipants = 0;
  std::int64_t maxParticipants = 0;
  bool ownerDevicesUnknown = false;

  static ShareInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ShareInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One open invite. The text form hides the code.
struct InviteInfo {
  std::int64_t id = 0;
  std::string inviteCode;
  std::int64_t deviceLimit = 0;
  std::optional<std::string> label;
  std::string status;
  std::string expiresAt;
  std::optional<std::string> createdAt;

  static InviteInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const InviteInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct CreateInviteResult {
  bool success = false;
  std::string message = "";
  std::optional<std::string> inviteCode;
  std::optional<std::int64_t> deviceLimit;
  std::optional<std::string> label;
  std::optional<std::string> expiresAt;

  static CreateInviteResult fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const CreateInviteResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One participant of a shared subscription.
struct ParticipantInfo {
  std::int64_t seatId = 0;
  std::int64_t participantWebUserId = 0;
  std::string status;
  std::int64_t deviceLimit = 0;
  std::optional<std::string> label;
  std::optional<std::string> lastSeenAt;
  std::optional<std::string> createdAt;

  static ParticipantInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ParticipantInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct UpdateParticipantResult {
  bool success = false;
  std::string message = "";
  std::optional<std::int64_t> seatId;
  std::optional<std::int64_t> deviceLimit;
  bool applied = true;

  static UpdateParticipantResult fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const UpdateParticipantResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The seat a participant holds in someone else's subscription. The text form hides the link.
struct SeatInfo {
  std::int64_t seatId = 0;
  std::string status;  // one of the SeatStatus texts
  std::optional<std::string> key;  // the seat's subscription link
  std::int64_t deviceLimit = 0;
  std::optional<std::string> label;
  std::optional<std::int64_t> expiryTime;

  static SeatInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const SeatInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct ClaimResult {
  bool success = false;
  std::string message = "";
  std::optional<SeatInfo> seat;

  static ClaimResult fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ClaimResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct InvitePreview {
  std::int64_t deviceLimit = 0;
  std::optional<std::string> label;
  std::string expiresAt;
  std::optional<std::string> tariffName;

  static InvitePreview fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const InvitePreview&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct InvitePreviewResult {
  bool valid = false;
  std::string message = "";
  std::optional<InvitePreview> invite;

  static InvitePreviewResult fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const InvitePreviewResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer of leaving a seat, reminding the owner, removing a participant or withdrawing
// an invite.
struct ShareActionResult {
  bool success = false;
  std::string message = "";

  static ShareActionResult fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ShareActionResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The lists of the invites and participants answers: their "invites" / "participants" array,
// empty when it is missing or not an array.
std::vector<InviteInfo> readInvitesAnswer(const nlohmann::json& answer);
std::vector<ParticipantInfo> readParticipantsAnswer(const nlohmann::json& answer);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ShareInfo);
QV_DATA_CLASS_HASH(qv::InviteInfo);
QV_DATA_CLASS_HASH(qv::CreateInviteResult);
QV_DATA_CLASS_HASH(qv::ParticipantInfo);
QV_DATA_CLASS_HASH(qv::UpdateParticipantResult);
QV_DATA_CLASS_HASH(qv::SeatInfo);
QV_DATA_CLASS_HASH(qv::ClaimResult);
QV_DATA_CLASS_HASH(qv::InvitePreview);
QV_DATA_CLASS_HASH(qv::InvitePreviewResult);
QV_DATA_CLASS_HASH(qv::ShareActionResult);
