#pragma once
// The bug report row's and toasts' texts in English and Russian.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct BugReportTexts {
  std::string_view title, subtitle;
  std::string_view collecting;
  std::string_view savedPrefix, savedSuffix;
  std::string_view failedPrefix;
};

extern const Bilingual<BugReportTexts> bugReportTexts;

}  // namespace qv
