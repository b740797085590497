#pragma once
// The enumerations of the support records. A text the client does not know reads as `unknown`;
// a missing or null value is unreadable, with the message the service's other clients give.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/json.h"

namespace qv {

enum class SupportSender { user, support, system, unknown };
enum class SupportMessageStatus { sent, delivered, read, sending, error, unknown };
enum class SupportProfileKind { human, assistant, unknown };

// Member names, as text forms print them.
std::string_view toString(SupportSender sender);
std::string_view toString(SupportMessageStatus status);
std::string_view toString(SupportProfileKind kind);
// JSON texts.
std::string_view jsonText(SupportSender sender);
std::string_view jsonText(SupportMessageStatus status);
std::string_view jsonText(SupportProfileKind kind);

// A required enumeration member that is missing or null: "A value must be provided. Supported
// values: user, support, system, unknown".
class EnumValueMissing : public json::JsonReadError {
 public:
  EnumValueMissing(std::string field, std::string_view supported);
};

SupportSender readSupportSender(const nlohmann::json& object, std::string_view key);
SupportMessageStatus readSupportMessageStatus(const nlohmann::json& object, std::string_view key);

}  // namespace qv
