#pragma once
// The one strict reading kit every record uses to read itself from JSON, plus the parse and
// encode entry points that never let hostile text crash or exhaust the process.
//
// Readers come in three strengths, all named after what they do with an absent key:
//   require*(obj, key)        absent or null -> JsonMissingError
//   opt*(obj, key)            absent or null -> std::nullopt
//   *Or(obj, key, fallback)   absent or null -> fallback
// In every strength a present value of the wrong type throws JsonTypeError naming the field,
// and a number that cannot become the asked integer throws JsonRangeError. Nothing converts
// between types on its own: a text "443" is not an integer, an integer is not a text.
//
// Integers are read in one of two modes:
//   IntMode::exact     only JSON integers; a number with a fraction is of the wrong type
//   IntMode::truncate  any JSON number; a fraction is cut toward zero (5.9 -> 5, -5.9 -> -5)
// In both modes a value outside the 64-bit signed range (or NaN/infinity) is a range error.
//
// The functions are templates over nlohmann's basic_json, so they serve nlohmann::json and
// nlohmann::ordered_json alike.

#include "platform/json/data_class.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Base of every reading failure. what() is the type name, ": " and the detail.
class JsonReadError : public std::runtime_error {
 public:
  JsonReadError(std::string_view typeName, std::string field, std::string detail);
  // The key (or a dotted path the caller built) the failure is about; empty for a whole text.
  const std::string& field() const noexcept { return field_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string field_;
  std::string detail_;
};

// A present value of another type than the field allows.
class JsonTypeError : public JsonReadError {
 public:
  JsonTypeError(std::string field, std::string_view expected, std::string_view actual);
};

// A number that does not fit the asked integer (or is NaN / infinite).
class JsonRangeError : public JsonReadError {
 public:
  JsonRangeError(std::string field, std::string detail);
};

// A required field that is absent or null.
class JsonMissingError : public JsonReadError {
 public:
  explicit JsonMissingError(std::string field);
};

// Text that is not JSON: syntax, bad UTF-8 inside strings, nesting beyond kMaxDepth.
class JsonFormatError : public JsonReadError {
 public:
  explicit JsonFormatError(std::string detail);
};

enum class IntMode { exact, truncate };

// Nesting deeper than this is refused before parsing: the library's copy, compare and dump
// are recursive, so an outside text of a million "[" must not reach them.
inline constexpr int kMaxDepth = 256;

// The JSON type names used in error texts ("object", "array", "string", "boolean",
// "integer", "number", "null").
std::string_view typeName(const Json& value);
std::string_view typeName(const OrderedJson& value);

// Parses outside text. Throws JsonFormatError; never anything else.
Json parse(std::string_view text);
OrderedJson parseOrdered(std::string_view text);
// The same, with nothing on failure.
std::optional<Json> tryParse(std::string_view text);
std::optional<OrderedJson> tryParseOrdered(std::string_view text);

// Compact text (no whitespace between tokens); invalid UTF-8 inside strings is written as
// U+FFFD rather than throwing, so encoding a record never fails.
std::string compact(const Json& value);
std::string compact(const OrderedJson& value);
// The same, but nothing when a string holds invalid UTF-8 (for callers that must refuse).
std::optional<std::string> tryCompact(const Json& value);
std::optional<std::string> tryCompact(const OrderedJson& value);

namespace detail {
template <class J>
inline constexpr bool isJson = nlohmann::detail::is_basic_json<std::remove_cvref_t<J>>::value;
}  // namespace detail

// The member under key, or nullptr when the value is not an object or has no such key.
// A member holding null is returned (use isNullish to treat it as absent).
template <class J>
  requires detail::isJson<J>
const J* member(const J& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

template <class J>
  requires detail::isJson<J>
bool isNullish(const J* value) {
  return value == nullptr || value->is_null();
}

// --- Conversions of one value (the field name only labels the error). ---

template <class J>
  requires detail::isJson<J>
std::string asString(const J& value, std::string_view field) {
  if (!value.is_string()) throw JsonTypeError(std::string(field), "string", typeName(value));
  return value.template get_ref<const std::string&>();
}

template <class J>
  requires detail::isJson<J>
bool asBool(const J& value, std::string_view field) {
  if (!value.is_boolean()) throw JsonTypeError(std::string(field), "boolean", typeName(value));
  return value.template get<bool>();
}

template <class J>
  requires detail::isJson<J>
double asNumber(const J& value, std::string_view field) {
  if (!value.is_number()) throw JsonTypeError(std::string(field), "number", typeName(value));
  return value.template get<double>();
}

// A double as a 64-bit integer, cut toward zero; NaN, infinity or out of range throws.
std::int64_t truncateToInt64(double value, std::string_view field);

template <class J>
  requires detail::isJson<J>
std::int64_t asInt(const J& value, std::string_view field, IntMode mode = IntMode::exact) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.template get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw JsonRangeError(std::string(field), "integer above the 64-bit range");
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    if (mode == IntMode::exact) throw JsonTypeError(std::string(field), "integer", "number");
    return truncateToInt64(value.template get<double>(), field);
  }
  throw JsonTypeError(std::string(field), mode == IntMode::exact ? "integer" : "number", typeName(value));
}

// An integer that must also lie in [min, max].
template <class J>
  requires detail::isJson<J>
std::int64_t asIntIn(const J& value, std::string_view field, std::int64_t min, std::int64_t max,
                     IntMode mode = IntMode::exact) {
  const auto v = asInt(value, field, mode);
  if (v < min || v > max) {
    throw JsonRangeError(std::string(field), fmt::format("{} is outside {}..{}", v, min, max));
  }
  return v;
}

// --- Field reads. ---

template <class J>
  requires detail::isJson<J>
std::optional<std::string> optString(const J& object, std::string_view key) {
  const J* v = member(object, key);
  if (isNullish(v)) return std::nullopt;
  return asString(*v, key);
}

template <class J>
  requires detail::isJson<J>
std::optional<std::int64_t> optInt(const J& object, std::string_view key, IntMode mode = IntMode::exact) {
  const J* v = member(object, key);
  if (isNullish(v)) return std::nullopt;
  return asInt(*v, key, mode);
}

template <class J>
  requires detail::isJson<J>
std::optional<double> optNumber(const J& object, std::string_view key) {
  const J* v = member(object, key);
  if (isNullish(v)) return std::nullopt;
  return asNumber(*v, key);
}

template <class J>
  requires detail::isJson<J>
std::optional<bool> optBool(const J& object, std::string_view key) {
  const J* v = member(object, key);
  if (isNullish(v)) return std::nullopt;
  return asBool(*v, key);
}

// The member when it is an object / array; nullptr when absent or null; type error otherwise.
template <class J>
  requires detail::isJson<J>
const J* optObject(const J& object, std::string_view key) {
  const J* v = member(object, key);
  if (isNullish(v)) return nullptr;
  if (!v->is_object()) throw JsonTypeError(std::string(key), "object", typeName(*v));
  return v;
}

template <class J>
  requires detail::isJson<J>
const J* optArray(const J& object, std::string_view key) {
  const J* v = member(object, key);
  if (isNullish(v)) return nullptr;
  if (!v->is_array()) throw JsonTypeError(std::string(key), "array", typeName(*v));
  return v;
}

template <class J>
  requires detail::isJson<J>
std::string requireString(const J& object, std::string_view key) {
  auto v = optString(object, key);
  if (!v) throw JsonMissingError(std::string(key));
  return std::move(*v);
}

template <class J>
  requires detail::isJson<J>
std::int64_t requireInt(const J& object, std::string_view key, IntMode mode = IntMode::exact) {
  auto v = optInt(object, key, mode);
  if (!v) throw JsonMissingError(std::string(key));
  return *v;
}

template <class J>
  requires detail::isJson<J>
double requireNumber(const J& object, std::string_view key) {
  auto v = optNumber(object, key);
  if (!v) throw JsonMissingError(std::string(key));
  return *v;
}

template <class J>
  requires detail::isJson<J>
bool requireBool(const J& object, std::string_view key) {
  auto v = optBool(object, key);
  if (!v) throw JsonMissingError(std::string(key));
  return *v;
}

template <class J>
  requires detail::isJson<J>
const J& requireObject(const J& object, std::string_view key) {
  const J* v = optObject(object, key);
  if (!v) throw JsonMissingError(std::string(key));
  return *v;
}

template <class J>
  requires detail::isJson<J>
const J& requireArray(const J& object, std::string_view key) {
  const J* v = optArray(object, key);
  if (!v) throw JsonMissingError(std::string(key));
  return *v;
}

template <class J>
  requires detail::isJson<J>
std::string stringOr(const J& object, std::string_view key, std::string_view fallback) {
  auto v = optString(object, key);
  return v ? std::move(*v) : std::string(fallback);
}

template <class J>
  requires detail::isJson<J>
std::int64_t intOr(const J& object, std::string_view key, std::int64_t fallback, IntMode mode = IntMode::exact) {
  return optInt(object, key, mode).value_or(fallback);
}

template <class J>
  requires detail::isJson<J>
double numberOr(const J& object, std::string_view key, double fallback) {
  return optNumber(object, key).value_or(fallback);
}

template <class J>
  requires detail::isJson<J>
bool boolOr(const J& object, std::string_view key, bool fallback) {
  return optBool(object, key).value_or(fallback);
}

// The text items of an array member in order, other items skipped; empty when absent or
// null; type error when present and not an array.
template <class J>
  requires detail::isJson<J>
std::vector<std::string> stringItemsOr(const J& object, std::string_view key) {
  std::vector<std::string> out;
  const J* arr = optArray(object, key);
  if (!arr) return out;
  for (const auto& item : *arr) {
    if (item.is_string()) out.push_back(item.template get<std::string>());
  }
  return out;
}

// --- Loose reads: never throw, for formats that absorb oddities rather than fail. ---

// The member's text when it is one, else nothing (absent, null or another type alike).
template <class J>
  requires detail::isJson<J>
std::optional<std::string> textOf(const J& object, std::string_view key) {
  const J* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->template get<std::string>();
}

// --- Freeing ---

namespace detail {
template <class J>
void releaseTree(J& value, int depth) {
  if (!value.is_structured()) return;
  if (depth >= kMaxDepth) {
    value = J();
    return;
  }
  if (value.is_object()) {
    auto& members = *value.template get_ptr<typename J::object_t*>();
    for (auto& member : members) releaseTree(member.second, depth + 1);
    members.clear();
  } else {
    auto& items = *value.template get_ptr<typename J::array_t*>();
    for (auto& item : items) releaseTree(item, depth + 1);
    items.clear();
  }
}
}  // namespace detail

// Frees what a value holds, leaves first, and leaves it an empty container of its kind (or as
// it was, when it holds none). The library's own destructor moves the children of every
// container into a list of its own before freeing them, so that no nesting can exhaust the
// stack; for a document of thousands of small objects that costs as much again as the freeing.
// Here a container's children are freed in place; below kMaxDepth levels what is left goes to
// the library's destructor, which is safe at any depth.
template <class J>
  requires detail::isJson<J>
void releaseTree(J& value) {
  detail::releaseTree(value, 0);
}

}  // namespace qv::json
