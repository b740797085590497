#pragma once
// The other platforms' application picker, by package: the same frame as the process picker
// without tabs, over the platform channel's list, whose system switch queries the channel
// again. Reached only where the platform names applications by package.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include "features/routing/installed_apps/installed_apps.h"
#include "features/routing/picker/app_picker_model.h"
#include "features/routing/picker/app_picker_scaffold.h"
#include "features/routing/picker/app_picker_screen_base.h"
#include "features/routing/profile/routing_category.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppPickerList;
class RoutingProfileNotifier;
struct PickerTexts;

// The package picker's list: "Nothing found" when nothing is left, else the rows under the
// section headers, without notes or footer (no "Add by process name" here).
class InstalledAppList : public Gtk::Stack {
 public:
  explicit InstalledAppList(const PickerTexts& texts);
  // `apply`: a package ticked or unticked.
  void show(const ArrangedInstalledApps& arranged, std::function<void(const std::string&, bool)> apply);
  AppPickerList& list() { return *list_; }
  bool showsEmptyText() const { return get_visible_child_name() == "empty"; }

 private:
  const PickerTexts& texts_;
  AppPickerList* list_ = nullptr;
};

class PackagePickerScreen : public AppPickerScreenBase {
 public:
  PackagePickerScreen(state::ProviderContainer& container, std::string categoryId, PickerNavigation navigation);
  ~PackagePickerScreen() override;
  AppPickerList* list() const { return apps_ ? &apps_->list() : nullptr; }
  bool showsEmptyText() const;

 private:
  void build() override;
  void watchList() override;
  void categoryChanged() override;
  void watchApps();
  void refresh();

  Gtk::Stack body_;
  InstalledAppList* apps_ = nullptr;
  std::optional<state::AsyncValue<std::vector<InstalledApp>>> answer_;
  InstalledAppsArrangement arrangement_;
  bool showSystem_ = false;
  std::string query_;
  async::Subscription appsWatch_;
};

}  // namespace qv
