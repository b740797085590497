#pragma once
// Layout pieces the television's pages share: a column held to a largest width (the settings
// list, the home's hint and account chip) and the row of two panels that split the width two
// to three with a fixed gap between them (the home and the per-app screen).

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrolledwindow.h>

namespace qv {

// Its child at most `maxWidth` wide, placed by `align` (start, centre or end) within a wider
// allocation; the child's height is measured at the width it will get, so wrapped text fits.
class TvMaxWidthFrame : public Gtk::Bin {
 public:
  explicit TvMaxWidthFrame(int maxWidth, Gtk::Align align = Gtk::ALIGN_CENTER);
  int maxWidth() const { return maxWidth_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int maxWidth_;
  Gtk::Align align_;
};

// The remote moves the focus, never the view: the scroller follows the focus inside `content`
// (its direct child), also when the focused control is laid out anew after a rebuild.
void keepFocusInView(Gtk::ScrolledWindow& scroller, Gtk::Container& content);

// Two panels side by side: the left takes two parts and the right three parts of what is left
// after the gap between them.
inline constexpr int kTvPanelGap = 40;
void attachTvPanels(Gtk::Grid& grid, Gtk::Widget& left, Gtk::Widget& right);

// The widget is placed in a window (a page builds its content once it is).
bool tvInWindow(Gtk::Widget& widget);

// Removes every child of the box and deletes it.
void tvClear(Gtk::Box& box);

}  // namespace qv
