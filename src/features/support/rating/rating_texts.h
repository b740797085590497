#pragma once
// The operator rating card's texts, English and Russian.

#include <array>
#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct RatingCardTexts {
  std::string_view title;
  std::string_view subtitle;
  std::array<std::string_view, 5> levels;
  std::string_view hint;
  std::string_view skip;
  std::string_view rate;
  std::string_view close;
};

extern const Bilingual<RatingCardTexts> ratingCardTexts;

// "Rate 4 out of 5" / "Оценка 4 из 5".
std::string ratingStarLabel(const AppL& texts, int position);

}  // namespace qv
