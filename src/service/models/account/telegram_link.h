#pragma once
// The state of linking a Telegram account to the user's account. These two records are read
// leniently: no member value fails the status, and only a "bot_link" that is not a text fails
// a pending request. They have no value equality: one is equal only to itself (a copy is
// another record), and their text form names the type without the link's details.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/models/common/api_time.h"

namespace qv {

// The lenient time rule: a text ending in "Z", or longer than 10 characters and ending after
// them in a numeric offset (+03:00, -0430), is read as it is; any other text gets "Z" appended
// (a time without a zone is UTC). Not a text, empty, or not a time: none.
std::optional<ApiTime> parseApiDate(const nlohmann::json& value);

// A pending link request and its bot link.
class TelegramBotLink {
 public:
  TelegramBotLink(std::string botLink, ApiTime expiresAt, std::optional<std::int64_t> tgId)
      : botLink(std::move(botLink)), expiresAt(expiresAt), tgId(tgId) {}

  // "bot_link": default ""; a value that is not a text fails (json::JsonTypeError). A missing or
  // unreadable "expires_at" gives `readAt` plus 10 minutes.
  static TelegramBotLink fromJson(const nlohmann::json& json, ApiTime readAt);
  static TelegramBotLink fromJson(const nlohmann::json& json);  // read now

  std::string botLink;
  ApiTime expiresAt;
  std::optional<std::int64_t> tgId;

  bool operator==(const TelegramBotLink& other) const { return this == &other; }
  std::size_t hash() const;
  std::string toString() const { return "TelegramBotLink"; }
};

class TelegramLinkStatus {
 public:
  static TelegramLinkStatus fromJson(const nlohmann::json& json, ApiTime readAt);
  static TelegramLinkStatus fromJson(const nlohmann::json& json);

  bool isLinked = false;
  std::optional<std::int64_t> tgId;
  std::optional<std::string> tgUsername;
  std::optional<ApiTime> tgLinkedAt;
  std::optional<TelegramBotLink> pendingRequest;
  bool needsPassword = false;

  // The same status with another pending request.
  TelegramLinkStatus copyWithPendingRequest(std::optional<TelegramBotLink> request) const;

  bool operator==(const TelegramLinkStatus& other) const { return this == &other; }
  std::size_t hash() const;
  std::string toString() const { return "TelegramLinkStatus"; }
};

}  // namespace qv
