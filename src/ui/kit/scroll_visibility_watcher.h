#pragma once
// Tells its owner whether its box can be seen in the nearest scrolled window: a list row that
// animates, say, stops once it has scrolled wholly out of the list's box. It follows the
// scrolled window it sits in (and that window's adjustments, which may be replaced), tests on
// every scroll, and calls back only when the answer flips. It starts out visible, and keeps
// its answer while either box is not laid out yet.
//
//   auto* watcher = Gtk::manage(new ScrollVisibilityWatcher([this](bool visible) { pulse_.setActive(visible); }));
//   watcher->add(pulse_);

#include <functional>

#include <gtkmm/bin.h>
#include <gtkmm/scrolledwindow.h>

namespace qv {

class ScrollVisibilityWatcher : public Gtk::Bin {
 public:
  explicit ScrollVisibilityWatcher(std::function<void(bool visible)> onChanged = {});
  ~ScrollVisibilityWatcher() override;

  bool visibleInScroller() const { return visible_; }
  // The scrolled window it follows now, or null.
  Gtk::ScrolledWindow* scroller() const { return scroller_; }
  // Tests the boxes now.
  void recheck();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_parent_changed(Gtk::Widget* previousParent) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_realize() override;
  void on_unrealize() override;

 private:
  void findScroller();
  void follow(Gtk::ScrolledWindow* scroller);
  void bindAdjustments();
  void unbindAdjustments();
  void recheckAfterFrame();
  // A scroll tests at once, unless the frame is being laid out (boxes may still move).
  void onScrolled();
  void watchFrames();
  void unwatchFrames();
  void cancelDeferred();
  static void onScrollerDestroyed(GtkWidget* widget, gpointer self);
  static void onAfterPaint(GdkFrameClock* clock, gpointer self);

  std::function<void(bool)> onChanged_;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  sigc::connection vValue_, hValue_, vNotify_, hNotify_, scrollerAllocated_;
  gulong scrollerDestroyed_ = 0;
  GdkFrameClock* deferredClock_ = nullptr;
  GdkFrameClock* frames_ = nullptr;
  gulong layoutId_ = 0;
  gulong paintId_ = 0;
  bool inLayout_ = false;
  gulong afterPaintId_ = 0;
  sigc::connection deferredIdle_;
  bool visible_ = true;
};

}  // namespace qv
