/*
 * Turns channel values, method calls and responses into bytes and back. Writer appends to a buffer
 * it owns, and Reader moves a position through a borrowed one; both recurse through lists and
 * maps. The encode and decode functions compose whole messages from these two, and the decoders of
 * calls, values and non-empty answers require the input to be used up exactly. Errors surface as
 * CodecError, thrown from wherever the problem is met, so a caller gets a complete result or none.
 */
#include "engine/method_codec.h"

#include <cstring>

namespace qv::engine {
namespace {

// Well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
// Unlike GLib's validator it accepts U+0000, which a string value may carry.
bool isUtf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // This check must come before the loop below, which reads up to len - 1 further bytes.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // Indexed by sequence length, this is the smallest code point that needs that many bytes. The
    // bytes c0 af decode to 0x2f, below the 0x80 required for two bytes, so they are refused as
    // overlong.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// These numbers are the wire format; both Writer and Reader depend on them, so renumbering breaks
// messages exchanged with any peer using the old values.
enum Tag : std::uint8_t {
  kNull = 0, kTrue = 1, kFalse = 2, kInt = 3, kDouble = 4, kString = 5, kBytes = 6, kList = 7, kMap = 8,
};

class Writer {
 public:
  void byte(std::uint8_t b) { out_.push_back(b); }
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 200 becomes
  // c8 01. The do-while makes zero still write one byte.
  void size(std::size_t n) {
    if (n > 0xffffffffu) throw CodecError("size too large to encode");
    do {
      std::uint8_t b = n & 0x7f;
      n >>= 7;
      if (n) b |= 0x80;
      out_.push_back(b);
    } while (n);
  }
  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  // Shifting instead of copying memory fixes the little endian order whatever the host's own order
  // is.
  void fixed64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void value(const ChannelValue& v) {
    if (v.isNull()) {
      byte(kNull);
    } else if (const auto* b = v.getIf<bool>()) {
      byte(*b ? kTrue : kFalse);
    } else if (const auto* i = v.getIf<std::int64_t>()) {
      byte(kInt);
      fixed64(static_cast<std::uint64_t>(*i));
    } else if (const auto* d = v.getIf<double>()) {
      byte(kDouble);
      std::uint64_t bits;
      // Copying the bit pattern keeps the sign of -0.0, which a numeric conversion to an integer
      // would lose.
      std::memcpy(&bits, d, sizeof bits);
      fixed64(bits);
    } else if (const auto* s = v.getIf<std::string>()) {
      // Checked before the type byte is written. A throw abandons the whole Writer, so a partly
      // written list or map never gets out.
      if (!isUtf8(*s)) throw CodecError("string is not UTF-8");
      byte(kString);
      size(s->size());
      raw(s->data(), s->size());
    } else if (const auto* bytes = v.getIf<ChannelBytes>()) {
      byte(kBytes);
      size(bytes->size());
      raw(bytes->data(), bytes->size());
    } else if (const auto* list = v.getIf<ChannelList>()) {
      byte(kList);
      size(list->size());
      for (const auto& item : *list) value(item);
    } else if (const auto* map = v.getIf<ChannelMap>()) {
      byte(kMap);
      size(map->size());
      for (const auto& [k, item] : *map) {
        value(k);
        value(item);
      }
    }
  }
  // Moves the buffer out, so this is the last call on a Writer.
  ChannelBytes take() { return std::move(out_); }

 private:
  ChannelBytes out_;
};

// Holds a reference to the input and hands out views into it, so the bytes must outlive the Reader
// and its spans.
class Reader {
 public:
  explicit Reader(const ChannelBytes& in) : in_(in) {}

  bool atEnd() const { return pos_ == in_.size(); }
  std::size_t left() const { return in_.size() - pos_; }

  std::uint8_t byte() {
    if (pos_ >= in_.size()) throw CodecError("message ends early");
    return in_[pos_++];
  }
  std::size_t size() {
    std::uint64_t n = 0;
    // At most five bytes are read, with shifts 0 to 28. The fifth can carry bits beyond 32, hence
    // the 64-bit sum and the range check: ff ff ff ff 0f gives 0xffffffff and passes, while a last
    // byte of 1f fails. Padded forms such as 80 00 for zero are accepted.
    for (int shift = 0; shift < 35; shift += 7) {
      const std::uint8_t b = byte();
      n |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        if (n > 0xffffffffu) throw CodecError("size out of range");
        return static_cast<std::size_t>(n);
      }
    }
    throw CodecError("size out of range");
  }
  std::uint64_t fixed64() {
    if (left() < 8) throw CodecError("message ends early");
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return v;
  }
  // A count of items each taking at least one byte can never exceed what is left.
  std::size_t count() {
    const std::size_t n = size();
    // Done before the list reserves memory, so a count of 0xffffffff in a short message throws
    // instead of allocating. For maps the bound is loose, since a pair takes at least two bytes;
    // missing items then fail in byte().
    if (n > left()) throw CodecError("count larger than the message");
    return n;
  }
  std::string_view span(std::size_t n) {
    // Comparing with what is left avoids computing pos_ + n, which could overflow where size_t has
    // 32 bits.
    if (n > left()) throw CodecError("length larger than the message");
    std::string_view s(reinterpret_cast<const char*>(in_.data()) + pos_, n);
    pos_ += n;
    return s;
  }

  ChannelValue value(int depth = 0) {
    // The outermost value has depth 0, so depth 256 still decodes and 257 throws. This bounds the
    // recursion and with it the stack used by nested input.
    if (depth > kMaxValueDepth) throw CodecError("values nested too deeply");
    const std::uint8_t tag = byte();
    switch (tag) {
      case kNull: return ChannelValue();
      case kTrue: return ChannelValue(true);
      case kFalse: return ChannelValue(false);
      case kInt: return ChannelValue(static_cast<std::int64_t>(fixed64()));
      case kDouble: {
        const std::uint64_t bits = fixed64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return ChannelValue(d);
      }
      case kString: {
        const auto s = span(size());
        if (!isUtf8(s)) throw CodecError("string is not UTF-8");
        return ChannelValue(std::string(s));
      }
      case kBytes: {
        const auto s = span(size());
        return ChannelValue(ChannelBytes(s.begin(), s.end()));
      }
      case kList: {
        const std::size_t n = count();
        ChannelList list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return ChannelValue(std::move(list));
      }
      case kMap: {
        const std::size_t n = count();
        ChannelMap map;
        for (std::size_t i = 0; i < n; ++i) {
          // Key and value are read in separate statements because the evaluation order of function
          // arguments is unspecified, and the key comes first in the bytes.
          ChannelValue k = value(depth + 1);
          ChannelValue v = value(depth + 1);
          // With duplicate keys the last value wins, so the map may end up smaller than the count.
          map.insert_or_assign(std::move(k), std::move(v));
        }
        return ChannelValue(std::move(map));
      }
      default: throw CodecError("unknown type byte " + std::to_string(tag));
    }
  }

  void expectEnd() {
    if (!atEnd()) throw CodecError("bytes after the end of the message");
  }

 private:
  const ChannelBytes& in_;
  std::size_t pos_ = 0;
};

}  // namespace

MethodResponse MethodResponse::success(ChannelValue value) {
  MethodResponse r;
  r.kind = Kind::success;
  r.result = std::move(value);
  return r;
}

MethodResponse MethodResponse::error(std::string code, std::optional<std::string> message, ChannelValue details) {
  MethodResponse r;
  r.kind = Kind::error;
  r.errorCode = std::move(code);
  r.errorMessage = std::move(message);
  r.errorDetails = std::move(details);
  return r;
}

// A default-constructed response already has this kind.
MethodResponse MethodResponse::notImplemented() { return MethodResponse{}; }

std::string MethodResponse::toString() const {
  switch (kind) {
    case Kind::success: return "MethodResponse(success: " + result.toString() + ")";
    case Kind::error:
      return "MethodResponse(error: " + errorCode + ", message: " + errorMessage.value_or("null") +
             ", details: " + errorDetails.toString() + ")";
    case Kind::notImplemented: break;
  }
  return "MethodResponse(notImplemented)";
}

ChannelBytes encodeValue(const ChannelValue& value) {
  Writer w;
  w.value(value);
  return w.take();
}

ChannelValue decodeValue(const ChannelBytes& bytes) {
  Reader r(bytes);
  ChannelValue v = r.value();
  r.expectEnd();
  return v;
}

ChannelBytes encodeMethodCall(const MethodCall& call) {
  Writer w;
  w.value(ChannelValue(call.method));
  w.value(call.arguments);
  return w.take();
}

MethodCall decodeMethodCall(const ChannelBytes& bytes) {
  Reader r(bytes);
  ChannelValue name = r.value();
  // Any value type decodes here, so the name's type is checked before it is used as a string.
  if (!name.is<std::string>()) throw CodecError("method name is not a string");
  ChannelValue args = r.value();
  r.expectEnd();
  return MethodCall{name.as<std::string>(), std::move(args)};
}

// The leading 0 or 1 is the answer kind, not a value's type byte. Success with a null result is
// therefore the two bytes 0 0, distinct from the empty answer for not implemented.
ChannelBytes encodeResponse(const MethodResponse& response) {
  Writer w;
  switch (response.kind) {
    case MethodResponse::Kind::notImplemented: break;
    case MethodResponse::Kind::success:
      w.byte(0);
      w.value(response.result);
      break;
    case MethodResponse::Kind::error:
      w.byte(1);
      w.value(ChannelValue(response.errorCode));
      // An absent message travels as null and an empty one as an empty string, so the two stay
      // distinguishable after decoding.
      w.value(response.errorMessage ? ChannelValue(*response.errorMessage) : ChannelValue());
      w.value(response.errorDetails);
      break;
  }
  return w.take();
}

MethodResponse decodeResponse(const ChannelBytes& bytes) {
  // Must be tested before the Reader is used, since its byte() throws on empty input.
  if (bytes.empty()) return MethodResponse::notImplemented();
  Reader r(bytes);
  const std::uint8_t kind = r.byte();
  if (kind == 0) {
    ChannelValue v = r.value();
    r.expectEnd();
    return MethodResponse::success(std::move(v));
  }
  if (kind != 1) throw CodecError("unknown answer kind " + std::to_string(kind));
  ChannelValue code = r.value();
  if (!code.is<std::string>()) throw CodecError("error code is not a string");
  ChannelValue message = r.value();
  if (!message.isNull() && !message.is<std::string>()) throw CodecError("error message is not a string");
  ChannelValue details = r.value();
  r.expectEnd();
  std::optional<std::string> text;
  if (message.is<std::string>()) text = message.as<std::string>();
  return MethodResponse::error(code.as<std::string>(), std::move(text), std::move(details));
}

}  // namespace qv::engine
