/*
 * Lays a long list out as plain numbers and keeps widgets only for the rows near the viewport,
 * plus those that must be measured. relayout() turns item heights into tops_, sizes the layout and
 * ends in fill(), which scrolling and allocation also call to drop and build rows. built_ holds
 * the rows in range and measured_ the self-measured ones, so one widget can be in both maps. Both
 * are keyed by index, so reload() has to follow a change of the items.
 */
#include "ui/kit/windowed_list.h"

#include <algorithm>

namespace qv {

WindowedList::WindowedList(Delegate delegate) : delegate_(std::move(delegate)) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  layout_.get_style_context()->add_class("qv-background");
  add(layout_);
  scrolled_ = get_vadjustment()->signal_value_changed().connect([this] { fill(); });
  layout_.show();
}

// The members are destroyed before the Gtk::ScrolledWindow base, so a late value change must not
// reach fill().
WindowedList::~WindowedList() { scrolled_.disconnect(); }

void WindowedList::reload() {
  for (auto& [index, widget] : built_) {
    // A widget in both maps is left to the second loop, so that it is removed from the layout
    // once.
    if (measured_.count(index) == 0) layout_.remove(*widget);
  }
  built_.clear();
  for (auto& [index, widget] : measured_) layout_.remove(*widget);
  measured_.clear();
  relayout();
}

// A kMeasured item is built on first demand and kept in measured_ until reload(), so a later
// relayout measures the same widget again. It is put at 0, 0 only to have a parent; relayout()
// moves it.
int WindowedList::heightOf(std::size_t index) {
  const int fixed = delegate_.height(index, width_);
  if (fixed != kMeasured) return fixed;
  auto at = measured_.find(index);
  if (at == measured_.end()) {
    Gtk::Widget* widget = delegate_.build(index);
    layout_.put(*widget, 0, 0);
    widget->show_all();
    at = measured_.emplace(index, widget).first;
  }
  // The size it was given last would stand as its minimum.
  at->second->set_size_request(-1, -1);
  int minimum = 0, natural = 0;
  at->second->get_preferred_height_for_width(std::max(1, width_), minimum, natural);
  return std::max(minimum, natural);
}

void WindowedList::relayout() {
  const std::size_t count = delegate_.count();
  // One slot more than the items, so that item i is tops_[i + 1] - tops_[i] high, the last one
  // included: heights 64, 64 and 40 give 0, 64, 128, 168.
  tops_.assign(count + 1, 0);
  int y = 0;
  for (std::size_t i = 0; i < count; ++i) {
    tops_[i] = y;
    y += heightOf(i);
  }
  tops_[count] = y;
  total_ = y;
  layout_.set_size(std::max(1, width_), std::max(1, total_));
  for (auto& [index, widget] : measured_) {
    widget->set_size_request(width_, tops_[index + 1] - tops_[index]);
    layout_.move(*widget, 0, tops_[index]);
  }
  for (auto& [index, widget] : built_) {
    // The count may have shrunk; fill() drops these leftovers.
    if (index >= count) continue;
    widget->set_size_request(width_, tops_[index + 1] - tops_[index]);
    layout_.move(*widget, 0, tops_[index]);
  }
  fill();
}

void WindowedList::fill() {
  // Adding or removing rows can move the adjustment, whose signal calls fill() again while built_
  // is being walked.
  if (filling_ || tops_.empty()) return;
  filling_ = true;
  const std::size_t count = tops_.size() - 1;
  const auto adjustment = get_vadjustment();
  const int page = std::max(1, static_cast<int>(adjustment->get_page_size()));
  const int view = static_cast<int>(adjustment->get_value());
  // Half a screenful on either side: a scroll step shows built rows, and a rebuild stays small.
  const int from = view - page / 2, to = view + page + page / 2;
  // The items overlapping [from, to).
  const auto first = static_cast<std::size_t>(
      std::upper_bound(tops_.begin(), tops_.begin() + static_cast<std::ptrdiff_t>(count), from) - tops_.begin());
  // upper_bound gives the first top beyond from, so the item before it is the one that covers
  // from. With 64 px rows, a page of 400 and a value of 1000, the range is 800 to 1600: first is
  // 13, begin 12 and end 25.
  const std::size_t begin = first == 0 ? 0 : first - 1;
  std::size_t end = begin;
  while (end < count && tops_[end] < to) ++end;
  for (auto it = built_.begin(); it != built_.end();) {
    if (it->first < begin || it->first >= end || it->first >= count) {
      // A measured widget stays in the layout out of range; only its built_ entry goes.
      if (measured_.count(it->first) == 0) layout_.remove(*it->second);
      it = built_.erase(it);
    } else {
      ++it;
    }
  }
  for (std::size_t i = begin; i < end; ++i) {
    if (built_.count(i) != 0) continue;
    if (auto measured = measured_.find(i); measured != measured_.end()) {
      built_.emplace(i, measured->second);
      continue;
    }
    Gtk::Widget* widget = delegate_.build(i);
    widget->set_size_request(width_, tops_[i + 1] - tops_[i]);
    layout_.put(*widget, 0, tops_[i]);
    widget->show_all();
    built_.emplace(i, widget);
  }
  filling_ = false;
}

Gtk::Widget* WindowedList::builtAt(std::size_t index) const {
  const auto at = built_.find(index);
  return at == built_.end() ? nullptr : at->second;
}

std::vector<std::size_t> WindowedList::builtIndices() const {
  std::vector<std::size_t> out;
  for (const auto& [index, widget] : built_) out.push_back(index);
  return out;
}

int WindowedList::itemTop(std::size_t index) const {
  if (index >= tops_.size()) return total_;
  return tops_[index];
}

void WindowedList::scrollToItem(std::size_t index) {
  if (index + 1 >= tops_.size()) return;
  const auto adjustment = get_vadjustment();
  const double top = tops_[index], bottom = tops_[index + 1];
  const double value = adjustment->get_value(), page = adjustment->get_page_size();
  if (top < value) {
    adjustment->set_value(top);
  } else if (bottom > value + page) {
    adjustment->set_value(bottom - page);
  }
  // set_value emits nothing when the value stays the same, so the rows are filled here as well.
  fill();
}

void WindowedList::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::ScrolledWindow::on_size_allocate(allocation);
  const int width = std::max(1, allocation.get_width());
  // Heights depend on the width alone, so a change of height only needs the range filled again.
  if (width != width_) {
    width_ = width;
    relayout();
  } else {
    fill();
  }
}

}  // namespace qv
