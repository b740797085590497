#pragma once
// UTF-8 text helpers shared by every layer: validation, lossy decoding, lengths and cuts in
// UTF-16 code units (the unit the user-facing limits are counted in), control-character
// escaping for log lines, trimming and ASCII case folding.
//
// All texts are UTF-8 in std::string. Functions that take bytes of unknown origin never throw.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8 with every malformed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart, the Unicode recommended practice). Valid input comes back unchanged.
std::string decodeUtf8Lossy(std::string_view bytes);

// Bytes read as ISO-8859-1, one character per byte, returned as UTF-8.
std::string decodeLatin1(std::string_view bytes);

// Code points of the text; malformed bytes give U+FFFD as decodeUtf8Lossy does.
std::u32string toCodePoints(std::string_view utf8);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF append U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);
std::string fromCodePoints(std::u32string_view codePoints);

// Length in UTF-16 code units (code points above U+FFFF count two).
std::size_t utf16Length(std::string_view utf8);

// Byte offset in the text where `units` UTF-16 code units end. A cut that would fall inside a
// surrogate pair moves back before that character, so no half pair is ever produced.
// Offsets past the end give the text's size.
std::size_t utf8OffsetOfUtf16(std::string_view utf8, std::size_t units);

// The longest prefix of at most `maxUnits` UTF-16 code units, never splitting a character.
std::string_view cutToUtf16(std::string_view utf8, std::size_t maxUnits);

// Units [start, end) counted in UTF-16 code units, both ends surrogate-safe as above.
std::string_view utf16Substring(std::string_view utf8, std::size_t start, std::size_t end);

// Control characters made visible: TAB "\t", LF "\n", CR "\r", every other character of
// U+0000..U+001F and U+007F as "\x" with two lowercase hexadecimal digits.
std::string escapeControlChars(std::string_view text);

// White space as the user-facing texts understand it: ASCII TAB..CR and space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isWhiteSpace(char32_t codePoint);
std::string_view trim(std::string_view text);
std::string_view trimLeft(std::string_view text);
std::string_view trimRight(std::string_view text);

// Splits at every occurrence of the separator; empty parts are kept.
std::vector<std::string_view> split(std::string_view text, char separator);
// Splits at runs of white space (as isWhiteSpace); no empty parts.
std::vector<std::string_view> splitWhiteSpace(std::string_view text);

// ASCII-only case mapping; bytes outside A-Z / a-z pass unchanged.
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool containsIgnoreAsciiCase(std::string_view haystack, std::string_view needle);

// The text is exactly one of `allowed`.
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> allowed);

// A whole decimal integer with an optional leading '-': no white space, no '+', nothing after
// the digits, within 64 bits. Anything else is none.
std::optional<std::int64_t> parseInt64(std::string_view text);

}  // namespace qv::text
