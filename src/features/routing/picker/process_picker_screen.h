#pragma once
// The application picker of one routing category at "/settings/routing/category/:id/apps":
// the installed and the running programs of the Linux application scan in two tabs, a search,
// the switch for system programs, "Add by process name" for what neither list shows, and Clear
// with undo. Every tick is saved to the category at once; what the screen shows ticked is
// always what the routing profile publishes.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include "features/routing/picker/app_picker_model.h"
#include "features/routing/picker/app_picker_scaffold.h"
#include "features/routing/picker/app_picker_screen_base.h"
#include "features/routing/profile/routing_category.h"
#include "features/routing/scan/scanned_app.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppPickerList;
class AppListLoadError;
class IconDecodeCache;
class RoutingProfileNotifier;
struct PickerTexts;

// One tab over its scanned list: the windowed list, or the empty text with the note and footer.
class ProcessPickerTab : public Gtk::Stack {
 public:
  ProcessPickerTab(const PickerTexts& texts, bool running, std::shared_ptr<IconDecodeCache> icons,
                   std::function<void()> addByName);
  struct View {
    const std::vector<ScannedApp>* list = nullptr;
    std::vector<PickerItem> items;
    std::function<void(const ScannedApp&, bool)> toggle;
  };
  void show(View view);
  AppPickerList& list() { return *list_; }
  bool showsEmptyText() const;
  const std::vector<PickerItem>& items() const { return view_.items; }

 private:
  Gtk::Widget* rowWidget(const PickerItem& item);

  const PickerTexts& texts_;
  bool running_;
  std::shared_ptr<IconDecodeCache> icons_;
  std::function<void()> addByName_;
  View view_;
  AppPickerList* list_ = nullptr;
  Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 12};
};

class ProcessPickerScreen : public AppPickerScreenBase {
 public:
  enum class Body { none, loading, failed, tabs };
  ProcessPickerScreen(state::ProviderContainer& container, std::string categoryId, PickerNavigation navigation);
  ~ProcessPickerScreen() override;

  Body body() const { return body_; }
  ProcessPickerTab& installedTab() { return *installed_; }
  ProcessPickerTab& runningTab() { return *running_; }
  AppListLoadError* loadError() const { return error_; }
  const std::string& query() const { return query_; }
  bool showSystem() const { return showSystem_; }
  int tabIndex() const { return tab_; }
  // The tabs slide from one to the other.
  bool tabMoving() const { return tabs_.get_transition_running(); }
  // The last add-by-name prompt, for tests that wait for its save.
  const std::optional<async::Future<void>>& lastPrompt() const { return lastPrompt_; }

 private:
  void build() override;
  void watchList() override;
  void categoryChanged() override;
  void followScan(const state::AsyncValue<AppScanResult>& scan);
  void setBody(Body body);
  void refreshTabs();
  void refreshTab(int index);
  void selectTab(int index);

  Body body_ = Body::none;
  int tab_ = 0;

  Gtk::Stack bodyStack_;
  Gtk::Box loading_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box failed_{Gtk::ORIENTATION_VERTICAL};
  AppListLoadError* error_ = nullptr;
  Gtk::Stack tabs_;
  ProcessPickerTab* installed_ = nullptr;
  ProcessPickerTab* running_ = nullptr;

  std::optional<AppScanResult> scan_;
  SearchKeyCache installedKeys_, runningKeys_;
  std::array<bool, 2> stale_{true, true};
  bool showSystem_ = false;
  std::string query_;
  std::optional<async::Future<void>> lastPrompt_;
  std::shared_ptr<IconDecodeCache> icons_;
  async::Subscription scanWatch_;
};

}  // namespace qv
