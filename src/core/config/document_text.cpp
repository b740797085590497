#include "core/config/document_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string_view>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// A value this writer leaves to the library: the library then writes (or refuses) the whole
// document, so its output and its errors stay the library's own.
struct LeftToLibrary {};

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
bool wellFormedUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

// Characters a text cannot hold as they are (1), and the first bytes of UTF-8 sequences (2).
constexpr auto kCharClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}();

// The length of the last text written: documents of one client are much alike in size, and
// a buffer of most of a megabyte grown by doubling costs more in fresh pages and copies than
// the writing does. (A measuring pass over the document costs as much as writing it.)
std::atomic<std::size_t> lastLength{0};

// Writes into a buffer it grows itself: appending many short pieces to a string one at a time
// costs more than the document's bytes do.
class Writer {
 public:
  explicit Writer(int indent) : pretty_(indent >= 0), step_(pretty_ ? static_cast<std::size_t>(indent) : 0) {
    const std::size_t last = lastLength.load(std::memory_order_relaxed);
    grow(std::max<std::size_t>(4096, last + last / 8));
  }

  std::string finish() && {
    out_.resize(static_cast<std::size_t>(at_ - out_.data()));
    return std::move(out_);
  }

  void value(const Json& v, std::size_t depth) {
    switch (v.type()) {
      case Json::value_t::object: {
        const auto& members = *v.get_ptr<const Json::object_t*>();
        if (members.empty()) return put("{}", 2);
        put(pretty_ ? "{\n" : "{", pretty_ ? 2 : 1);
        bool first = true;
        for (const auto& [key, member] : members) {
          if (!first) put(pretty_ ? ",\n" : ",", pretty_ ? 2 : 1);
          first = false;
          indentTo(depth + 1);
          string(key);
          put(pretty_ ? ": " : ":", pretty_ ? 2 : 1);
          value(member, depth + 1);
        }
        return close('}', depth);
      }
      case Json::value_t::array: {
        const auto& items = *v.get_ptr<const Json::array_t*>();
        if (items.empty()) return put("[]", 2);
        put(pretty_ ? "[\n" : "[", pretty_ ? 2 : 1);
        bool first = true;
        for (const auto& item : items) {
          if (!first) put(pretty_ ? ",\n" : ",", pretty_ ? 2 : 1);
          first = false;
          indentTo(depth + 1);
          value(item, depth + 1);
        }
        return close(']', depth);
      }
      case Json::value_t::string:
        return string(*v.get_ptr<const Json::string_t*>());
      case Json::value_t::boolean:
        return v.get<bool>() ? put("true", 4) : put("false", 5);
      case Json::value_t::number_integer:
        return number(v.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return number(v.get<std::uint64_t>());
      case Json::value_t::number_float: {
        // Rare in a core document; the library's shortest round-trip form, and its null for
        // what is not a finite number.
        const auto text = v.dump();
        return put(text.data(), text.size());
      }
      case Json::value_t::null:
        return put("null", 4);
      case Json::value_t::binary:
      case Json::value_t::discarded:
        throw LeftToLibrary{};
    }
  }

 private:
  void string(const std::string& s) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t size = s.size();
    unsigned char seen = 0;
    for (std::size_t i = 0; i < size; ++i) seen |= kCharClass[bytes[i]];
    if (seen & 2) {
      if (!wellFormedUtf8(s)) throw LeftToLibrary{};
    }
    if (!(seen & 1)) {
      room(size + 2);
      *at_++ = '"';
      std::memcpy(at_, s.data(), size);
      at_ += size;
      *at_++ = '"';
      return;
    }
    room(size * 6 + 2);  // every character escaped as \u00XX at worst
    *at_++ = '"';
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned char c = bytes[i];
      if (kCharClass[c] != 1) {
        *at_++ = static_cast<char>(c);
        continue;
      }
      *at_++ = '\\';
      switch (c) {
        case '"': *at_++ = '"'; break;
        case '\\': *at_++ = '\\'; break;
        case '\b': *at_++ = 'b'; break;
        case '\t': *at_++ = 't'; break;
        case '\n': *at_++ = 'n'; break;
        case '\f': *at_++ = 'f'; break;
        case '\r': *at_++ = 'r'; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          *at_++ = 'u';
          *at_++ = '0';
          *at_++ = '0';
          *at_++ = kHex[c >> 4];
          *at_++ = kHex[c & 0xF];
        }
      }
    }
    *at_++ = '"';
  }

  template <class Number>
  void number(Number n) {
    room(24);
    at_ = std::to_chars(at_, at_ + 24, n).ptr;
  }

  void indentTo(std::size_t depth) {
    if (!pretty_) return;
    const std::size_t width = depth * step_;
    room(width);
    std::memset(at_, ' ', width);
    at_ += width;
  }

  void close(char bracket, std::size_t depth) {
    if (pretty_) {
      put("\n", 1);
      indentTo(depth);
    }
    put(&bracket, 1);
  }

  void put(const char* text, std::size_t size) {
    room(size);
    std::memcpy(at_, text, size);
    at_ += size;
  }

  void room(std::size_t size) {
    if (static_cast<std::size_t>(end_ - at_) < size) grow(size);
  }

  void grow(std::size_t size) {
    const auto used = at_ ? static_cast<std::size_t>(at_ - out_.data()) : 0;
    out_.resize(std::max(out_.size() * 2, used + size + 4096));
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string out_;
  char* at_ = nullptr;
  char* end_ = nullptr;
  bool pretty_;
  std::size_t step_;
};

}  // namespace

std::string documentText(const nlohmann::ordered_json& document, int indent) {
  try {
    Writer writer(indent);
    writer.value(document, 0);
    auto text = std::move(writer).finish();
    lastLength.store(text.size(), std::memory_order_relaxed);
    return text;
  } catch (const LeftToLibrary&) {
    return document.dump(indent);
  }
}

}  // namespace qv
