/*
 * Cuts typed text down to a possible amount and reads such text as a number; both functions keep
 * no state and take a point or a comma as the separator.
 */
#include "features/billing/topup/top_up_amount.h"

#include <charconv>

namespace qv {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string topUpAmountPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && i < 6 && isDigit(text[i])) ++i;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    std::size_t j = i + 1;
    while (j < text.size() && j - i - 1 < 2 && isDigit(text[j])) ++j;
    // The separator is kept even with no digit after it, so "12," survives while the user goes on
    // typing.
    i = j;
  }
  return std::string(text.substr(0, i));
}

double parseTopUpAmount(std::string_view text) {
  std::string normal(text);
  for (char& c : normal) {
    if (c == ',') c = '.';
  }
  double value = 0;
  const char* begin = normal.data();
  const char* end = normal.data() + normal.size();
  // The fixed format leaves an exponent unread: "1e3" stops at the "e" and so gives 0.
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
  // The whole text, or nothing: "12.5x" is no amount.
  if (error != std::errc() || stop != end) return 0;
  return value;
}

}  // namespace qv
