/*
 * Joins the router's branches with a tab bar that follows guest mode, the unread count, the
 * language and the current branch. Each of these changes ends in rebuild, which reads everything
 * afresh, so the listeners ignore the value they are passed. Taps go the other way, from bar
 * position through tabs_ to a branch of the router.
 */
#include "shell/app/tab_shell.h"

#include "shell/app/shell_inputs.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/locale_setting.h"

namespace qv {

TabShell::TabShell(state::ProviderContainer& container, router::ShellState& shell)
    : container_(container), shell_(shell) {
  set_name("TabShell");
  page_.get_style_context()->add_class("qv-background");
  tabs_ = visibleShellTabs(container_.read(guestModeProvider));
  // The bar starts without items; the first rebuild supplies them.
  bar_ = std::make_unique<ShellTabBar>(
      selectedTabPosition(tabs_, shell_.currentIndex()), [this](int position) { tapTab(position); },
      std::vector<ShellTab>{});
  auto& content = shell_.branchContainer();
  content.set_vexpand(true);
  page_.pack_start(content, true, true);
  page_.pack_end(*bar_, false, false);
  add(page_);
  page_.show_all();

  const auto again = [this](const auto&) { rebuild(); };
  subscriptions_.push_back(container_.listen(guestModeProvider, again));
  subscriptions_.push_back(container_.listen(supportUnreadCountInputProvider, again));
  subscriptions_.push_back(container_.listen(localeSettingProvider, again));
  subscriptions_.push_back(shell_.onBranchChanged([this](int) { rebuild(); }));
}

TabShell::~TabShell() {
  // The callbacks capture this, so they are cancelled before the members go.
  for (auto& s : subscriptions_) s.cancel();
}

void TabShell::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  CenteredContentFrame::on_hierarchy_changed(previousToplevel);
  // A new place in the widget tree can mean another localization scope, so the labels are looked
  // up again.
  rebuild();
}

void TabShell::on_style_updated() {
  CenteredContentFrame::on_style_updated();
  // A style update may come before the constructor has made the bar.
  if (!bar_) return;
  for (int i = 0; i < static_cast<int>(bar_->tabs().size()); ++i) {
    if (auto* item = bar_->item(i)) item->setTab(item->tab());
  }
}

void TabShell::rebuild() {
  const bool guest = container_.read(guestModeProvider);
  // A guest has no support inbox to count.
  const int unread = guest ? 0 : container_.read(supportUnreadCountInputProvider);
  tabs_ = visibleShellTabs(guest);
  const AppL* texts = findAppLOf(*this);
  // The raw pointer stays valid because appLEn keeps its table in a static.
  if (!texts) texts = appLEn().get();  // not placed under the root yet
  bar_->update(selectedTabPosition(tabs_, shell_.currentIndex()), shellTabItems(tabs_, *texts, unread));
}

void TabShell::tapTab(int position) {
  if (position < 0 || position >= static_cast<int>(tabs_.size())) return;
  // In guest mode position 1 is settings, which is branch 3.
  const int branch = branchIndexOf(tabs_[static_cast<std::size_t>(position)]);
  shell_.goBranch(branch, branch == shell_.currentIndex());
}

}  // namespace qv
