/*
 * Converts the support chat's records between the service's JSON and C++ values, and gives each a
 * hash and a text form. Reading runs from the outside in: a chat page or a send result calls the
 * readers of its messages and conversation, and a message those of its attachments. Writing
 * follows the same nesting back. No state is shared between calls. The field lists are written out
 * by hand in four places per record, while equality is generated in the header, so a new field has
 * to be added to each list here.
 */
#include "service/models/support/chat_records.h"

namespace qv {

SupportAttachment SupportAttachment::fromJson(const nlohmann::json& json) {
  // Checked first, because the reads below look up keys and make sense only on an object. The
  // record is filled as a local, so an exception on the way leaves the caller with no half-read
  // value.
  records::requireObjectValue(json, "SupportAttachment");
  SupportAttachment r;
  r.id = json::requireString(json, "id");
  r.type = json::requireString(json, "type");
  r.url = json::requireString(json, "url");
  r.thumbnail = json::optString(json, "thumbnail");
  r.size = records::optInt(json, "size");
  r.filename = json::optString(json, "filename");
  return r;
}

nlohmann::ordered_json SupportAttachment::toJson() const {
  // Ordered JSON keeps keys in the order they are assigned, where plain nlohmann::json would sort
  // them by name. Moving a line below therefore changes the written text.
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["type"] = type;
  out["url"] = url;
  out["thumbnail"] = records::orNull(thumbnail);
  out["size"] = records::orNull(size);
  out["filename"] = records::orNull(filename);
  return out;
}

// The type is passed along with the fields, so that records of different types with the same
// values need not share a hash. The list holds the same fields that equality compares; a field
// that equality ignored would let equal records hash differently.
std::size_t SupportAttachment::hash() const { return hashFields<SupportAttachment>(id, type, url, thumbnail, size, filename); }

std::string SupportAttachment::toString() const {
  return DataString("SupportAttachment")
      .field("id", id)
      .field("type", type)
      .field("url", url)
      .field("thumbnail", thumbnail)
      .field("size", size)
      .field("filename", filename)
      .str();
}

SupportMessage SupportMessage::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "SupportMessage");
  SupportMessage r;
  r.id = json::requireString(json, "id");
  r.ticketId = json::requireString(json, "ticket_id");
  r.content = json::optString(json, "content");
  r.sender = readSupportSender(json, "sender");
  r.isInternal = json::boolOr(json, "is_internal", false);
  r.timestamp = requireApiTime(json, "timestamp");
  r.status = readSupportMessageStatus(json, "status");
  r.editedAt = optApiTime(json, "edited_at");
  // Each element goes through the attachment reader, so the id, type and url demanded there are
  // also demanded of every attachment in a message.
  r.attachments = records::listOr<SupportAttachment>(json, "attachments", &SupportAttachment::fromJson);
  r.assistant = records::optRecord<AssistantMeta>(json, "assistant", &AssistantMeta::fromJson);
  r.profile = readSupportProfileBrief(json::member(json, "profile"));
  return r;
}

nlohmann::ordered_json SupportMessage::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["ticket_id"] = ticketId;
  out["content"] = records::orNull(content);
  // The enum is written as its service text. Assigned directly, nlohmann::json would by default
  // store its number. The status below is handled the same way.
  out["sender"] = std::string(jsonText(sender));
  out["is_internal"] = isInternal;
  out["timestamp"] = writeApiTime(timestamp);
  out["status"] = std::string(jsonText(status));
  out["edited_at"] = apiTimeJson(editedAt);
  out["attachments"] = records::listJson(attachments);
  out["assistant"] = records::recordJson(assistant);
  // The last key written: errorMessage is local to the application and has none. A message with
  // that field set therefore does not compare equal to itself after being written and read back.
  out["profile"] = records::recordJson(profile);
  return out;
}

// Takes in errorMessage although the JSON leaves it out, because equality compares it: two
// messages that differ only in a failed sending are different values.
std::size_t SupportMessage::hash() const { return hashFields<SupportMessage>(id, ticketId, content, sender, isInternal, timestamp, status, editedAt, attachments, assistant, profile, errorMessage); }

std::string SupportMessage::toString() const {
  return DataString("SupportMessage")
      .field("id", id)
      .field("ticketId", ticketId)
      .field("content", content)
      .field("sender", sender)
      .field("isInternal", isInternal)
      .field("timestamp", timestamp)
      .field("status", status)
      .field("editedAt", editedAt)
      .field("attachments", attachments)
      .field("assistant", assistant)
      .field("profile", profile)
      .field("errorMessage", errorMessage)
      .str();
}

ChatConversation ChatConversation::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ChatConversation");
  ChatConversation r;
  r.id = json::requireString(json, "id");
  // Kept as plain text, unlike the status of a message, which is an enum. A value this code has
  // never seen is stored and written back unchanged.
  r.status = json::requireString(json, "status");
  // The fallback repeats the initial value in the header, so that a conversation built in code and
  // one read without a mode agree. Change both together.
  r.mode = json::stringOr(json, "mode", "operator");
  r.isOpen = json::requireBool(json, "is_open");
  r.canRate = json::requireBool(json, "can_rate");
  r.createdAt = requireApiTime(json, "created_at");
  r.profile = readSupportProfileBrief(json::member(json, "profile"));
  return r;
}

nlohmann::ordered_json ChatConversation::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["status"] = status;
  out["mode"] = mode;
  out["is_open"] = isOpen;
  out["can_rate"] = canRate;
  out["created_at"] = writeApiTime(createdAt);
  out["profile"] = records::recordJson(profile);
  return out;
}

std::size_t ChatConversation::hash() const { return hashFields<ChatConversation>(id, status, mode, isOpen, canRate, createdAt, profile); }

std::string ChatConversation::toString() const {
  return DataString("ChatConversation")
      .field("id", id)
      .field("status", status)
      .field("mode", mode)
      .field("isOpen", isOpen)
      .field("canRate", canRate)
      .field("createdAt", createdAt)
      .field("profile", profile)
      .str();
}

ChatResponse ChatResponse::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ChatResponse");
  ChatResponse r;
  r.messages = records::listOr<SupportMessage>(json, "messages", &SupportMessage::fromJson);
  // A page that does not say whether more follows counts as the last one.
  r.hasMore = json::boolOr(json, "has_more", false);
  // Optional on a page, whereas ChatSendResult requires its conversation. Callers have to test it
  // before use.
  r.conversation = records::optRecord<ChatConversation>(json, "conversation", &ChatConversation::fromJson);
  r.avgResponseSeconds = records::optInt(json, "avg_response_seconds");
  r.route = json::stringOr(json, "route", "operator");
  r.assistantPending = json::boolOr(json, "assistant_pending", false);
  r.operatorWaitSeconds = records::optInt(json, "operator_wait_seconds");
  return r;
}

nlohmann::ordered_json ChatResponse::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["messages"] = records::listJson(messages);
  out["has_more"] = hasMore;
  out["conversation"] = records::recordJson(conversation);
  // A missing average stays distinct from an average of 0 seconds: the first is written as null,
  // the second as 0.
  out["avg_response_seconds"] = records::orNull(avgResponseSeconds);
  out["route"] = route;
  out["assistant_pending"] = assistantPending;
  out["operator_wait_seconds"] = records::orNull(operatorWaitSeconds);
  return out;
}

std::size_t ChatResponse::hash() const { return hashFields<ChatResponse>(messages, hasMore, conversation, avgResponseSeconds, route, assistantPending, operatorWaitSeconds); }

std::string ChatResponse::toString() const {
  return DataString("ChatResponse")
      .field("messages", messages)
      .field("hasMore", hasMore)
      .field("conversation", conversation)
      .field("avgResponseSeconds", avgResponseSeconds)
      .field("route", route)
      .field("assistantPending", assistantPending)
      .field("operatorWaitSeconds", operatorWaitSeconds)
      .str();
}

ChatSendResult ChatSendResult::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "ChatSendResult");
  ChatSendResult r;
  // The message and the conversation must both be present as objects, and an error inside either
  // one fails the whole result. Only the handoff message may be missing.
  r.message = SupportMessage::fromJson(json::requireObject(json, "message"));
  r.conversation = ChatConversation::fromJson(json::requireObject(json, "conversation"));
  r.route = json::stringOr(json, "route", "operator");
  r.assistantPending = json::boolOr(json, "assistant_pending", false);
  r.handoffMessage = records::optRecord<SupportMessage>(json, "handoff_message", &SupportMessage::fromJson);
  return r;
}

nlohmann::ordered_json ChatSendResult::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["message"] = message.toJson();
  out["conversation"] = conversation.toJson();
  out["route"] = route;
  out["assistant_pending"] = assistantPending;
  out["handoff_message"] = records::recordJson(handoffMessage);
  return out;
}

std::size_t ChatSendResult::hash() const { return hashFields<ChatSendResult>(message, conversation, route, assistantPending, handoffMessage); }

std::string ChatSendResult::toString() const {
  return DataString("ChatSendResult")
      .field("message", message)
      .field("conversation", conversation)
      .field("route", route)
      .field("assistantPending", assistantPending)
      .field("handoffMessage", handoffMessage)
      .str();
}

CsatPending CsatPending::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "CsatPending");
  CsatPending r;
  // A missing flag means that nothing waits for a rating, so an empty object reads as false with
  // the other three fields empty. The flag and the ticket fields are read independently, so a true
  // flag does not guarantee a ticket id.
  r.pending = json::boolOr(json, "pending", false);
  r.ticketId = json::optString(json, "ticket_id");
  r.ticketNumber = records::optInt(json, "ticket_number");
  r.resolvedAt = optApiTime(json, "resolved_at");
  return r;
}

nlohmann::ordered_json CsatPending::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["pending"] = pending;
  out["ticket_id"] = records::orNull(ticketId);
  out["ticket_number"] = records::orNull(ticketNumber);
  out["resolved_at"] = apiTimeJson(resolvedAt);
  return out;
}

std::size_t CsatPending::hash() const { return hashFields<CsatPending>(pending, ticketId, ticketNumber, resolvedAt); }

std::string CsatPending::toString() const {
  // The text form uses the C++ member names, such as ticketId, and not the JSON keys, such as
  // ticket_id, so it cannot be read back by fromJson.
  return DataString("CsatPending")
      .field("pending", pending)
      .field("ticketId", ticketId)
      .field("ticketNumber", ticketNumber)
      .field("resolvedAt", resolvedAt)
      .str();
}

}  // namespace qv
