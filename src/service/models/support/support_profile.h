#pragma once
// Who answers in the support chat (an operator or the assistant), and what the assistant
// attached to one of its answers. Both are read leniently: a member that breaks its rule is
// dropped (the brief as a whole, or the one field), never the message around it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/support/support_enums.h"

namespace qv {

struct SupportProfileBrief {
  std::int64_t id = 0;  // above 0
  std::string name;     // trimmed, not empty
  std::optional<std::string> nameEn;
  SupportProfileKind kind = SupportProfileKind::unknown;  // human or assistant
  std::optional<std::string> avatarUrl;

  nlohmann::ordered_json toJson() const;
  bool operator==(const SupportProfileBrief&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// None when the value is not an object, or its id, name or kind breaks the rule; never fails.
std::optional<SupportProfileBrief> readSupportProfileBrief(const nlohmann::json* value);

struct AssistantMeta {
  std::vector<std::string> screens;       // the text items of an array "screens"
  std::optional<std::string> rating;      // "up" or "down"
  bool canRate = false;
  bool suggestsOperator = false;
  std::optional<std::string> version;     // as 2025.3.12
  std::optional<std::string> answerKind;  // "operator", "steps", "question" or "answer"

  static AssistantMeta fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const AssistantMeta&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SupportProfileBrief);
QV_DATA_CLASS_HASH(qv::AssistantMeta);
