#pragma once
// A routed page with a top bar holding a back arrow at its start (the sign-in pages' top bar:
// 56 px high, 8 px in from the sides), the page below it. The arrow's tooltip is "Back" in the
// page's language; a press activates the navigation's back action, which whatever wraps the
// routed content serves (router::kNavigationActionPrefix). The bar shows only where that action
// is there and enabled (a page pushed over the tabs) and the page draws no back arrow of its own.
//
//   auto* page = new PushedPageFrame(*screen);

#include <gtkmm/box.h>

#include "ui/kit/buttons.h"

namespace qv {

class PushedPageFrame : public Gtk::Box {
 public:
  explicit PushedPageFrame(Gtk::Widget& page);
  ~PushedPageFrame() override;
  RoundIconButton& backButton() { return back_; }
  Gtk::Box& topBar() { return topBar_; }
  bool showsBackArrow() const { return topBar_.get_visible(); }

 protected:
  void on_map() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void refresh();
  void follow(GActionGroup* group);
  static void onActionChanged(GActionGroup* group, const char* name, gpointer self);
  static void onActionEnabledChanged(GActionGroup* group, const char* name, gboolean enabled, gpointer self);

  Gtk::Widget& page_;
  Gtk::Box topBar_{Gtk::ORIENTATION_HORIZONTAL};
  RoundIconButton back_;
  GActionGroup* followed_ = nullptr;  // held with a reference while followed
  gulong addedHandler_ = 0, removedHandler_ = 0, enabledHandler_ = 0;
};

// Whether the widget or one below it shows a back arrow of its own (an "arrow_back" icon).
bool hasOwnBackArrow(Gtk::Widget& widget);

}  // namespace qv
