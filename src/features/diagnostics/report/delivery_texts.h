#pragma once
// The texts of a report's delivery in English and Russian: the consent sheet, the attach
// road's notices, the save road's toasts, the settings row and the "Save the report" button.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct DeliveryTexts {
  // The settings row and the save button.
  std::string_view rowTitle, rowSubtitle, saveButton;
  // The save road.
  std::string_view collecting;
  std::string_view savedPrefix, savedSuffix;
  std::string_view saveFailedPrefix;
  // The consent sheet.
  std::string_view sheetTitle, sheetIntro, pointVersion, pointLog, pointNetwork;
  std::string_view privacyHidden, privacyShown;
  std::string_view includeSites, includeSitesSubtitle;
  std::string_view send, cancel;
  // The attach road.
  std::string_view collectFailed, fileRejected, attachFailedPrefix;
};

extern const Bilingual<DeliveryTexts> deliveryTexts;

}  // namespace qv
