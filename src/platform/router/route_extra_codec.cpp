/*
 * Stores a route's extra as a small JSON object with a "type" tag and usually a "value", and
 * rebuilds the value from it. encode tries one exact C++ type after another; decode checks the tag
 * together with the JSON kind of the value and gives an empty any when they disagree. The pair
 * keeps the value rather than the exact C++ type.
 */
#include "platform/router/route_extra_codec.h"

#include <cstdint>
#include <string>

namespace qv::router {

// Each value is tagged with its type so an integer does not come back as a double, nor a text
// that happens to look like JSON as a JSON value.
std::optional<nlohmann::json> BasicExtraCodec::encode(const std::any& extra) const {
  if (!extra.has_value()) return nlohmann::json{{"type", "none"}};
  if (const auto* s = std::any_cast<std::string>(&extra)) return nlohmann::json{{"type", "text"}, {"value", *s}};
  // A string literal put into a std::any is held as const char*, not std::string, so it needs its
  // own case; it decodes as a std::string.
  if (const auto* s = std::any_cast<const char*>(&extra)) {
    if (*s == nullptr) return nlohmann::json{{"type", "none"}};
    return nlohmann::json{{"type", "text"}, {"value", std::string(*s)}};
  }
  if (const auto* b = std::any_cast<bool>(&extra)) return nlohmann::json{{"type", "bool"}, {"value", *b}};
  if (const auto* i = std::any_cast<int>(&extra)) return nlohmann::json{{"type", "int"}, {"value", *i}};
  if (const auto* l = std::any_cast<std::int64_t>(&extra)) return nlohmann::json{{"type", "int"}, {"value", *l}};
  if (const auto* d = std::any_cast<double>(&extra)) return nlohmann::json{{"type", "double"}, {"value", *d}};
  if (const auto* j = std::any_cast<nlohmann::json>(&extra)) return nlohmann::json{{"type", "json"}, {"value", *j}};
  return std::nullopt;
}

std::any BasicExtraCodec::decode(const nlohmann::json& encoded) const {
  if (!encoded.is_object() || !encoded.contains("type") || !encoded["type"].is_string()) return {};
  const auto type = encoded["type"].get<std::string>();
  const auto value = encoded.value("value", nlohmann::json());
  if (type == "text" && value.is_string()) return value.get<std::string>();
  if (type == "bool" && value.is_boolean()) return value.get<bool>();
  if (type == "int" && value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // Both integer widths share the tag "int", so the size decides: 42 comes back as int even if
    // it went in as int64_t, while 2^40 stays int64_t.
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
    return n;
  }
  if (type == "double" && value.is_number()) return value.get<double>();
  if (type == "json") return value;
  return {};
}

}  // namespace qv::router
