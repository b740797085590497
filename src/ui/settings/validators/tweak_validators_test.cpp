/*
 * Checks the validators against tables of texts and expected answers, with the text printed when a
 * row fails. The rows sit around the limits: the last number that fits, the order of the bounds,
 * blank input and incomplete encodings.
 */
#include "ui/settings/validators/tweak_validators.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RangeText, ParsesNumbersAndPairs) {
  // 2147483647 is the last number accepted and 2147483648 the first refused. The wide digit in the
  // last row is several bytes in UTF-8, none of them an ASCII digit.
  const std::pair<const char*, std::optional<RangeText>> cases[] = {
      {"5", RangeText{5, 5}}, {" 100-200 ", RangeText{100, 200}}, {"200-100", RangeText{200, 100}},
      {"1-0", RangeText{1, 0}}, {"0", RangeText{0, 0}}, {"2147483647", RangeText{2147483647, 2147483647}},
      {"0000000001", RangeText{1, 1}}, {"2147483648", std::nullopt}, {"00000000001", std::nullopt},
      {"1 - 2", std::nullopt}, {"-5", std::nullopt}, {"5-", std::nullopt}, {"1-2-3", std::nullopt},
      {"+5", std::nullopt}, {"", std::nullopt}, {"a", std::nullopt}, {"１", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseRangeText(text), expected) << text;
}

TEST(TweakValidators, RangeFields) {
  struct Case {
    const char* text;
    bool packets, length, delay;
  };
  // The three answers are packets, length and delay. "1-0" tells them apart: packets looks at the
  // 1 only, length refuses the 0 and delay allows it.
  const Case cases[] = {
      {"", true, false, true},         {"  ", true, false, true},      {"tlshello", true, false, false},
      {"TLSHello", true, false, false}, {"1-3", true, true, true},      {"0-3", false, false, true},
      {"1-0", true, false, true},       {"200-100", true, true, true},  {"0", false, false, true},
      {"10", true, true, true},         {"x", false, false, false},     {"1,2", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidFragmentPackets(c.text), c.packets) << c.text;
    EXPECT_EQ(isValidLengthRange(c.text), c.length) << c.text;
    EXPECT_EQ(isValidDelayRange(c.text), c.delay) << c.text;
  }
}

TEST(TweakValidators, NoisePackets) {
  struct Case {
    NoiseType type;
    const char* packet;
    bool valid;
  };
  // Padding is not counted: "a==" has length 1 and is refused, while "ab==" has length 2 and
  // passes.
  const Case cases[] = {
      {NoiseType::rand, "10-20", true}, {NoiseType::rand, "", false}, {NoiseType::rand, "0-5", false},
      {NoiseType::str, "", true},       {NoiseType::str, "anything at all", true},
      {NoiseType::base64, "", true},    {NoiseType::base64, "SGVsbG8=", true}, {NoiseType::base64, "a+/b", true},
      {NoiseType::base64, "abcde", false}, {NoiseType::base64, "ab cd", false}, {NoiseType::base64, "a==", false}, {NoiseType::base64, "ab==", true},
      {NoiseType::hex, "", true},       {NoiseType::hex, "0aFF", true}, {NoiseType::hex, "abc", false},
      {NoiseType::hex, "zz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidNoisePacket(c.type, c.packet), c.valid) << c.packet;
  EXPECT_TRUE(isValidNoiseEntry({NoiseType::hex, "00", "10-16"}));
  EXPECT_TRUE(isValidNoiseEntry({NoiseType::hex, "00", ""}));
  EXPECT_FALSE(isValidNoiseEntry({NoiseType::hex, "00", "soon"}));
  // The delay "10" is fine here; the single hex digit alone makes the entry invalid.
  EXPECT_FALSE(isValidNoiseEntry({NoiseType::hex, "0", "10"}));
}

TEST(TweakValidators, BlankOrIpAddress) {
  const std::pair<const char*, bool> cases[] = {
      {"", true}, {"   ", true}, {"8.8.4.4", true}, {" 2620:fe::9 ", true},
      {"10.0.0.1", false}, {"::1", false}, {"dns.example", false}, {"100.64.0.53", false},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(isBlankOrIpAddress(text), expected) << text;
}

}  // namespace
}  // namespace qv
