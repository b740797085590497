#pragma once
// What every API record shares besides the strict reading kit of platform/json: the check
// that a reader was given an object, the whole-number rule of the service's records, and the
// hidden form of secrets in text forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/json.h"

namespace qv::records {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A record is read from a JSON object; anything else fails the read.
inline const Json& requireObjectValue(const Json& value, std::string_view record) {
  if (!value.is_object()) throw json::JsonTypeError(std::string(record), "object", json::typeName(value));
  return value;
}

// Whole-number members accept any JSON number and drop the fraction toward zero.
inline std::int64_t requireInt(const Json& object, std::string_view key) {
  return json::requireInt(object, key, json::IntMode::truncate);
}
inline std::optional<std::int64_t> optInt(const Json& object, std::string_view key) {
  return json::optInt(object, key, json::IntMode::truncate);
}
inline std::int64_t intOr(const Json& object, std::string_view key, std::int64_t fallback) {
  return json::intOr(object, key, fallback, json::IntMode::truncate);
}

// A list member read element by element; one unreadable element fails the whole record.
// Absent or null: empty.
template <class T, class Read>
std::vector<T> listOr(const Json& object, std::string_view key, Read read) {
  std::vector<T> out;
  const Json* items = json::optArray(object, key);
  if (!items) return out;
  out.reserve(items->size());
  for (const auto& item : *items) out.push_back(read(item));
  return out;
}

template <class T, class Read>
std::vector<T> requireList(const Json& object, std::string_view key, Read read) {
  if (!json::optArray(object, key)) throw json::JsonMissingError(std::string(key));
  return listOr<T>(object, key, read);
}

// The value of an optional as JSON: the value, or null.
template <class T>
OrderedJson orNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// How a secret prints in a record's text form.
inline constexpr std::string_view kHiddenSecret = "***";
inline std::optional<std::string_view> hiddenWhenPresent(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return kHiddenSecret;
}

}  // namespace qv::records
