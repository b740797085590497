#pragma once
// The four tabs of the desktop shell, in branch order, and what the tab bar shows for them.
// (The kit's `ShellTab` is the tab bar's item record; the members here are the tabs themselves.)

#include <optional>
#include <string>
#include <vector>

#include "ui/kit/tab_bar.h"

namespace qv {

class AppL;

enum class ShellTabKind { home, subs, support, settings };
const char* toString(ShellTabKind tab);

inline constexpr ShellTabKind kAllShellTabs[] = {ShellTabKind::home, ShellTabKind::subs, ShellTabKind::support,
                                                 ShellTabKind::settings};

// "/", "/subs", "/support", "/settings".
std::string shellTabPath(ShellTabKind tab);
bool shownInGuestMode(ShellTabKind tab);
int branchIndexOf(ShellTabKind tab);

// The tabs on show: all four, or in guest mode only home and settings, in enum order.
std::vector<ShellTabKind> visibleShellTabs(bool guestMode);
// The position of the current branch among the tabs; 0 when no tab stands for it.
int selectedTabPosition(const std::vector<ShellTabKind>& tabs, int currentBranch);
// The bar's items: label, icon and badge (support, when something is unread).
std::vector<ShellTab> shellTabItems(const std::vector<ShellTabKind>& tabs, const AppL& texts, int unreadSupport);

}  // namespace qv
