#pragma once
// The rules behind the one-time code field: what an edit may leave in it (digits only, or the
// TV code alphabet), which code a pasted text holds, and how large its boxes are drawn.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Crockford's base 32: no I, L, O or U.
inline constexpr std::string_view kTvCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Turns every edit into the TV code alphabet: "-" and " " are skipped, letters upper-cased,
// I and L read as 1 and O as 0, anything else dropped. The rejection callback runs once for an
// edit that dropped a character. No length limit: the field cuts after it.
class TvCodeInputFormatter {
 public:
  explicit TvCodeInputFormatter(std::function<void()> onRejected = {}) : onRejected_(std::move(onRejected)) {}
  // The new value of the edit; the old value is not consulted.
  std::string formatEditUpdate(std::string_view oldValue, std::string_view newValue) const;

 private:
  std::function<void()> onRejected_;
};

// Only the digits 0-9 of the text.
std::string digitsOnly(std::string_view text);

// Cuts to at most `length` characters (code points).
std::string limitCodeLength(std::string_view text, std::size_t length);

// The code a pasted text holds. Letters mode: the text without white space and "-", upper-cased,
// when exactly `length` characters remain and the TV formatter keeps all of them. Digits mode:
// the one distinct run of exactly `length` digits that touches no other digit; none when there
// is no such run or two different ones.
std::optional<std::string> extractPastedCode(std::string_view text, std::size_t length, bool digitsOnly);

struct CodeBoxMetrics {
  static constexpr double kGap = 7.0;
  static constexpr double kGroupGap = 16.0;
  static constexpr double kDefaultWidth = 360.0;

  double boxWidth = 0;
  double boxHeight = 0;
  double gap = kGap;
  double groupGap = 0;

  // For a row `availableWidth` wide (360 when unbounded or not a number), `length` boxes in
  // groups of `groupSize` (0 or less: no groups).
  static CodeBoxMetrics forWidth(double availableWidth, int length, int groupSize);
  // Width of the whole row: boxes, gaps and group gaps.
  double rowWidth(int length, int groupSize) const;
};

// Whether a group boundary follows box `index`.
bool codeGroupBoundaryAfter(int index, int length, int groupSize);

}  // namespace qv
