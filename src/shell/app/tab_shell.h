#pragma once
// The home shell: the router's branch container with the bottom tab bar, four tabs for an
// account and two in guest mode, inside the centred content column.

#include <memory>
#include <vector>

#include <gtkmm/box.h>

#include "platform/async/subscription.h"
#include "platform/router/router.h"
#include "platform/state/state.h"
#include "shell/app/shell_tabs.h"
#include "ui/kit/frames.h"
#include "ui/kit/tab_bar.h"

namespace qv {

class TabShell : public CenteredContentFrame {
 public:
  TabShell(state::ProviderContainer& container, router::ShellState& shell);
  ~TabShell() override;

  const std::vector<ShellTabKind>& tabs() const { return tabs_; }
  ShellTabBar& tabBar() { return *bar_; }
  // A tap on position i: to that tab's branch; the current one goes back to its root.
  void tapTab(int position);
  // Reads guest mode, the unread count and the current branch again and updates the bar.
  void rebuild();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  // A new theme restyles the bar's items, which paint with the palette of their scope.
  void on_style_updated() override;

 private:
  state::ProviderContainer& container_;
  router::ShellState& shell_;
  Gtk::Box page_{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<ShellTabBar> bar_;
  std::vector<ShellTabKind> tabs_;
  std::vector<async::Subscription> subscriptions_;
};

}  // namespace qv
