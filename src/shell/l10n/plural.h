#pragma once
// Counted texts: the forms of one message and the choice among them for a count, by the
// plural rules of the table's language.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/intl/intl.h"

namespace qv {

// The complete texts of one counted message; "{n}" stands for the count. A missing few or
// many form falls back to `other`; `zero`, when present, serves the count 0 alone.
struct PluralForms {
  std::optional<std::string_view> zero;
  std::string_view one;
  std::optional<std::string_view> few;
  std::optional<std::string_view> many;
  std::string_view other;
};

// The category that serves n: zero (only when the message has that form), one for 1, else
// the language's CLDR cardinal category.
intl::PluralCategory pluralFormFor(std::string_view locale, std::int64_t n, const PluralForms& forms);
// The chosen form with "{n}" replaced by n in plain decimal digits.
std::string pluralText(std::string_view locale, std::int64_t n, const PluralForms& forms);

}  // namespace qv
