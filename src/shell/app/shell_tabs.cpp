/*
 * Maps the shell's tabs to their names, paths, branch numbers and bar items. Two numberings meet
 * here: a branch number is fixed per tab, while a position counts only the tabs on show.
 * visibleShellTabs makes the list that the position and item functions take, so both must be given
 * the same one.
 */
#include "shell/app/shell_tabs.h"

#include "shell/l10n/app_l.h"

namespace qv {

const char* toString(ShellTabKind tab) {
  switch (tab) {
    case ShellTabKind::home: return "home";
    case ShellTabKind::subs: return "subs";
    case ShellTabKind::support: return "support";
    case ShellTabKind::settings: return "settings";
  }
  return "home";
}

std::string shellTabPath(ShellTabKind tab) {
  switch (tab) {
    case ShellTabKind::home: return "/";
    case ShellTabKind::subs: return "/subs";
    case ShellTabKind::support: return "/support";
    case ShellTabKind::settings: return "/settings";
  }
  return "/";
}

bool shownInGuestMode(ShellTabKind tab) { return tab == ShellTabKind::home || tab == ShellTabKind::settings; }

// The enumerator's value is the branch number, so reordering ShellTabKind renumbers the branches.
int branchIndexOf(ShellTabKind tab) { return static_cast<int>(tab); }

std::vector<ShellTabKind> visibleShellTabs(bool guestMode) {
  std::vector<ShellTabKind> tabs;
  for (auto tab : kAllShellTabs)
    if (!guestMode || shownInGuestMode(tab)) tabs.push_back(tab);
  return tabs;
}

// With the guest tabs home and settings, branch 3 gives position 1; branch 1, which has no tab
// there, gives 0.
int selectedTabPosition(const std::vector<ShellTabKind>& tabs, int currentBranch) {
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (branchIndexOf(tabs[i]) == currentBranch) return static_cast<int>(i);
  return 0;
}

std::vector<ShellTab> shellTabItems(const std::vector<ShellTabKind>& tabs, const AppL& texts, int unreadSupport) {
  std::vector<ShellTab> items;
  for (auto tab : tabs) {
    switch (tab) {
      case ShellTabKind::home: items.push_back({texts.tabConnection(), "power_settings_new", false}); break;
      case ShellTabKind::subs: items.push_back({texts.tabSubs(), "dashboard", false}); break;
      case ShellTabKind::support: items.push_back({texts.tabSupport(), "support_agent", unreadSupport > 0}); break;
      case ShellTabKind::settings: items.push_back({texts.tabSettings(), "settings", false}); break;
    }
  }
  return items;
}

}  // namespace qv
