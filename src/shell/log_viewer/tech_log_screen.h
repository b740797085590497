#pragma once
// The technical log viewer: the application log live, with a level filter, following the end,
// copy and share of a redacted copy, a hand-over to support and clearing. The route table
// shows it at kTechLogRoute:
//
//   {.path = kTechLogRoute, .kind = router::PageKind::framed,
//    .builder = [&](const router::RouteState&) {
//      return buildTechLogScreen(container, {.navigate = [router](const std::string& to) { router->go(to); }});
//    }}

#include <gdkmm/frameclock.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/treeview.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/log_viewer/tech_log_model.h"
#include "shell/log_viewer/tech_log_share.h"
#include "ui/kit/app_palette.h"

namespace qv {

class AppL;

inline constexpr const char* kTechLogRoute = "/debug/logs";

struct TechLogScreenLinks {
  // The router's navigation to a location (send to support opens "/support").
  std::function<void(const std::string& location)> navigate;
  // Where share asks for a file; the desktop's file chooser when empty.
  TechLogSavePathChooser chooseSavePath;
};

class TechLogScreen : public Gtk::Box {
 public:
  // A new line closer than this to the end of the list keeps the list following the end.
  static constexpr double kFollowSlack = 80.0;

  explicit TechLogScreen(state::ProviderContainer& container, TechLogScreenLinks links = {});
  ~TechLogScreen() override;

  void setLevelFilter(TechLogLevelFilter filter);
  void toggleAutoScroll();
  void copy();
  // Completes once the file is written, or the dialog was cancelled.
  async::Future<void> share();
  void sendToSupport();
  // Completes once both logs are cleared; the view empties itself when the store's marker comes.
  async::Future<void> clear();

  const TechLogModel& model() const { return model_; }
  bool connected() const { return connected_; }
  bool scrollScheduled() const { return scrollScheduled_; }
  // What the views show, for tests and for the accessibility tree.
  Gtk::TreeView& list() { return list_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  Gtk::Label& statusLabel() { return status_; }
  Gtk::Label& statusDot() { return dot_; }
  Gtk::Label& emptyLabel() { return empty_; }
  bool showsEmptyState() const;
  Gtk::RadioButton& filterButton(TechLogLevelFilter filter);
  Gtk::Button& autoScrollButton() { return autoScroll_.button; }
  Gtk::Button& copyButton() { return copy_.button; }
  Gtk::Button& shareButton() { return share_.button; }
  Gtk::Button& sendToSupportButton() { return send_.button; }
  Gtk::Button& clearButton() { return clear_.button; }
  // The rows' texts as shown (clock, level, message), top to bottom.
  std::vector<std::string> rowTexts() const;

 protected:
  void on_realize() override;
  void on_map() override;

 private:
  struct Control {
    Gtk::Button button;
    Gtk::Box content{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Label icon;
    Gtk::Label label;
  };
  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() {
      add(time);
      add(level);
      add(message);
      add(tooltip);
    }
    Gtk::TreeModelColumn<Glib::ustring> time;  // "14:05:09"
    Gtk::TreeModelColumn<Glib::ustring> level;
    Gtk::TreeModelColumn<Glib::ustring> message;
    Gtk::TreeModelColumn<Glib::ustring> tooltip;
  };

  const AppL& texts() const;
  void buildControl(Control& control, const char* iconName);
  void applyTexts();
  void onEntry(const AppLogEntry& entry);
  void appendRow(const AppLogEntry& entry);
  void rebuildRows();
  void refreshState();
  bool listAtEnd() const;
  void scheduleScrollToEnd();
  void jumpToEnd();
  void moveToEnd();
  void watchScrolling();
  void onAfterPaint();
  void disconnectAfterPaint();

  state::ProviderContainer& container_;
  TechLogScreenLinks links_;
  TechLogModel model_;
  bool connected_ = false;
  bool signedIn_ = false;
  bool scrollScheduled_ = false;
  bool everScrolled_ = false;
  bool pinnedToEnd_ = false;
  bool movingToEnd_ = false;

  Gtk::Label title_;
  Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label dot_;
  Gtk::Label status_;
  Gtk::Box filterRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::vector<std::unique_ptr<Gtk::RadioButton>> filterButtons_;
  Gtk::RadioButton::Group filterGroup_;
  Gtk::FlowBox controls_;
  Control autoScroll_, copy_, share_, send_, clear_;
  Gtk::Stack body_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TreeView list_;
  Gtk::TreeViewColumn column_;
  Gtk::CellRendererText cell_;
  Columns columns_;
  Glib::RefPtr<Gtk::ListStore> rows_;
  Gtk::Label empty_;

  Glib::RefPtr<Gdk::FrameClock> afterPaintClock_;
  gulong afterPaintHandler_ = 0;
  async::Subscription entries_;
  async::Subscription statusWatch_;
  async::Subscription signedInWatch_;
  async::AliveToken alive_;
};

Gtk::Widget* buildTechLogScreen(state::ProviderContainer& container, TechLogScreenLinks links = {});

}  // namespace qv
