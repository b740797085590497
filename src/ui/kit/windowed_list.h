#pragma once
// A long list that builds only the items in view. Each item has a height for the list's width
// (fixed for most kinds; measured for the few that wrap text), so the whole list is laid out as
// numbers and scrolls as one; widgets are made for the items the view shows (and half a screenful
// on either side) and dropped as they leave it.
//
//   WindowedList list({.count = [&] { return rows.size(); },
//                      .height = [&](std::size_t i, int) { return 64; },
//                      .build = [&](std::size_t i) { return Gtk::manage(new Row(rows[i])); }});
//   list.reload();   // after the items changed: every built widget goes, the view stays put

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <gtkmm/layout.h>
#include <gtkmm/scrolledwindow.h>

namespace qv {

class WindowedList : public Gtk::ScrolledWindow {
 public:
  // An item height that the list measures from the built widget itself.
  static constexpr int kMeasured = -1;

  struct Delegate {
    std::function<std::size_t()> count;
    // The item's height at the list's width, or kMeasured.
    std::function<int(std::size_t index, int width)> height;
    // A managed widget for the item.
    std::function<Gtk::Widget*(std::size_t index)> build;
  };

  explicit WindowedList(Delegate delegate);
  ~WindowedList() override;

  // The items changed: drops every built widget and lays the list out again.
  void reload();
  // The widget of the item while it is built, else null.
  Gtk::Widget* builtAt(std::size_t index) const;
  std::vector<std::size_t> builtIndices() const;
  // The item's top in the list, and scrolling so that it is in view.
  int itemTop(std::size_t index) const;
  void scrollToItem(std::size_t index);
  int contentHeight() const { return total_; }
  Gtk::Layout& layout() { return layout_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void relayout();
  void fill();
  int heightOf(std::size_t index);

  Delegate delegate_;
  Gtk::Layout layout_;
  int width_ = 0;
  int total_ = 0;
  std::vector<int> tops_;            // item tops, with the total at the end
  std::map<std::size_t, Gtk::Widget*> built_;
  std::map<std::size_t, Gtk::Widget*> measured_;  // kept while the items stay: measuring builds them
  sigc::connection scrolled_;
  bool filling_ = false;
};

}  // namespace qv
