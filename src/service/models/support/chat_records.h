#pragma once
// The support chat: messages with their attachments, the conversation, pages of the chat and
// the answer to sending, and whether a resolved ticket waits for a rating.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"
#include "service/models/support/support_enums.h"
#include "service/models/support/support_profile.h"

namespace qv {

// A file attached to a support message.
struct SupportAttachment {
  std::string id;
  std::string type;
  std::string url;
  std::optional<std::string> thumbnail;
  std::optional<std::int64_t> size;  // bytes
  std::optional<std::string> filename;

  static SupportAttachment fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const SupportAttachment&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One message of the support chat.
struct SupportMessage {
  std::string id;
  std::string ticketId;
  std::optional<std::string> content;
  SupportSender sender = SupportSender::unknown;
  bool isInternal = false;
  ApiTime timestamp;
  SupportMessageStatus status = SupportMessageStatus::unknown;
  std::optional<ApiTime> editedAt;
  std::vector<SupportAttachment> attachments;
  std::optional<AssistantMeta> assistant;
  std::optional<SupportProfileBrief> profile;
  std::optional<std::string> errorMessage;  // set by the application when sending failed; never read from JSON

  static SupportMessage fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const SupportMessage&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The one current support conversation.
struct ChatConversation {
  std::string id;
  std::string status;
  std::string mode = "operator";
  bool isOpen = false;
  bool canRate = false;
  ApiTime createdAt;
  std::optional<SupportProfileBrief> profile;

  static ChatConversation fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ChatConversation&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One page of the chat.
struct ChatResponse {
  std::vector<SupportMessage> messages;
  bool hasMore = false;
  std::optional<ChatConversation> conversation;
  std::optional<std::int64_t> avgResponseSeconds;
  std::string route = "operator";
  bool assistantPending = false;
  std::optional<std::int64_t> operatorWaitSeconds;

  static ChatResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ChatResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer to sending a message.
struct ChatSendResult {
  SupportMessage message;
  ChatConversation conversation;
  std::string route = "operator";
  bool assistantPending = false;
  std::optional<SupportMessage> handoffMessage;

  static ChatSendResult fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const ChatSendResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Whether a resolved ticket waits for the user's rating.
struct CsatPending {
  bool pending = false;
  std::optional<std::string> ticketId;
  std::optional<std::int64_t> ticketNumber;
  std::optional<ApiTime> resolvedAt;

  static CsatPending fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const CsatPending&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The survey calls' failure when the service answers 404: the survey is already closed.
class NpsSurveyGone : public std::runtime_error {
 public:
  NpsSurveyGone() : std::runtime_error("NpsSurveyGone") {}
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SupportAttachment);
QV_DATA_CLASS_HASH(qv::SupportMessage);
QV_DATA_CLASS_HASH(qv::ChatConversation);
QV_DATA_CLASS_HASH(qv::ChatResponse);
QV_DATA_CLASS_HASH(qv::ChatSendResult);
QV_DATA_CLASS_HASH(qv::CsatPending);
