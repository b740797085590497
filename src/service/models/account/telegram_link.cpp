#include "service/models/account/telegram_link.h"

#include <chrono>
#include <cmath>
#include <functional>

#include "platform/async/clock.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace qv {

namespace {

ApiTime readingTime() { return std::chrono::time_point_cast<std::chrono::microseconds>(async::currentClock().now()); }

// "[+-]\d{2}:?\d{2}$"
bool endsWithOffset(std::string_view text) {
  auto digits = [](std::string_view s) {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  for (std::size_t length : {5u, 6u}) {
    if (text.size() < length) continue;
    const std::string_view tail = text.substr(text.size() - length);
    if (tail[0] != '+' && tail[0] != '-') continue;
    if (length == 5 && digits(tail.substr(1))) return true;
    if (length == 6 && tail[3] == ':' && digits(tail.substr(1, 2)) && digits(tail.substr(4))) return true;
  }
  return false;
}

// A whole number stays, a fraction is cut toward zero, anything else is none.
std::optional<std::int64_t> looseWhole(const nlohmann::json& object, std::string_view key) {
  const auto* value = json::member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  try {
    return json::asInt(*value, key, json::IntMode::truncate);
  } catch (const json::JsonReadError&) {
    return std::nullopt;
  }
}

bool isTrue(const nlohmann::json& object, std::string_view key) {
  const auto* value = json::member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

const nlohmann::json& objectOrEmpty(const nlohmann::json& json) {
  static const nlohmann::json empty = nlohmann::json::object();
  return json.is_object() ? json : empty;
}

}  // namespace

std::optional<ApiTime> parseApiDate(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  if (text.back() == 'Z') return parseIso8601(text);
  if (text.size() > 10 && endsWithOffset(std::string_view(text).substr(10))) return parseIso8601(text);
  return parseIso8601(text + "Z");
}

TelegramBotLink TelegramBotLink::fromJson(const nlohmann::json& json, ApiTime readAt) {
  const auto& object = objectOrEmpty(json);
  std::string link = json::stringOr(object, "bot_link", "");
  const auto* expires = json::member(object, "expires_at");
  const std::optional<ApiTime> expiry = expires ? parseApiDate(*expires) : std::nullopt;
  return TelegramBotLink(std::move(link), expiry.value_or(readAt + std::chrono::minutes(10)), looseWhole(object, "tg_id"));
}

TelegramBotLink TelegramBotLink::fromJson(const nlohmann::json& json) { return fromJson(json, readingTime()); }

std::size_t TelegramBotLink::hash() const { return std::hash<const void*>{}(this); }

TelegramLinkStatus TelegramLinkStatus::fromJson(const nlohmann::json& json, ApiTime readAt) {
  const auto& object = objectOrEmpty(json);
  TelegramLinkStatus status;
  status.isLinked = isTrue(object, "is_linked");
  status.tgId = looseWhole(object, "tg_id");
  if (const auto* name = json::member(object, "tg_username"); name && name->is_string()) {
    const auto trimmed = text::trim(name->get_ref<const std::string&>());
    if (!trimmed.empty()) status.tgUsername = std::string(trimmed);
  }
  if (const auto* linked = json::member(object, "tg_linked_at")) status.tgLinkedAt = parseApiDate(*linked);
  if (const auto* pending = json::member(object, "pending_request"); pending && pending->is_object()) {
    status.pendingRequest = TelegramBotLink::fromJson(*pending, readAt);
  }
  status.needsPassword = isTrue(object, "needs_password");
  return status;
}

TelegramLinkStatus TelegramLinkStatus::fromJson(const nlohmann::json& json) { return fromJson(json, readingTime()); }

TelegramLinkStatus TelegramLinkStatus::copyWithPendingRequest(std::optional<TelegramBotLink> request) const {
  TelegramLinkStatus copy = *this;
  copy.pendingRequest = std::move(request);
  return copy;
}

std::size_t TelegramLinkStatus::hash() const { return std::hash<const void*>{}(this); }

}  // namespace qv
