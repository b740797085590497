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

// An optional nested record: absent or null is none; another type than an object fails.
template <class T, class Read>
std::optional<T> optRecord(const Json& object, std::string_view key, Read read) {
  const Json* value = json::optObject(object, key);
  if (!value) return std::nullopt;
  return read(*value);
}

// An optional array whose items are kept as they are.
inline std::optional<std::vector<Json>> optJsonList(const Json& object, std::string_view key) {
  const Json* items = json::optArray(object, key);
  if (!items) return std::nullopt;
  return std::vector<Json>(items->begin(), items->end());
}

// Writers of nested records and lists.
template <class T>
OrderedJson listJson(const std::vector<T>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(item.toJson());
  return out;
}
template <class T>
OrderedJson recordJson(const std::optional<T>& value) {
  if (!value) return nullptr;
  return value->toJson();
}
// In the source: its body instantiates the ordered parser and the writer, which every unit
// that includes this header would otherwise compile again whether it calls this or not.
OrderedJson jsonListJson(const std::optional<std::vector<Json>>& items);

// The value of an optional as JSON: the value, or null.
template <class T>
OrderedJson orNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// The list of an answer's member when it is an array of records; empty when the member is
// missing or not an array (one unreadable element still fails).
template <class T>
std::vector<T> looseListOf(const Json& answer, std::string_view key) {
  std::vector<T> out;
  const Json* items = answer.is_object() ? json::member(answer, key) : nullptr;
  if (!items || !items->is_array()) return out;
  for (const auto& item : *items) out.push_back(T::fromJson(item));
  return out;
}

// A member's whole number (a JSON number, its fraction dropped), or the fallback for anything
// else.
inline std::int64_t wholeOr(const Json& answer, std::string_view key, std::int64_t fallback) {
  const Json* value = answer.is_object() ? json::member(answer, key) : nullptr;
  if (!value || !value->is_number()) return fallback;
  try {
    return json::asInt(*value, key, json::IntMode::truncate);
  } catch (const json::JsonReadError&) {
    return fallback;
  }
}

// How a secret prints in a record's text form.
inline constexpr std::string_view kHiddenSecret = "***";
inline std::optional<std::string_view> hiddenWhenPresent(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return kHiddenSecret;
}

}  // namespace qv::records
