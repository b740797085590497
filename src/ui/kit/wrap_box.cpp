#include "ui/kit/wrap_box.h"

#include <algorithm>

namespace qv {

WrapBox::WrapBox(int spacing, int lineSpacing) : spacing_(spacing), lineSpacing_(lineSpacing) {
  set_name("WrapBox");
  set_has_window(false);
  set_redraw_on_allocate(false);
}

WrapBox::WrapBox(int spacing, int lineSpacing, TwoColumnsFrom columns) : WrapBox(spacing, lineSpacing) {
  columns_ = columns;
}

WrapBox::~WrapBox() {
  // Children still here leave before the box goes; managed ones go with it.
  const auto children = std::move(children_);
  children_.clear();
  for (Gtk::Widget* child : children) child->unparent();
}

std::vector<Gtk::Widget*> WrapBox::shown() const {
  std::vector<Gtk::Widget*> out;
  for (Gtk::Widget* child : children_)
    if (child->get_visible()) out.push_back(child);
  return out;
}

int WrapBox::childWidth(Gtk::Widget& child, int width) const {
  if (columns_) return width >= columns_->width ? std::max(0, (width - spacing_) / 2) : width;
  int minimum = 0;
  int natural = 0;
  child.get_preferred_width(minimum, natural);
  // A child wider than the whole line gets the line, and no more.
  return std::max(minimum, std::min(natural, width));
}

std::vector<Gdk::Rectangle> WrapBox::placesFor(int width) const {
  std::vector<Gdk::Rectangle> places;
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  for (Gtk::Widget* child : shown()) {
    const int w = childWidth(*child, width);
    if (x > 0 && x + w > width) {
      x = 0;
      y += lineHeight + lineSpacing_;
      lineHeight = 0;
    }
    int minHeight = 0;
    int naturalHeight = 0;
    child->get_preferred_height_for_width(w, minHeight, naturalHeight);
    places.emplace_back(x, y, w, naturalHeight);
    lineHeight = std::max(lineHeight, naturalHeight);
    x += w + spacing_;
  }
  // Every child of a line is as tall as the line's tallest, so chips line up.
  for (std::size_t i = 0; i < places.size();) {
    std::size_t end = i;
    int tallest = 0;
    while (end < places.size() && places[end].get_y() == places[i].get_y())
      tallest = std::max(tallest, places[end++].get_height());
    for (; i < end; ++i) places[i].set_height(tallest);
  }
  return places;
}

int WrapBox::heightFor(int width) const {
  int bottom = 0;
  for (const auto& place : placesFor(width)) bottom = std::max(bottom, place.get_y() + place.get_height());
  return bottom;
}

Gtk::SizeRequestMode WrapBox::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void WrapBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = 0;
  bool first = true;
  for (Gtk::Widget* child : shown()) {
    int childMinimum = 0;
    int childNatural = 0;
    child->get_preferred_width(childMinimum, childNatural);
    minimum = std::max(minimum, childMinimum);
    natural += childNatural + (first ? 0 : spacing_);
    first = false;
  }
  if (columns_) {
    // Unbounded, the columns are two, each as wide as the widest child wants.
    int widest = 0;
    for (Gtk::Widget* child : shown()) {
      int childMinimum = 0;
      int childNatural = 0;
      child->get_preferred_width(childMinimum, childNatural);
      widest = std::max(widest, childNatural);
    }
    natural = std::max(minimum, std::max(2 * widest + spacing_, columns_->width));
  }
}

void WrapBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = heightFor(width);
}

void WrapBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0;
  int naturalWidth = 0;
  get_preferred_width_vfunc(minWidth, naturalWidth);
  // The tallest stack: one child a line at the narrowest width.
  minimum = heightFor(minWidth);
  // One line at the natural width is lower than the stack, but a natural size below the
  // minimum breaks the toolkit's contract.
  natural = std::max(minimum, heightFor(naturalWidth));
}

void WrapBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void WrapBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const auto children = shown();
  const auto places = placesFor(allocation.get_width());
  for (std::size_t i = 0; i < children.size() && i < places.size(); ++i) {
    Gtk::Allocation place(allocation.get_x() + places[i].get_x(), allocation.get_y() + places[i].get_y(),
                          places[i].get_width(), places[i].get_height());
    children[i]->size_allocate(place);
  }
}

void WrapBox::on_add(Gtk::Widget* child) {
  if (!child || child->get_parent()) return;
  children_.push_back(child);
  child->set_parent(*this);
  queue_resize();
}

void WrapBox::on_remove(Gtk::Widget* child) {
  const auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  const bool wasVisible = child->get_visible();
  child->unparent();
  children_.erase(it);
  if (wasVisible && get_visible()) queue_resize();
}

void WrapBox::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // The callback may remove the child it is given (destruction does).
  for (Gtk::Widget* child : std::vector<Gtk::Widget*>(children_)) callback(child->gobj(), data);
}

GType WrapBox::child_type_vfunc() const { return Gtk::Widget::get_base_type(); }

}  // namespace qv
