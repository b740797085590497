/*
 * Holds the overlay's replaceable main view and finds the topmost host above a widget.
 */
#include "ui/kit/overlay_host.h"

namespace qv {

OverlayHost::OverlayHost() { get_style_context()->add_class("qv-overlay-host"); }

void OverlayHost::setView(Gtk::Widget& view) {
  if (auto* old = get_child()) Gtk::Container::remove(*old);
  add(view);
}

OverlayHost* rootOverlayOf(const Gtk::Widget& widget) {
  OverlayHost* found = nullptr;
  // The walk goes on past a match, so an outer host replaces a nested one.
  for (auto* w = const_cast<Gtk::Widget*>(&widget); w; w = w->get_parent()) {
    if (auto* host = dynamic_cast<OverlayHost*>(w)) found = host;
  }
  return found;
}

}  // namespace qv
