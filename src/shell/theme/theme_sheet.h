#pragma once
// The theme's one style sheet, written by area: each function gives the rules of one area for
// a theme, one rule a line. themeCss (app_theme.h) joins them in the order below, which is the
// order the cascade sees: the screens' areas come last and narrow the component rules they sit
// over, so that they win wherever both style the same node.

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "shell/theme/app_theme.h"

namespace qv::sheet {

// The rules of one area, one a line.
class Rules {
 public:
  void add(std::string rule) {
    css_ += rule;
    css_ += '\n';
  }
  std::string take() { return std::move(css_); }

 private:
  std::string css_;
};

// The 8-bit alpha of a share of full opacity.
inline std::uint8_t alphaOf(double share) { return static_cast<std::uint8_t>(share * 255.0 + 0.5); }
// A length in logical pixels.
inline std::string px(double v) { return fmt::format("{:.4g}px", v); }

// The toolkit's buttons that the button rules style: every button but the kit's own (tab
// items, dialog and toast actions, its text buttons and the ones it draws whole), which the
// palette's sheet styles below this one. A screen's button rule narrows this selector by its
// class, so that it wins over the plain button rules.
std::string plainButton();

// ---- the components ----
std::string textRoleRules(const AppTheme& theme);
// The ground of the screens: dividers, hints, selections and the caret.
std::string groundRules(const AppTheme& theme);
std::string topBarRules(const AppTheme& theme);
std::string cardRules(const AppTheme& theme);
std::string dialogRules(const AppTheme& theme);
std::string buttonRules(const AppTheme& theme);
std::string textFieldRules(const AppTheme& theme);
std::string switchRules(const AppTheme& theme);
std::string checkBoxRules(const AppTheme& theme);
std::string sliderRules(const AppTheme& theme);
std::string chipRules(const AppTheme& theme);
std::string menuRules(const AppTheme& theme);
std::string tabRules(const AppTheme& theme);
std::string listRules(const AppTheme& theme);
std::string snackBarRules(const AppTheme& theme);
std::string noticeCardRules(const AppTheme& theme);
std::string roleColourRules(const AppTheme& theme);

// ---- the screens ----
// The sign-in controls: buttons that draw nothing of their own, entries inside a drawn outline
// and the code input's hidden entry.
std::string signInRules(const AppTheme& theme);
std::string techLogRules(const AppTheme& theme);
// The notifications screen's menu, which hangs off the window.
std::string notificationsMenuRules(const AppTheme& theme);
// The settings screens' framed text fields ("qv-field", "qv-field-error").
std::string settingsFieldRules(const AppTheme& theme);
// The routing category editor's underlined name field.
std::string routingEditorRules(const AppTheme& theme);

}  // namespace qv::sheet
