#pragma once
// The close prompt's texts in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct ClosePromptTexts {
  std::string_view title;
  std::string_view text;
  std::string_view close;
  std::string_view minimize;
};

extern const Bilingual<ClosePromptTexts> closePromptTexts;

}  // namespace qv
