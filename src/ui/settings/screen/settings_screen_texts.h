/*
 * Gathers the tab's wording in one record, so a text is read by field name whichever language
 * filled it.
 */
#pragma once
// The settings tab's texts in English and Russian.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

// The views own nothing: the characters behind them must outlive the record, as literals do.
struct SettingsScreenTexts {
  std::string_view title;
  // Ends in a space, as the amount follows directly.
  std::string_view balancePrefix;
  std::string_view guestTitle, guestSubtitle;
  std::string_view connection, routing, routingSubtitle, advanced, advancedSubtitle, localProxy, localProxySubtitle;
  std::string_view app, behaviour, theme, themeSystem, themeLight, themeDark, language, languageSystem;
  std::string_view crashReporting, crashReportingSubtitle;
  std::string_view documents, privacyPolicy, terms;
  std::string_view about, updateAvailable, updateAction, connectionCheck, technicalLog;
};

extern const Bilingual<SettingsScreenTexts> settingsScreenTexts;

}  // namespace qv
