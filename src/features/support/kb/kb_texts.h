#pragma once
// The knowledge base sheet's texts in every interface language.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct KnowledgeBaseTexts {
  std::string_view title, subtitle, back, close, noSections, emptySection, didntHelp, messageSupport, loadFailed;
};
extern const Bilingual<KnowledgeBaseTexts> knowledgeBaseTexts;

}  // namespace qv
