/*
 * Checks the code rules as plain functions, without a GTK widget or a display. Tables of inputs
 * and expected results drive the longer tests, so a new case is one more row, and the streamed
 * input names the row that failed. Lengths are fixed per test: six for digits, eight for letters.
 */
#include "auth/controls/code_format.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ExtractPastedCode, DigitsModeTakesTheOneDistinctRun) {
  // "482 913" stays without a result because digits mode, unlike letters mode, does not join text
  // across separators.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Your Quorvane code is 482913. It expires in 10 minutes.", "482913"},
      {"482913", "482913"},
      {"codes 111111 and 222222", std::nullopt},  // two different runs
      {"482913 again: 482913", "482913"},         // the same run twice counts once
      {"4829137", std::nullopt},                  // a seven-digit run
      {"482 913", std::nullopt},                  // two groups of three
      {"no digits here", std::nullopt},
      {"id12345678 and 654321", "654321"},        // the long run is no code
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extractPastedCode(text, 6, true), expected) << text;
}

TEST(ExtractPastedCode, LettersModeNormalisesExactlyNCharacters) {
  // "ABCDEFGU" passes the first length check with eight characters and fails the second, since the
  // formatter drops the U.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  ab-cd efgh  ", "ABCDEFGH"},
      {"ILOabcde", "110ABCDE"},
      {"ABCD-EFGH9", std::nullopt},  // nine characters
      {"ABCD-EFG", std::nullopt},    // seven
      {"ABCDEFGU", std::nullopt},    // U is not in the alphabet
      {"ab\tcd\nef gh", "ABCDEFGH"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extractPastedCode(text, 8, false), expected) << text;
}

TEST(TvCodeInputFormatter, MapsDropsAndReportsOncePerEdit) {
  int rejections = 0;
  const TvCodeInputFormatter formatter([&] { ++rejections; });
  const std::tuple<std::string, std::string, int> cases[] = {
      {"ab cd", "ABCD", 0},
      {"iIlLoO", "111100", 0},
      {"ab-cd", "ABCD", 0},
      {"aUb", "AB", 1},
      {"a#b#", "AB", 1},  // two rejected characters, one call
      {"жA", "A", 1},
  };
  for (const auto& [input, output, calls] : cases) {
    // One formatter and one counter serve all rows, so the count starts again for each.
    rejections = 0;
    // "OLD" would show up in the output if the old value were ever mixed in.
    EXPECT_EQ(formatter.formatEditUpdate("OLD", input), output) << input;
    EXPECT_EQ(rejections, calls) << input;
  }
  EXPECT_EQ(TvCodeInputFormatter().formatEditUpdate("", "u"), "");  // no callback: nothing to call
}

TEST(CodeFormat, DigitsOnlyAndLengthLimit) {
  EXPECT_EQ(digitsOnly("a1b2 c3-4"), "1234");
  EXPECT_EQ(limitCodeLength("1234567", 6), "123456");
  EXPECT_EQ(limitCodeLength("12", 6), "12");
  // Each "ж" takes two bytes in UTF-8, so a limit counted in bytes would leave one letter here,
  // not two.
  EXPECT_EQ(limitCodeLength("жжж", 2), "жж");
}

TEST(CodeBoxMetrics, FromTheAvailableWidth) {
  struct Case {
    double width;
    int length, group;
    double boxWidth, groupGap;
  };
  // Expected widths are written as the formula, with the gaps summed by hand: eight boxes in fours
  // have one group gap and six plain ones, 16 + 6 * 7 = 58. For a width of 100 that leaves (100 -
  // 58 - 2) / 8 = 5, hence the clamp to 26.
  const Case cases[] = {
      {300, 6, 3, (300.0 - (16 + 4 * 7) - 2) / 6, 16},  // 42.33
      {1000, 6, 3, 52, 16},                             // clamped to 52
      {100, 8, 4, 26, 16},                              // clamped to 26
      {300, 6, 0, (300.0 - 5 * 7 - 2) / 6, 0},          // no groups
      {std::numeric_limits<double>::infinity(), 6, 3, 52, 16},
      {std::numeric_limits<double>::quiet_NaN(), 8, 4, (360.0 - (16 + 6 * 7) - 2) / 8, 16},
  };
  for (const Case& c : cases) {
    const auto m = CodeBoxMetrics::forWidth(c.width, c.length, c.group);
    EXPECT_NEAR(m.boxWidth, c.boxWidth, 1e-9) << c.width;
    EXPECT_NEAR(m.boxHeight, 1.32 * c.boxWidth, 1e-9) << c.width;
    EXPECT_EQ(m.gap, 7);
    EXPECT_EQ(m.groupGap, c.groupGap);
  }
  const auto m = CodeBoxMetrics::forWidth(300, 6, 3);
  EXPECT_NEAR(m.boxWidth, 42.33, 0.005);
  EXPECT_NEAR(m.boxHeight, 55.88, 0.005);
  // The row comes to 298, the 300 given less the 2 that forWidth() holds back.
  EXPECT_NEAR(m.rowWidth(6, 3), 6 * m.boxWidth + 16 + 4 * 7, 1e-9);
  EXPECT_TRUE(codeGroupBoundaryAfter(2, 6, 3));
  EXPECT_FALSE(codeGroupBoundaryAfter(5, 6, 3));  // no boundary after the last box
  EXPECT_FALSE(codeGroupBoundaryAfter(2, 6, 0));
}

}  // namespace
}  // namespace qv
