/*
 * Picks the form of a counted message and writes the count into it. pluralFormFor returns few,
 * many or zero only when the message has that form, which is what lets pluralText dereference the
 * optional without a check.
 */
#include "shell/l10n/plural.h"

#include <fmt/format.h>

namespace qv {

intl::PluralCategory pluralFormFor(std::string_view locale, std::int64_t n, const PluralForms& forms) {
  using intl::PluralCategory;
  if (n == 0 && forms.zero) return PluralCategory::zero;
  if (n == 1) return PluralCategory::one;
  switch (intl::pluralCategory(locale, n)) {
    // Other counts can land here too: Russian puts 21 in this category, so the form may need
    // "{n}".
    case PluralCategory::one:
      return PluralCategory::one;
    case PluralCategory::few:
      return forms.few ? PluralCategory::few : PluralCategory::other;
    case PluralCategory::many:
      return forms.many ? PluralCategory::many : PluralCategory::other;
    default:
      return PluralCategory::other;
  }
}

std::string pluralText(std::string_view locale, std::int64_t n, const PluralForms& forms) {
  std::string_view form = forms.other;
  switch (pluralFormFor(locale, n, forms)) {
    case intl::PluralCategory::zero:
      form = *forms.zero;
      break;
    case intl::PluralCategory::one:
      form = forms.one;
      break;
    case intl::PluralCategory::few:
      form = *forms.few;
      break;
    case intl::PluralCategory::many:
      form = *forms.many;
      break;
    default:
      break;
  }
  const std::string count = fmt::format("{}", n);
  std::string out;
  out.reserve(form.size() + count.size());
  for (std::size_t i = 0; i < form.size();) {
    // Near the end compare sees fewer than three characters and simply does not match, so a
    // trailing "{" is copied as it is.
    if (form.compare(i, 3, "{n}") == 0) {
      out += count;
      i += 3;
    } else {
      out += form[i++];
    }
  }
  return out;
}

}  // namespace qv
