/*
 * Looks up, prints and orders channel values. The ordering carries the rest: the header's
 * comparison operators all go through compare, and ChannelMap is a std::map keyed by values, so
 * find and every map insertion depend on it being a strict, consistent order. Printing and
 * comparing both recurse into lists and maps.
 */
#include "engine/channel_value.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace qv::engine {

const ChannelValue* ChannelValue::find(const std::string& key) const {
  const auto* map = getIf<ChannelMap>();
  if (!map) return nullptr;
  // The key is wrapped as a string value, so an integer key 1 is not found under "1".
  const auto it = map->find(ChannelValue(key));
  return it == map->end() ? nullptr : &it->second;
}

std::string ChannelValue::toString() const {
  struct Printer {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
    std::string operator()(double v) const { return fmt::format("{}", v); }
    // Quotes inside the text are not escaped, so the result is for reading and not for parsing
    // back.
    std::string operator()(const std::string& v) const { return fmt::format("\"{}\"", v); }
    std::string operator()(const ChannelBytes& v) const { return fmt::format("bytes[{}]", v.size()); }
    std::string operator()(const ChannelList& v) const {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i].toString();
      return out + "]";
    }
    std::string operator()(const ChannelMap& v) const {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, val] : v) {
        out += (first ? "" : ", ") + k.toString() + ": " + val.toString();
        first = false;
      }
      return out + "}";
    }
  };
  return std::visit(Printer{}, data_);
}

namespace {
template <typename T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

int ChannelValue::compare(const ChannelValue& a, const ChannelValue& b) {
  // Different kinds never compare equal: the integer 1 sorts before the double 1.0, whatever the
  // numbers.
  if (a.kind() != b.kind()) return a.kind() < b.kind() ? -1 : 1;
  switch (a.kind()) {
    case 0: return 0;
    case 1: return cmp(a.as<bool>(), b.as<bool>());
    case 2: return cmp(a.as<std::int64_t>(), b.as<std::int64_t>());
    case 3: {
      // Total order on the bit patterns (negative values reversed), as for a sort key.
      auto key = [](double d) {
        std::int64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        // Negative doubles have bits that grow with magnitude, so they are flipped. For -0.0 the
        // bits equal the minimum, giving -1, just below 0 for +0.0; the two are therefore distinct
        // keys.
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits - 1 : bits;
      };
      return cmp(key(a.as<double>()), key(b.as<double>()));
    }
    case 4: return a.as<std::string>().compare(b.as<std::string>()) < 0 ? -1 : (a.as<std::string>() == b.as<std::string>() ? 0 : 1);
    case 5: return cmp(a.as<ChannelBytes>(), b.as<ChannelBytes>());
    case 6: {
      const auto& x = a.as<ChannelList>();
      const auto& y = b.as<ChannelList>();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (const int c = compare(x[i], y[i])) return c;
      }
      // With a shared prefix the shorter list comes first: [1, 2] before [1, 2, 3].
      return cmp(x.size(), y.size());
    }
    default: {
      const auto& x = a.as<ChannelMap>();
      const auto& y = b.as<ChannelMap>();
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        // The key decides before its value does, pair by pair in sorted order.
        if (const int c = compare(i->first, j->first)) return c;
        if (const int c = compare(i->second, j->second)) return c;
      }
      return cmp(x.size(), y.size());
    }
  }
}

}  // namespace qv::engine
