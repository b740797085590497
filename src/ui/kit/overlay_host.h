#pragma once
// The one overlay above the application's view where toasts, dialogs and sheets live. The
// root screen puts its routed view inside it; nested overlays (a tab's) never take toasts.

#include <gtkmm/overlay.h>

namespace qv {

class OverlayHost : public Gtk::Overlay {
 public:
  OverlayHost();
  // The view beneath everything the overlay shows.
  void setView(Gtk::Widget& view);
};

// The outermost OverlayHost at or above the widget, or null.
OverlayHost* rootOverlayOf(const Gtk::Widget& widget);

}  // namespace qv
