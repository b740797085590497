#pragma once
// The settings tab ("/settings"): who is signed in, the way to every settings screen, the
// theme, language and crash-reporting choices in place, the legal documents, and the versions
// with the way to the updater and the diagnostic tools. It keeps no state of its own: it is
// rebuilt from the providers it watches whenever one of them changes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

class BugReportRow;

class SettingsScreen : public Gtk::Box {
 public:
  using Navigate = std::function<void(const std::string&)>;
  SettingsScreen(state::ProviderContainer& container, Navigate push);
  ~SettingsScreen() override;

  // How many times the list was made (the first build counts).
  int builds() const { return builds_; }
  // A change was seen and the list is made anew once the main loop is idle.
  bool rebuildPending() const { return rebuildQueued_; }
  Gtk::Box& list() { return list_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void scheduleRebuild();
  void rebuild();
  Gtk::Widget* accountHeader();
  Gtk::Widget* aboutRow();
  void openDocument(const std::string& path);

  state::ProviderContainer& container_;
  Navigate push_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  std::vector<async::Subscription> watches_;
  std::unique_ptr<BugReportRow> bugReport_;
  bool rebuildQueued_ = false;
  int builds_ = 0;
  async::AliveToken alive_;
};

}  // namespace qv
