#pragma once
// The application picker's texts in the two interface languages.

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct PickerTexts {
  std::string_view selectApps, clear, installed, running, searchProcess, searchPackage, showSystem, checkedApps,
      nothingFound, noRunningApps, runningNote, scriptsNote, selectedHeader, otherApps, managedRuntimeWarning,
      startsThroughScript, runsViaPrefix, runsViaSuffix, addByNameFooter, dialogTitle, dialogHint, dialogWarning,
      cancel, add, clearedToast, undo, loadError, retry, back;
};

extern const Bilingual<PickerTexts> pickerTexts;

// "Runs via python3 — a process rule can't tell it apart".
std::string runsViaText(const PickerTexts& texts, std::string_view interpreter);

}  // namespace qv
