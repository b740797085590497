/*
 * Turns raw edits and pasted texts into codes, and sizes the boxes that show them. Lengths are
 * counted in code points, not bytes. A pasted letter code goes through the same formatter as
 * typing, so both follow one mapping, and the drawn row and its computed width share one rule for
 * group boundaries.
 */
#include "auth/controls/code_format.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "platform/regex/regex.h"
#include "platform/text/text.h"

namespace qv {

std::string TvCodeInputFormatter::formatEditUpdate(std::string_view, std::string_view newValue) const {
  std::string out;
  bool rejected = false;
  for (char32_t c : text::toCodePoints(newValue)) {
    if (c == U'-' || c == U' ') continue;
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    // Runs after the upper-casing, so "i", "l" and "o" are mapped too.
    if (c == U'I' || c == U'L') c = U'1';
    if (c == U'O') c = U'0';
    // The range test must come before the cast: "ж" is U+0436, and its low byte 0x36 would pass as
    // "6".
    if (c < 0x80 && kTvCodeAlphabet.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      rejected = true;
    }
  }
  if (rejected && onRejected_) onRejected_();
  return out;
}

std::string digitsOnly(std::string_view text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c >= '0' && c <= '9'; });
  return out;
}

std::string limitCodeLength(std::string_view text, std::size_t length) {
  const std::u32string points = text::toCodePoints(text);
  if (points.size() <= length) return std::string(text);
  return text::fromCodePoints(std::u32string_view(points).substr(0, length));
}

std::optional<std::string> extractPastedCode(std::string_view text, std::size_t length, bool digits) {
  if (length == 0) return std::nullopt;
  if (!digits) {
    std::u32string kept;
    for (char32_t c : text::toCodePoints(text::trim(text))) {
      if (c == U'-' || text::isWhiteSpace(c)) continue;
      kept.push_back(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
    }
    if (kept.size() != length) return std::nullopt;
    std::string code = TvCodeInputFormatter().formatEditUpdate("", text::fromCodePoints(kept));
    // The formatter may have dropped a character: "ABCDEFGU" has eight before it and seven after,
    // so it is no code.
    if (code.size() != length) return std::nullopt;
    return code;
  }
  // The look-arounds keep a longer run from matching in part: with length 6, "4829137" gives
  // nothing.
  const regex::Regex runs(fmt::format("(?<![0-9])[0-9]{{{}}}(?![0-9])", length));
  const std::string subject(text);
  std::set<std::string> distinct;
  for (const auto& m : runs.findAll(subject)) distinct.emplace(m.text());
  if (distinct.size() != 1) return std::nullopt;
  return *distinct.begin();
}

bool codeGroupBoundaryAfter(int index, int length, int groupSize) {
  return groupSize >= 1 && index + 1 < length && (index + 1) % groupSize == 0;
}

CodeBoxMetrics CodeBoxMetrics::forWidth(double availableWidth, int length, int groupSize) {
  const double w = std::isfinite(availableWidth) ? availableWidth : kDefaultWidth;
  const int n = std::max(length, 1);
  CodeBoxMetrics m;
  m.groupGap = groupSize >= 1 ? kGroupGap : 0.0;
  const int boundaries = groupSize >= 1 ? (n - 1) / groupSize : 0;
  const double gaps = boundaries * m.groupGap + (n - 1 - boundaries) * kGap;
  // For 300 px, six boxes in threes: gaps 16 + 4 * 7 = 44, box (300 - 44 - 2) / 6 = 42.33. At the
  // lower bound of 26 the row can be wider than the space given.
  m.boxWidth = std::clamp((w - gaps - 2) / n, 26.0, 52.0);
  m.boxHeight = 1.32 * m.boxWidth;
  return m;
}

double CodeBoxMetrics::rowWidth(int length, int groupSize) const {
  double width = 0;
  for (int j = 0; j < length; ++j) {
    width += boxWidth;
    if (j + 1 < length) width += codeGroupBoundaryAfter(j, length, groupSize) ? groupGap : gap;
  }
  return width;
}

}  // namespace qv
