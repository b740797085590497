#pragma once
// The composer's texts in every interface language.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct ComposerTexts {
  std::string_view attachFile, attachDiagnostics, collectingDiagnostics, removeAttachment;
};
extern const Bilingual<ComposerTexts> composerTexts;

}  // namespace qv
