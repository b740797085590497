/*
 * Decodes UTF-8 forwards, one code point at a time, and builds validation, replacement, UTF-16
 * counting, trimming and white-space splitting on that walk. The walk hands a callback the code
 * point, its byte position and its length, and stops when the callback returns false. Validation
 * and UTF-16 length first pass over ASCII runs and decode just the stretches between them. Cuts,
 * trims and splits return views into the caller's bytes, so those bytes must outlive the result.
 * Case mapping, comparison and number parsing work on plain bytes without decoding.
 */
#include "platform/text/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace qv::text {
namespace {

// Decodes one character at p. Malformed input yields U+FFFD and consumes the maximal
// ill-formed subpart (at least one byte), so the caller always makes progress.
std::size_t decodeOne(const unsigned char* p, std::size_t n, char32_t& cp) {
  // Needs n of at least 1, as the lead byte is read unchecked; the loop condition in
  // forEachCodePoint ensures it.
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  // This range applies to the first continuation byte alone. E0 and F0 raise its lower end,
  // because E0 80..9F and F0 80..8F would spell values that fit a shorter form.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  // C0 and C1 are left out: they could only begin two-byte forms of values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // keeps surrogates out
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up cannot start a character, so it is
    // consumed alone.
    cp = kReplacementChar;
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n) {
      cp = kReplacementChar;
      return i;
    }
    const unsigned char b = p[i];
    const unsigned char min = (i == 1) ? lo : 0x80;
    const unsigned char max = (i == 1) ? hi : 0xBF;
    if (b < min || b > max) {
      cp = kReplacementChar;
      // The offending byte is left unconsumed, since it may start the next character: E2 82 'z'
      // returns 2 and the z is decoded afresh. ED A0 80 fails at A0, and the two bytes left over
      // then fail singly, which makes three replacements.
      return i;
    }
    value = (value << 6) | (b & 0x3F);
  }
  cp = value;
  return i;
}

template <typename F>
void forEachCodePoint(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    const std::size_t len = decodeOne(p + pos, s.size() - pos, cp);
    if (!f(cp, pos, len)) return;
    pos += len;
  }
}

// Every byte of a multi-byte sequence has its high bit set, so a text splits at its ASCII bytes
// into stretches that are each whole or malformed on their own. Gives `ascii` the length of each
// run of ASCII (most of a location list, read eight bytes at a time) and `stretch` each run of
// other bytes, until `stretch` answers false; returns whether none did.
template <class Ascii, class Stretch>
bool forEachNonAsciiStretch(std::string_view bytes, Ascii&& ascii, Stretch&& stretch) {
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    const std::size_t from = at;
    // A word is skipped only when none of its eight bytes has the high bit set, so byte order does
    // not matter; the byte loop below finishes the run. With 7 letters, a four-byte emoji and 9
    // letters, the first word fails, the byte loop stops at 7, and the next turn starts at 11. The
    // memcpy permits reads at unaligned positions.
    for (std::uint64_t word = 0; at + 8 <= size; at += 8) {
      std::memcpy(&word, bytes.data() + at, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (at < size && (static_cast<unsigned char>(bytes[at]) & 0x80) == 0) ++at;
    if (at > from) ascii(at - from);
    std::size_t end = at;
    while (end < size && (static_cast<unsigned char>(bytes[end]) & 0x80) != 0) ++end;
    if (end > at && !stretch(bytes.substr(at, end - at))) return false;
    at = end;
  }
  return true;
}

bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
char lowerAscii(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  return forEachNonAsciiStretch(bytes, [](std::size_t) {}, [](std::string_view stretch) {
    bool ok = true;
    forEachCodePoint(stretch, [&](char32_t cp, std::size_t pos, std::size_t len) {
      // A genuine U+FFFD is the bytes EF BF BD; anything else decoding to it was malformed.
      if (cp == kReplacementChar && stretch.substr(pos, len) != "\xEF\xBF\xBD") {
        // Ends both walks at the first fault: false stops the decoding of this stretch, and the
        // false ok then stops the search for further stretches.
        ok = false;
        return false;
      }
      return true;
    });
    return ok;
  });
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  // A starting size, not a limit: a single malformed byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  forEachCodePoint(bytes, [&](char32_t cp, std::size_t pos, std::size_t len) {
    if (cp == kReplacementChar) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(pos, len));
    }
    return true;
  });
  return out;
}

std::string decodeLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The cast matters where char is signed: E9 would otherwise widen to a huge value and be
  // appended as U+FFFD instead of U+00E9.
  for (const char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::u32string toCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  forEachCodePoint(utf8, [&](char32_t cp, std::size_t, std::size_t) {
    out.push_back(cp);
    return true;
  });
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the branches below only see encodable values. U+0416,
  // for example, takes the two-byte branch: 0x416 >> 6 is 0x10 and the low six bits are 0x16,
  // giving D0 96.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string fromCodePoints(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (const char32_t cp : codePoints) appendUtf8(out, cp);
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  forEachNonAsciiStretch(utf8, [&](std::size_t ascii) { units += ascii; }, [&](std::string_view stretch) {
    forEachCodePoint(stretch, [&](char32_t cp, std::size_t, std::size_t) {
      // A malformed sequence arrives as U+FFFD and so counts one unit, the same as in its lossily
      // decoded text.
      units += cp > 0xFFFF ? 2 : 1;
      return true;
    });
    return true;
  });
  return units;
}

std::size_t utf8OffsetOfUtf16(std::string_view utf8, std::size_t units) {
  std::size_t counted = 0;
  // Stands when the walk reaches the end without using up the units.
  std::size_t offset = utf8.size();
  forEachCodePoint(utf8, [&](char32_t cp, std::size_t pos, std::size_t) {
    const std::size_t width = cp > 0xFFFF ? 2 : 1;
    // Tested before counting, so a two-unit character that fits only by half is left out whole. In
    // "ab" plus an emoji, 3 units stop at offset 2, since 2 + 2 exceeds 3.
    if (counted + width > units) {
      offset = pos;
      return false;
    }
    counted += width;
    return true;
  });
  return offset;
}

std::string_view cutToUtf16(std::string_view utf8, std::size_t maxUnits) {
  return utf8.substr(0, utf8OffsetOfUtf16(utf8, maxUnits));
}

std::string_view utf16Substring(std::string_view utf8, std::size_t start, std::size_t end) {
  // A reversed range becomes an empty one. It also keeps `to` from falling below `from`, where the
  // unsigned subtraction would wrap.
  if (end < start) end = start;
  const std::size_t from = utf8OffsetOfUtf16(utf8, start);
  const std::size_t to = utf8OffsetOfUtf16(utf8, end);
  return utf8.substr(from, to - from);
}

std::string escapeControlChars(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // As a signed char, bytes from 0x80 up would be negative and pass the < 0x20 test, which would
    // escape parts of multi-byte characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') {
      out.append("\\t");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c < 0x20 || c == 0x7F) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trimLeft(std::string_view text) {
  // Stays at the end when the text is empty or all white space, giving an empty view. A malformed
  // byte decodes to U+FFFD, which is not white space, so trimming stops there.
  std::size_t start = text.size();
  forEachCodePoint(text, [&](char32_t cp, std::size_t pos, std::size_t) {
    if (isWhiteSpace(cp)) return true;
    start = pos;
    return false;
  });
  return text.substr(start);
}

std::string_view trimRight(std::string_view text) {
  // White space can take several bytes, so the text is walked forwards and the end of the last
  // other character is remembered. For "  a " that is 3, which drops the final space.
  std::size_t end = 0;
  forEachCodePoint(text, [&](char32_t cp, std::size_t pos, std::size_t len) {
    if (!isWhiteSpace(cp)) end = pos + len;
    return true;
  });
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trimRight(trimLeft(text)); }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // Also reached when the separator was the last character: start then equals the size, and
      // the final part is empty. Hence an empty text gives one empty part.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> splitWhiteSpace(std::string_view text) {
  std::vector<std::string_view> parts;
  // npos means that no part is open; this is what makes a run of white space close a part only
  // once.
  std::size_t partStart = std::string_view::npos;
  forEachCodePoint(text, [&](char32_t cp, std::size_t pos, std::size_t) {
    if (isWhiteSpace(cp)) {
      if (partStart != std::string_view::npos) parts.push_back(text.substr(partStart, pos - partStart));
      partStart = std::string_view::npos;
    } else if (partStart == std::string_view::npos) {
      partStart = pos;
    }
    return true;
  });
  if (partStart != std::string_view::npos) parts.push_back(text.substr(partStart));
  return parts;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
  return out;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upperAscii);
  return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal is given no end for b and would read past a shorter
  // one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

bool containsIgnoreAsciiCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
  return it != haystack.end();
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12abc" parses as 12 and is rejected
  // because ptr falls short of the end. A value outside 64 bits is reported through ec.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace qv::text
