/*
 * Caps a child's width, sets two panels side by side and keeps a scroller on the focused control.
 * The frame answers GTK's size requests with a capped width, measures height at that cap and
 * allocates by it, so wrapped text gets the height it was measured for. The free functions keep no
 * state, but keepFocusInView leaves a handler on the content that runs whenever it is allocated.
 */
#include "ui/tv/tv_layout.h"

#include <algorithm>

#include <gtkmm/window.h>

namespace qv {

TvMaxWidthFrame::TvMaxWidthFrame(int maxWidth, Gtk::Align align) : maxWidth_(maxWidth), align_(align) {
  set_has_window(false);
}

Gtk::SizeRequestMode TvMaxWidthFrame::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void TvMaxWidthFrame::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  const auto* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  child->get_preferred_width(minimum, natural);
  // The minimum is cut first because std::clamp needs its low bound no higher than its high one:
  // 1000 and 1200 under a cap of 960 both become 960.
  minimum = std::min(minimum, maxWidth_);
  natural = std::clamp(natural, minimum, maxWidth_);
}

void TvMaxWidthFrame::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  const auto* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
}

void TvMaxWidthFrame::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, naturalWidth = 0;
  get_preferred_width_vfunc(minWidth, naturalWidth);
  get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
}

void TvMaxWidthFrame::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void TvMaxWidthFrame::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  auto* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  Gtk::Allocation box = allocation;
  if (allocation.get_width() > maxWidth_) {
    const int spare = allocation.get_width() - maxWidth_;
    // An allocation of 1184 with a cap of 960 has 224 to spare, so a centred child starts 112 in.
    const int offset = align_ == Gtk::ALIGN_START ? 0 : align_ == Gtk::ALIGN_END ? spare : spare / 2;
    box.set_x(allocation.get_x() + offset);
    box.set_width(maxWidth_);
  }
  child->size_allocate(box);
}

void keepFocusInView(Gtk::ScrolledWindow& scroller, Gtk::Container& content) {
  auto adjustment = scroller.get_vadjustment();
  content.set_focus_vadjustment(adjustment);
  // A focus that moved before its control had a place scrolled to a stale box: once laid out,
  // the view is brought to it again.
  content.signal_size_allocate().connect([&content, adjustment](Gtk::Allocation&) {
    auto* window = dynamic_cast<Gtk::Window*>(content.get_toplevel());
    Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    // Focus outside this content must not move its scroller.
    if (focus == nullptr || !focus->is_ancestor(content)) return;
    int x = 0, y = 0;
    if (!focus->translate_coordinates(content, 0, 0, x, y)) return;
    adjustment->clamp_page(y, y + focus->get_allocated_height());
  });
}

void attachTvPanels(Gtk::Grid& grid, Gtk::Widget& left, Gtk::Widget& right) {
  // Five equal columns, two for the left panel and three for the right: margins of two and
  // three fifths of the gap make the panels 2/5 and 3/5 of the width less the gap.
  grid.set_column_homogeneous(true);
  // The gap of 40 splits into 16 and 24: at 1184 wide the panels get 457.6 and 686.4.
  left.set_margin_end(kTvPanelGap * 2 / 5);
  right.set_margin_start(kTvPanelGap * 3 / 5);
  grid.attach(left, 0, 0, 2, 1);
  grid.attach(right, 2, 0, 3, 1);
}

bool tvInWindow(Gtk::Widget& widget) {
  auto* top = widget.get_toplevel();
  return top != nullptr && top->get_is_toplevel();
}

void tvClear(Gtk::Box& box) {
  // get_children returns its own list, so removing children does not disturb the loop.
  for (Gtk::Widget* child : box.get_children()) {
    box.remove(*child);
    delete child;
  }
}

}  // namespace qv
