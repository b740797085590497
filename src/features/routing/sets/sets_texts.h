#pragma once
// The texts of the ready-made sets screens and of installing their presets, in the two
// interface languages. Texts built around a value are a prefix and a suffix around it.

#include <string_view>

#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace qv {

struct PresetSetsTexts {
  std::string_view screenTitle;
  std::string_view entryTitle, entrySubtitle;
  std::string_view empty;
  std::string_view individualRules;
  std::string_view included;
  std::string_view setApplied, switchToSet, applySet;
  std::string_view everythingElseDirect, everythingElseVpn;
  std::string_view installed, update, install;
  std::string_view worksWhenDirect;
  // The confirmation of a set.
  std::string_view applyTitleBefore, applyTitleAfter;
  PluralForms willBeAdded;
  std::string_view messageDirect, messageVpn, messageKeep;
  // The toasts.
  std::string_view setAppliedToast;
  std::string_view updatedBefore, updatedAfter, installedBefore, installedAfter;
  std::string_view skippedGeoTags;
};

extern const Bilingual<PresetSetsTexts> presetSetsTexts;

}  // namespace qv
