/*
 * Builds the whole style sheet by calling the area functions with the same theme and joining their
 * text. Array order is cascade order: between selectors of equal weight the later rule wins, so
 * moving an entry can change the look, and a new area has no effect until it is listed.
 */
#include "shell/theme/theme_sheet.h"

namespace qv {

std::string themeCss(const AppTheme& theme) {
  using Area = std::string (*)(const AppTheme&);
  // The components first; the screens' areas after them, where they win over the components.
  static constexpr Area kAreas[] = {
      sheet::textRoleRules,  sheet::groundRules,     sheet::topBarRules,      sheet::cardRules,
      sheet::dialogRules,    sheet::buttonRules,     sheet::textFieldRules,   sheet::switchRules,
      sheet::checkBoxRules,  sheet::sliderRules,     sheet::chipRules,        sheet::menuRules,
      sheet::tabRules,       sheet::listRules,       sheet::snackBarRules,    sheet::noticeCardRules,
      sheet::roleColourRules, sheet::signInRules,    sheet::techLogRules,     sheet::notificationsMenuRules,
      sheet::settingsFieldRules, sheet::routingEditorRules,
  };
  std::string css;
  for (Area area : kAreas) css += area(theme);
  return css;
}

}  // namespace qv
