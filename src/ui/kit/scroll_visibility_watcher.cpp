/*
 * Reports through a callback when its widget starts or stops overlapping the view of the scrolled
 * window around it. Changes of parent or hierarchy choose the scroller to follow; its scrolling,
 * its size and the widget's own size then lead to recheck(), which calls back only when the answer
 * differs. During layout positions may be half updated, so the frame clock's signals mark that
 * stretch and checks falling in it wait for the end of the frame.
 */
#include "ui/kit/scroll_visibility_watcher.h"

#include <gtkmm/adjustment.h>

#include <utility>

#include "ui/kit/frames.h"

namespace qv {

ScrollVisibilityWatcher::ScrollVisibilityWatcher(std::function<void(bool)> onChanged)
    : onChanged_(std::move(onChanged)) {
  set_has_window(false);
}

// The frame clock and the scroller can outlive this widget, and their raw handlers carry its
// pointer, so each must be disconnected here.
ScrollVisibilityWatcher::~ScrollVisibilityWatcher() {
  cancelDeferred();
  unwatchFrames();
  follow(nullptr);
}

void ScrollVisibilityWatcher::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Bin::on_hierarchy_changed(previousToplevel);
  findScroller();
}

void ScrollVisibilityWatcher::on_parent_changed(Gtk::Widget* previousParent) {
  Gtk::Bin::on_parent_changed(previousParent);
  findScroller();
}

void ScrollVisibilityWatcher::findScroller() {
  follow(enclosingScrolledWindow(*this));
}

void ScrollVisibilityWatcher::follow(Gtk::ScrolledWindow* scroller) {
  // Both the parent and the hierarchy hook lead here, often with the same scroller; returning
  // early keeps its connections.
  if (scroller == scroller_) return;
  unbindAdjustments();
  vNotify_.disconnect();
  hNotify_.disconnect();
  scrollerAllocated_.disconnect();
  // Must run while scroller_ still names the old window, since the handler id belongs to that
  // object.
  if (scrollerDestroyed_ != 0) g_signal_handler_disconnect(scroller_->gobj(), std::exchange(scrollerDestroyed_, 0));
  scroller_ = scroller;
  if (!scroller_) return;
  // A scrolled window may be handed new adjustments (its scrollable child swapped): follow those.
  vNotify_ = scroller_->property_vadjustment().signal_changed().connect([this] {
    bindAdjustments();
    recheckAfterFrame();
  });
  hNotify_ = scroller_->property_hadjustment().signal_changed().connect([this] {
    bindAdjustments();
    recheckAfterFrame();
  });
  // The view growing or shrinking changes the answer without any scroll.
  scrollerAllocated_ = scroller_->signal_size_allocate().connect([this](Gtk::Allocation&) { recheckAfterFrame(); });
  scrollerDestroyed_ =
      g_signal_connect(scroller_->gobj(), "destroy", G_CALLBACK(&ScrollVisibilityWatcher::onScrollerDestroyed), this);
  bindAdjustments();
  recheckAfterFrame();
}

void ScrollVisibilityWatcher::onScrollerDestroyed(GtkWidget*, gpointer self) {
  auto* watcher = static_cast<ScrollVisibilityWatcher*>(self);
  // Clears the id before follow(), which then skips its own disconnect and only drops the
  // remaining connections and the pointer.
  g_signal_handler_disconnect(watcher->scroller_->gobj(), std::exchange(watcher->scrollerDestroyed_, 0));
  watcher->follow(nullptr);
}

void ScrollVisibilityWatcher::bindAdjustments() {
  unbindAdjustments();
  if (!scroller_) return;
  if (auto v = scroller_->get_vadjustment()) vValue_ = v->signal_value_changed().connect([this] { onScrolled(); });
  if (auto h = scroller_->get_hadjustment()) hValue_ = h->signal_value_changed().connect([this] { onScrolled(); });
}

void ScrollVisibilityWatcher::unbindAdjustments() {
  vValue_.disconnect();
  hValue_.disconnect();
}

// A scroll by the user is answered at once, but an adjustment moved by layout itself is answered
// after the frame.
void ScrollVisibilityWatcher::onScrolled() {
  if (inLayout_) {
    recheckAfterFrame();
  } else {
    recheck();
  }
}

void ScrollVisibilityWatcher::on_realize() {
  Gtk::Bin::on_realize();
  // Needs the base call first: a widget has a frame clock only once it is realized.
  watchFrames();
}

void ScrollVisibilityWatcher::on_unrealize() {
  unwatchFrames();
  cancelDeferred();
  Gtk::Bin::on_unrealize();
}

void ScrollVisibilityWatcher::watchFrames() {
  unwatchFrames();
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj()));
  if (!clock) return;
  // The reference keeps the clock alive until the handlers are taken off the same object.
  frames_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  // A frame lays out from its "layout" phase on; "after-paint" closes every frame (the
  // paint phase may be skipped when nothing needs drawing).
  layoutId_ = g_signal_connect(frames_, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
    static_cast<ScrollVisibilityWatcher*>(self)->inLayout_ = true;
  }), this);
  paintId_ = g_signal_connect(frames_, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
    static_cast<ScrollVisibilityWatcher*>(self)->inLayout_ = false;
  }), this);
}

void ScrollVisibilityWatcher::unwatchFrames() {
  if (!frames_) return;
  g_signal_handler_disconnect(frames_, layoutId_);
  g_signal_handler_disconnect(frames_, paintId_);
  g_object_unref(std::exchange(frames_, nullptr));
  layoutId_ = paintId_ = 0;
  // Unhooked between the two signals, the flag would otherwise stay set and every later scroll
  // would be deferred.
  inLayout_ = false;
}

void ScrollVisibilityWatcher::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Bin::on_size_allocate(allocation);
  // Asked in the middle of layout the other box may still be stale: answer after the frame.
  recheckAfterFrame();
}

void ScrollVisibilityWatcher::recheckAfterFrame() {
  // One pending check is enough: a resize and a scroll in the same frame share it, and it reads
  // the positions as they are when it runs.
  if (afterPaintId_ != 0 || deferredIdle_.connected()) return;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj()))) {
    deferredClock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    afterPaintId_ = g_signal_connect(clock, "after-paint", G_CALLBACK(&ScrollVisibilityWatcher::onAfterPaint), this);
    // Asks for a frame even when nothing needs drawing, so the handler is sure to be reached.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    return;
  }
  // Not realized yet: no frame is coming for it, so the main loop's next turn decides.
  deferredIdle_ = Glib::signal_idle().connect([this] {
    recheck();
    return false;
  });
}

void ScrollVisibilityWatcher::onAfterPaint(GdkFrameClock*, gpointer self) {
  auto* watcher = static_cast<ScrollVisibilityWatcher*>(self);
  // Cleared before the check, so that a callback that changes the layout can queue a new one.
  watcher->cancelDeferred();
  watcher->recheck();
}

void ScrollVisibilityWatcher::cancelDeferred() {
  if (afterPaintId_ != 0) {
    // Uses the stored clock, not the widget's present one, which may be gone or different by now.
    g_signal_handler_disconnect(deferredClock_, afterPaintId_);
    afterPaintId_ = 0;
  }
  if (deferredClock_) {
    g_object_unref(deferredClock_);
    deferredClock_ = nullptr;
  }
  deferredIdle_.disconnect();
}

void ScrollVisibilityWatcher::recheck() {
  if (!scroller_) return;
  const auto next = overlapsScrolledView(*this, *scroller_);
  // No answer keeps the last known state and doesn't count as hidden.
  if (!next || *next == visible_) return;
  // Stored before the callback, so a check started from inside it compares with the new value and
  // doesn't report it twice.
  visible_ = *next;
  if (onChanged_) onChanged_(visible_);
}

}  // namespace qv
