#pragma once
// Invisible wrappers that shape every page: reduced motion for a subtree, no animation frames
// while the window is hidden, the centred 720 px column, and a gate that lets a widget tick
// only while it is scrolled into view.

#include <gtkmm/adjustment.h>
#include <gtkmm/bin.h>
#include <gtkmm/scrolledwindow.h>

#include <optional>

namespace qv {

class ReduceMotionScope : public Gtk::Bin {
 public:
  explicit ReduceMotionScope(bool reduceMotion = false);
  // On: everything beneath reads animations as disabled. Off: the outer context decides
  // (a platform that already disables animations still does).
  void setReduceMotion(bool reduceMotion);
  bool reduceMotion() const { return reduce_; }

 private:
  bool reduce_ = false;
};

// A switch for animation frames: while disabled the child is unmapped, so nothing beneath it
// produces frames, yet it keeps its state and allocation. The root follows the window-visible
// flag with it.
class WindowTickerGate : public Gtk::Bin {
 public:
  WindowTickerGate();
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }

 protected:
  void on_add(Gtk::Widget* child) override;

 private:
  bool enabled_ = true;
};

// Content in a centred column at most 720 px wide; wider windows show the palette's
// background beside it.
class CenteredContentFrame : public Gtk::Bin {
 public:
  static constexpr int kMaxContentWidth = 720;
  CenteredContentFrame();

  // The child's box as laid out last.
  Gtk::Allocation childAllocation() const;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

struct ViewBox {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ViewBox&) const = default;
};
// Strict overlap on both axes: boxes that only touch do not overlap.
bool boxesOverlap(const ViewBox& a, const ViewBox& b);

// Whether the widget's box overlaps the visible part of the scrolled window it is inside;
// none while either is unmapped or not laid out yet (a box of 1 px or less), or the two are
// not in one toplevel.
std::optional<bool> overlapsScrolledView(Gtk::Widget& widget, Gtk::ScrolledWindow& scroller);

// The nearest scrolled window above `widget`, none when it is not inside one.
Gtk::ScrolledWindow* enclosingScrolledWindow(Gtk::Widget& widget);

// Lets its child tick only while the gate's box overlaps the enclosing scrolled window's
// view (the home's connect card, say); the flag starts true and keeps its value while either
// box is not laid out.
class ViewportTickerGate : public Gtk::Bin {
 public:
  ViewportTickerGate();
  ~ViewportTickerGate() override;
  bool visibleInViewport() const { return visible_; }
  // Re-tests now (the scroll handlers call it after the frame).
  void recheck();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_add(Gtk::Widget* child) override;

 private:
  void follow(Gtk::ScrolledWindow* scroller);
  void scheduleRecheck();
  void apply();

  Gtk::ScrolledWindow* scroller_ = nullptr;
  sigc::connection vConnection_;
  sigc::connection hConnection_;
  sigc::connection idle_;
  bool visible_ = true;
};

}  // namespace qv
