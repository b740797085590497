/*
 * Checks the text helpers with literal inputs, with most weight on malformed UTF-8, characters
 * that take two UTF-16 units, and the edges of white-space and number handling. Tables pair an
 * input with its expected result and print the name or input when a check fails. Several inputs
 * are longer than eight bytes so that they reach the block-wise ASCII skipping as well as the
 * byte-wise remainder.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace qv::text {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(TextUtf8, ValidationAndLossyDecoding) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The number of replacements shows where decoding resumes: a truncated sequence gives one, while
  // the surrogate half gives three because its second byte is already refused. The 16- and
  // 20-letter runs put the fault after two skipped blocks, and the 7-letter run makes the emoji
  // straddle a block edge.
  const std::vector<Utf8Case> cases = {
      {"ascii", "plain", true, "plain"},
      {"cyrillic and emoji", "при\xF0\x9F\x87\xB7", true, "при\xF0\x9F\x87\xB7"},
      {"genuine replacement char", fffd, true, fffd},
      {"lone continuation", "a\x80z", false, "a" + fffd + "z"},
      {"overlong slash", "\xC0\xAF", false, fffd + fffd},
      {"surrogate half", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"truncated 4-byte at end", "x\xF0\x9F\x98", false, "x" + fffd},
      {"truncated 3-byte then ascii", "\xE2\x82z", false, fffd + "z"},
      {"latin-1 e-acute", "caf\xE9!", false, "caf" + fffd + "!"},
      {"NUL is valid", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"fault after a long ascii run", std::string(20, 'a') + "\x80", false, std::string(20, 'a') + fffd},
      {"emoji across an eight-byte block", std::string(7, 'a') + "\xF0\x9F\x87\xB7" + std::string(9, 'b'), true,
       std::string(7, 'a') + "\xF0\x9F\x87\xB7" + std::string(9, 'b')},
      {"truncated lead after sixteen ascii", std::string(16, 'a') + "\xE2\x82", false, std::string(16, 'a') + fffd},
      {"good then bad stretch", "\xD0\xBF" + std::string(9, ' ') + "\xC0\xAF" + "z", false,
       "\xD0\xBF" + std::string(9, ' ') + fffd + fffd + "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.lossy) << c.name;
    // Whatever went in, the repaired text must itself pass validation.
    EXPECT_TRUE(isValidUtf8(decodeUtf8Lossy(c.bytes))) << c.name;
  }
}

TEST(TextUtf8, Latin1AndCodePointsRoundTrip) {
  EXPECT_EQ(decodeLatin1("caf\xE9\xFF"), "café\xC3\xBF");
  // One character for each encoded length, from one byte to four.
  const std::string s = "aЖ€\xF0\x9F\x98\x80";
  EXPECT_EQ(toCodePoints(s), (std::u32string{U'a', U'Ж', U'€', U'\U0001F600'}));
  EXPECT_EQ(fromCodePoints(toCodePoints(s)), s);
  // A surrogate and a value just above the Unicode range each become U+FFFD.
  EXPECT_EQ(fromCodePoints(std::u32string{char32_t(0xD800), char32_t(0x110000)}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextUtf16, LengthsAndSurrogateSafeCuts) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::string s = "ab" + grin + "Жc";
  EXPECT_EQ(utf16Length(""), 0u);
  // Two letters, two units for the emoji, then one each for the last two characters.
  EXPECT_EQ(utf16Length(s), 6u);
  // Long runs of ASCII beside other characters, and malformed bytes (one unit each, as decoded).
  EXPECT_EQ(utf16Length(std::string(13, 'x') + grin + std::string(17, 'y') + "Ж"), 13u + 2 + 17 + 1);
  // The cut-off E2 82 counts as one unit, but the two lone continuation bytes count one each.
  EXPECT_EQ(utf16Length(std::string(9, 'x') + "\xE2\x82" + "z" + "\x80\x80"), 9u + 1 + 1 + 2);
  struct Cut {
    std::size_t units;
    std::string expected;
  };
  // Three units would end inside the emoji, so the cut falls back to "ab"; 99 lies past the end
  // and keeps the whole text.
  for (const auto& c : std::vector<Cut>{{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab" + grin},
                                        {5, "ab" + grin + "Ж"}, {99, s}}) {
    EXPECT_EQ(cutToUtf16(s, c.units), c.expected) << c.units;
    EXPECT_LE(utf16Length(cutToUtf16(s, c.units)), c.units);
  }
  EXPECT_EQ(utf16Substring(s, 2, 4), grin);
  EXPECT_EQ(utf16Substring(s, 4, 99), "Жc");
  // An end before the start gives an empty result.
  EXPECT_EQ(utf16Substring(s, 5, 3), "");
}

TEST(TextEscape, ControlCharactersBecomeVisible) {
  EXPECT_EQ(escapeControlChars("a\tb\nc\rd"), "a\\tb\\nc\\rd");
  // The explicit length is needed because the first character is NUL, which would otherwise end
  // the literal at once.
  EXPECT_EQ(escapeControlChars(std::string("\0\x1b\x1f\x7f", 4)), "\\x00\\x1b\\x1f\\x7f");
  // Multi-byte characters and a backslash already in the text pass through unchanged.
  EXPECT_EQ(escapeControlChars("Жé \\x"), "Жé \\x");
}

TEST(TextTrim, UnicodeWhiteSpaceAndSplitting) {
  // The ends mix ASCII white space with U+00A0 and U+3000, which take two and three bytes; the
  // space between x and y stays.
  EXPECT_EQ(trim("\xC2\xA0\t x y \xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trimLeft("  a "), "a ");
  EXPECT_EQ(trimRight("  a "), "  a");
  EXPECT_EQ(split("a::b", ':'), (std::vector<std::string_view>{"a", "", "b"}));
  // split keeps empty parts, so even an empty text yields one.
  EXPECT_EQ(split("", ':'), (std::vector<std::string_view>{""}));
  EXPECT_EQ(splitWhiteSpace("  Uid:\t0  0\n"), (std::vector<std::string_view>{"Uid:", "0", "0"}));
}

TEST(TextCase, AsciiOnly) {
  // The Cyrillic letter here and the accented one below must keep their bytes, since mapping
  // covers ASCII letters alone.
  EXPECT_EQ(toLowerAscii("HeLLo Ж"), "hello Ж");
  EXPECT_EQ(toUpperAscii("xray_é"), "XRAY_é");
  EXPECT_TRUE(equalsIgnoreAsciiCase("Authorization", "AUTHORIZATION"));
  EXPECT_FALSE(equalsIgnoreAsciiCase("ab", "abc"));
  EXPECT_TRUE(containsIgnoreAsciiCase("Set-Cookie: x", "cookie"));
  EXPECT_FALSE(containsIgnoreAsciiCase("token", "tokens"));
}

}  // namespace
}  // namespace qv::text

TEST(TextParseInt64, WholeDecimalOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  // The two long numbers sit on either side of the upper 64-bit limit: the first is the largest
  // that fits, the next overflows.
  const Case cases[] = {
      {"0", 0},
      {"4242", 4242},
      {"-17", -17},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {" 12", std::nullopt},
      {"12\n", std::nullopt},
      {"+12", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::text::parseInt64(c.text), c.want) << c.text;
}
