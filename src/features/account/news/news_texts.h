#pragma once
// The news screens' texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct NewsTexts {
  std::string_view title, empty;
};

extern const Bilingual<NewsTexts> newsTexts;

}  // namespace qv
