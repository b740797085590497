#pragma once
// The values that travel over method channels between the application and the host.

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace qv::engine {

class ChannelValue;
using ChannelList = std::vector<ChannelValue>;
using ChannelMap = std::map<ChannelValue, ChannelValue>;
using ChannelBytes = std::vector<std::uint8_t>;

// null, bool, 64-bit int, double, UTF-8 string, byte list, list, map (keys are values too).
// Values order first by kind (in that order), then by content; doubles compare by their bits'
// total order so that a NaN key still finds itself in a map.
class ChannelValue {
 public:
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, ChannelBytes, ChannelList,
                               ChannelMap>;

  ChannelValue() = default;
  ChannelValue(std::nullptr_t) {}
  ChannelValue(bool v) : data_(v) {}
  ChannelValue(int v) : data_(static_cast<std::int64_t>(v)) {}
  ChannelValue(std::int64_t v) : data_(v) {}
  ChannelValue(double v) : data_(v) {}
  ChannelValue(const char* v) : data_(std::string(v)) {}
  ChannelValue(std::string v) : data_(std::move(v)) {}
  ChannelValue(ChannelBytes v) : data_(std::move(v)) {}
  ChannelValue(ChannelList v) : data_(std::move(v)) {}
  ChannelValue(ChannelMap v) : data_(std::move(v)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(data_); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(data_); }
  template <typename T>
  const T& as() const { return std::get<T>(data_); }
  template <typename T>
  const T* getIf() const { return std::get_if<T>(&data_); }
  const Variant& variant() const { return data_; }
  std::size_t kind() const { return data_.index(); }

  // Convenience for map arguments: the value under a string key, or nullptr.
  const ChannelValue* find(const std::string& key) const;

  // A readable form for logs and test failures, e.g. {"a": [1, 2.5, null]}.
  std::string toString() const;

  friend bool operator==(const ChannelValue& a, const ChannelValue& b) { return compare(a, b) == 0; }
  friend bool operator<(const ChannelValue& a, const ChannelValue& b) { return compare(a, b) < 0; }
  friend std::strong_ordering operator<=>(const ChannelValue& a, const ChannelValue& b) {
    const int c = compare(a, b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  static int compare(const ChannelValue& a, const ChannelValue& b);
  Variant data_;
};

}  // namespace qv::engine
