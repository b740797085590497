#pragma once
// The texts of the routing menu, its export, import and clearing, in the two interface
// languages. Texts built around a value are a prefix and a suffix around it.

#include <string_view>

#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace qv {

struct RulesTransferTexts {
  std::string_view menuTooltip;
  std::string_view exportItem, importItem, clearItem;
  std::string_view noCategoriesToExport;
  std::string_view savedBefore;
  std::string_view saveFailed;
  std::string_view copied;
  std::string_view importFailed;
  std::string_view tooBroadBefore, tooBroadAfter;
  std::string_view unknownGeoTagsBefore;
  std::string_view imported;
  std::string_view skippedAppsBefore, skippedAppsAfter;
  std::string_view skippedEntriesBefore, skippedEntriesAfter;
  std::string_view skippedBothBefore, skippedBothMiddle, skippedBothAfter;
  std::string_view noRulesToClear;
  std::string_view clearTitle, clearBefore, clearAfter, clearConfirm;
  PluralForms removed;
};

extern const Bilingual<RulesTransferTexts> rulesTransferTexts;

}  // namespace qv
