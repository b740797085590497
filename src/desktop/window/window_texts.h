#pragma once
// The close prompt's texts in the two interface languages.

#include <string_view>

namespace qv {

class AppL;

struct ClosePromptTexts {
  std::string_view title;
  std::string_view text;
  std::string_view close;
  std::string_view minimize;
};

// Russian for the Russian table, English otherwise.
const ClosePromptTexts& closePromptTextsFor(const AppL& texts);
const ClosePromptTexts& closePromptTextsEn();
const ClosePromptTexts& closePromptTextsRu();

}  // namespace qv
