#pragma once
// Helpers every immutable data class uses for its hash and its toString().
//
// Hash: over the runtime type and every field, so two classes with equal fields differ.
//   std::size_t hash() const { return qv::hashFields<PanelRule>(field, values, action); }
//   QV_DATA_CLASS_HASH(qv::PanelRule)   // at global scope: std::hash<PanelRule> via hash()
//
// toString(): the class name and, in parentheses, every field in declaration order as
// "name: value", separated by ", ":
//   return qv::DataString("PanelRule").field("field", field).field("values", values).str();
// How values print:
//   texts         as they stand, without quotes          Foo
//   none / null   null                                    (optional, null pointer, JSON null)
//   booleans      true / false
//   integers      decimal; floating point shortest round-trip form
//   lists, sets   [a, b, c]                               (items printed by these same rules)
//   maps          {key: value, key: value}
//   JSON values   compact JSON text                       {"a":1}
//   enums         their toString(e) found by lookup, else the underlying number
//   nested        their own toString()                    PanelRule(field: ip, …)
//   system time   UTC as 2026-01-31T12:00:00.000Z

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

// --- Hashing. ---

inline std::size_t hashCombine(std::size_t seed, std::size_t value) noexcept {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <class T>
std::size_t hashValue(const T& value);

namespace data_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSmartPtr : std::false_type {};
template <class T>
struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
struct IsTimePoint : std::false_type {};
template <class C, class D>
struct IsTimePoint<std::chrono::time_point<C, D>> : std::true_type {};

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
inline constexpr bool isJson = nlohmann::detail::is_basic_json<T>::value;

template <class T>
inline constexpr bool isText = std::is_convertible_v<const T&, std::string_view>;

template <class T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin();
  m.end();
};

template <class T>
concept RangeLike = !isText<T> && !isJson<T> && requires(const T& r) {
  r.begin();
  r.end();
};

template <class T>
concept HasHashMember = requires(const T& v) {
  { v.hash() } -> std::convertible_to<std::size_t>;
};

template <class T>
concept HasToStringMember = requires(const T& v) {
  { v.toString() } -> std::convertible_to<std::string>;
};

// Free toString(v) found by argument-dependent lookup (enums declare one beside themselves).
template <class T>
concept HasToStringFree = requires(const T& v) {
  { toString(v) } -> std::convertible_to<std::string_view>;
};

}  // namespace data_detail

template <class T>
std::size_t hashValue(const T& value) {
  using namespace data_detail;
  using U = std::remove_cvref_t<T>;
  if constexpr (HasHashMember<U>) {
    return value.hash();
  } else if constexpr (IsOptional<U>::value) {
    return value ? hashCombine(0x51ed27ULL, hashValue(*value)) : 0x6e6f6e65ULL;
  } else if constexpr (IsSmartPtr<U>::value) {
    return value ? hashCombine(0x5ad1ULL, hashValue(*value)) : 0x6e756c6cULL;
  } else if constexpr (IsPair<U>::value) {
    return hashCombine(hashValue(value.first), hashValue(value.second));
  } else if constexpr (isJson<U>) {
    return std::hash<U>{}(value);
  } else if constexpr (isText<U>) {
    return std::hash<std::string_view>{}(std::string_view(value));
  } else if constexpr (std::is_enum_v<U>) {
    return std::hash<std::underlying_type_t<U>>{}(static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (IsTimePoint<U>::value) {
    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(value.time_since_epoch().count()));
  } else if constexpr (IsDuration<U>::value) {
    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(value.count()));
  } else if constexpr (RangeLike<U>) {
    std::size_t seed = 0x4c495354ULL;
    std::size_t n = 0;
    for (const auto& item : value) {
      seed = hashCombine(seed, hashValue(item));
      ++n;
    }
    return hashCombine(seed, n);
  } else {
    return std::hash<U>{}(value);
  }
}

// The hash of a data class: its type, then every field in order.
template <class Self, class... Fields>
std::size_t hashFields(const Fields&... fields) {
  std::size_t seed = typeid(Self).hash_code();
  ((seed = hashCombine(seed, hashValue(fields))), ...);
  return seed;
}

// --- toString. ---

// UTC text of a wall-clock time, millisecond precision: 2026-01-31T12:00:00.000Z.
std::string utcTimeText(std::int64_t millisecondsSinceEpoch);

template <class T>
struct IsSystemTime : std::false_type {};
template <class D>
struct IsSystemTime<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

template <class T>
void appendDataValue(std::string& out, const T& value) {
  using namespace data_detail;
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    out += "null";
  } else if constexpr (isText<U>) {
    out += std::string_view(value);
  } else if constexpr (std::is_same_v<U, char>) {
    out += value;
  } else if constexpr (std::is_arithmetic_v<U>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (isJson<U>) {
    // Before the lookups below: a JSON value converts implicitly to nearly any type, so it
    // would match an unrelated toString overload.
    out += value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  } else if constexpr (HasToStringMember<U>) {
    out += value.toString();
  } else if constexpr (HasToStringFree<U>) {
    out += toString(value);
  } else if constexpr (std::is_enum_v<U>) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (IsOptional<U>::value || IsSmartPtr<U>::value) {
    if (value) {
      appendDataValue(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (IsSystemTime<U>::value) {
    out += utcTimeText(std::chrono::floor<std::chrono::milliseconds>(value).time_since_epoch().count());
  } else if constexpr (IsDuration<U>::value) {
    fmt::format_to(std::back_inserter(out), "{}ms",
                   std::chrono::duration_cast<std::chrono::milliseconds>(value).count());
  } else if constexpr (IsPair<U>::value) {
    out += '(';
    appendDataValue(out, value.first);
    out += ", ";
    appendDataValue(out, value.second);
    out += ')';
  } else if constexpr (MapLike<U>) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value) {
      if (!first) out += ", ";
      first = false;
      appendDataValue(out, k);
      out += ": ";
      appendDataValue(out, v);
    }
    out += '}';
  } else if constexpr (RangeLike<U>) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      appendDataValue(out, item);
    }
    out += ']';
  } else {
    static_assert(sizeof(U) == 0, "no printed form for this field type");
  }
}

template <class T>
std::string dataValueText(const T& value) {
  std::string out;
  appendDataValue(out, value);
  return out;
}

// Builds "Name(a: 1, b: x)". Fields must be added in declaration order.
class DataString {
 public:
  explicit DataString(std::string_view typeName) : out_(typeName) { out_ += '('; }

  template <class T>
  DataString& field(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    appendDataValue(out_, value);
    return *this;
  }

  std::string str() const { return out_ + ')'; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace qv

// std::hash of a data class through its hash() member, so it can key unordered containers.
#define QV_DATA_CLASS_HASH(Type)                                            \
  template <>                                                               \
  struct std::hash<Type> {                                                  \
    std::size_t operator()(const Type& v) const noexcept { return v.hash(); } \
  }
