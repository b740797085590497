#pragma once
// The knowledge base of the support area: categories and the navigation tree with its content.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"
#include "service/models/common/record_kit.h"

namespace qv {

// A knowledge-base category.
struct SupportCategory {
  std::int64_t id = 0;
  std::string slug;
  std::string nameRu;
  std::string nameEn;
  std::optional<std::string> icon;
  std::optional<std::string> descriptionRu;
  std::optional<std::string> descriptionEn;

  static SupportCategory fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const SupportCategory&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One entry below a knowledge-base node.
struct KbNavChild {
  std::string id;
  std::string title;
  std::optional<std::string> icon;
  bool hasChildren = false;

  static KbNavChild fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const KbNavChild&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The knowledge-base node being shown.
struct KbNavNode {
  std::string id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::int64_t> categoryId;
  std::optional<std::string> parentId;
  bool hasChildren = false;

  static KbNavNode fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const KbNavNode&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The answer text of a node.
struct KbNavContent {
  std::optional<std::string> macroId;
  std::string text = "";
  std::optional<std::vector<nlohmann::json>> rawButtons;  // the items as the service sent them

  static KbNavContent fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const KbNavContent&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// One answer of the knowledge-base navigation.
struct KbNavResponse {
  std::optional<KbNavNode> node;
  std::vector<KbNavChild> children;
  std::optional<KbNavContent> content;

  static KbNavResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const KbNavResponse&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The key of one navigation request: two queries with the same three values are one request.
struct KbNavQuery {
  std::optional<std::string> node;
  std::optional<std::int64_t> categoryId;
  std::string lang;
  bool operator==(const KbNavQuery&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SupportCategory);
QV_DATA_CLASS_HASH(qv::KbNavChild);
QV_DATA_CLASS_HASH(qv::KbNavNode);
QV_DATA_CLASS_HASH(qv::KbNavContent);
QV_DATA_CLASS_HASH(qv::KbNavResponse);
QV_DATA_CLASS_HASH(qv::KbNavQuery);
