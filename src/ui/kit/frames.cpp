/*
 * Single-child wrappers that decide how a subtree is animated, mapped and placed. Both gates
 * switch their child through set_child_visible, which unmaps it without touching the child's own
 * visible flag. The viewport gate picks its scrolled window when the hierarchy changes; scrolling
 * then rechecks at once, layout rechecks from an idle callback, and the child is touched only when
 * the answer changes.
 */
#include "ui/kit/frames.h"

#include <glibmm/main.h>

#include "ui/kit/app_palette.h"
#include "ui/kit/motion.h"

namespace qv {

ReduceMotionScope::ReduceMotionScope(bool reduceMotion) { setReduceMotion(reduceMotion); }

void ReduceMotionScope::setReduceMotion(bool reduceMotion) {
  reduce_ = reduceMotion;
  if (reduceMotion) {
    setAnimationsDisabledScope(*this, true);
  } else {
    clearAnimationsDisabledScope(*this);
  }
  queue_draw();
}

WindowTickerGate::WindowTickerGate() { set_has_window(false); }

void WindowTickerGate::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (auto* child = get_child()) child->set_child_visible(enabled_);
}

// A child added while the gate is disabled starts unmapped, as setEnabled only reaches a child
// already present.
void WindowTickerGate::on_add(Gtk::Widget* child) {
  Gtk::Bin::on_add(child);
  child->set_child_visible(enabled_);
}

CenteredContentFrame::CenteredContentFrame() { set_has_window(false); }

void CenteredContentFrame::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  auto* child = get_child();
  if (!child || !child->get_visible()) return;
  Gtk::Allocation box = allocation;
  // At 1001 px wide, 281 px are spare: the column starts 140 px in and leaves 141 px on the right.
  if (allocation.get_width() > kMaxContentWidth) {
    // Whole pixels: an odd remainder goes to the right side.
    box.set_x(allocation.get_x() + (allocation.get_width() - kMaxContentWidth) / 2);
    box.set_width(kMaxContentWidth);
  }
  child->size_allocate(box);
}

Gtk::Allocation CenteredContentFrame::childAllocation() const {
  if (const auto* child = get_child()) return child->get_allocation();
  return {};
}

bool CenteredContentFrame::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Painted before the child so that it lies beneath it; at 720 px or less the child has the full
  // width and no margin needs filling.
  if (get_allocated_width() > kMaxContentWidth) {
    setSourceArgb(cr, paletteOf(*this).background);
    cr->paint();
  }
  return Gtk::Bin::on_draw(cr);
}

bool boxesOverlap(const ViewBox& a, const ViewBox& b) {
  return a.x + a.width > b.x && b.x + b.width > a.x && a.y + a.height > b.y && b.y + b.height > a.y;
}

std::optional<bool> overlapsScrolledView(Gtk::Widget& widget, Gtk::ScrolledWindow& scroller) {
  if (!widget.get_mapped() || !scroller.get_mapped()) return std::nullopt;
  const int w = widget.get_allocated_width();
  const int h = widget.get_allocated_height();
  const int vw = scroller.get_allocated_width();
  const int vh = scroller.get_allocated_height();
  if (w <= 1 || h <= 1 || vw <= 1 || vh <= 1) return std::nullopt;
  int x = 0;
  int y = 0;
  // The position is relative to the scroller's own corner, so scrolling is already counted. A 40
  // px high widget at y = -50 ends at -10 and is out of view; at y = -30 it ends at 10 and
  // overlaps.
  if (!widget.translate_coordinates(scroller, 0, 0, x, y)) return std::nullopt;
  return boxesOverlap(ViewBox{double(x), double(y), double(w), double(h)}, ViewBox{0, 0, double(vw), double(vh)});
}

ViewportTickerGate::ViewportTickerGate() { set_has_window(false); }

// The handlers capture `this`, and the adjustments can outlive the gate, so they and a pending
// idle call must be cut here.
ViewportTickerGate::~ViewportTickerGate() {
  idle_.disconnect();
  vConnection_.disconnect();
  hConnection_.disconnect();
}

void ViewportTickerGate::on_add(Gtk::Widget* child) {
  Gtk::Bin::on_add(child);
  child->set_child_visible(visible_);
}

Gtk::ScrolledWindow* enclosingScrolledWindow(Gtk::Widget& widget) {
  for (auto* w = widget.get_parent(); w; w = w->get_parent()) {
    if (auto* s = dynamic_cast<Gtk::ScrolledWindow*>(w)) return s;
  }
  return nullptr;
}

void ViewportTickerGate::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Bin::on_hierarchy_changed(previousToplevel);
  follow(enclosingScrolledWindow(*this));
}

void ViewportTickerGate::follow(Gtk::ScrolledWindow* scroller) {
  // Keeps repeated hierarchy changes under the same scroller from reconnecting the handlers.
  if (scroller == scroller_) return;
  vConnection_.disconnect();
  hConnection_.disconnect();
  scroller_ = scroller;
  if (!scroller_) return;
  vConnection_ = scroller_->get_vadjustment()->signal_value_changed().connect([this] { recheck(); });
  hConnection_ = scroller_->get_hadjustment()->signal_value_changed().connect([this] { recheck(); });
}

void ViewportTickerGate::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Bin::on_size_allocate(allocation);
  // Asked during layout: decided once the frame is laid out.
  scheduleRecheck();
}

void ViewportTickerGate::scheduleRecheck() {
  // Several allocations before the idle call runs share one recheck. Returning false removes the
  // source, so the next allocation can schedule again.
  if (idle_.connected()) return;
  idle_ = Glib::signal_idle().connect([this] {
    recheck();
    return false;
  });
}

void ViewportTickerGate::recheck() {
  if (!scroller_) return;
  const auto next = overlapsScrolledView(*this, *scroller_);
  // No answer keeps the last state. Only the child is unmapped, so the gate stays mapped itself
  // and can still be measured when it scrolls back into view.
  if (!next || *next == visible_) return;
  visible_ = *next;
  apply();
}

void ViewportTickerGate::apply() {
  if (auto* child = get_child()) child->set_child_visible(visible_);
}

}  // namespace qv
