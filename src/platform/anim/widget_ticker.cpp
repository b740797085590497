/*
 * Drives a callback from a GTK widget's frame clock, counting only the time during which the
 * widget is mapped. Mapping an active ticker's widget registers a tick callback, unmapping removes
 * it, and the elapsed time is banked across the gap. The ticker takes only a weak reference, so
 * both the destroy signal and finalisation clear the pointer, and the methods that can run later
 * check it for null.
 */
#include "platform/anim/widget_ticker.h"

#include <utility>

#include "platform/async/microtask.h"

namespace qv::anim {

WidgetTicker::WidgetTicker(Gtk::Widget& widget) : WidgetTicker(widget.gobj()) {}

WidgetTicker::WidgetTicker(GtkWidget* widget) : widget_(widget) {
  g_object_weak_ref(G_OBJECT(widget_), &WidgetTicker::onFinalized, this);
  mapId_ = g_signal_connect(widget_, "map", G_CALLBACK(&WidgetTicker::onMap), this);
  unmapId_ = g_signal_connect(widget_, "unmap", G_CALLBACK(&WidgetTicker::onUnmap), this);
  destroyId_ = g_signal_connect(widget_, "destroy", G_CALLBACK(&WidgetTicker::onDestroy), this);
}

WidgetTicker::~WidgetTicker() {
  detachFrames();
  if (widget_ != nullptr) {
    g_signal_handler_disconnect(widget_, mapId_);
    g_signal_handler_disconnect(widget_, unmapId_);
    g_signal_handler_disconnect(widget_, destroyId_);
    g_object_weak_unref(G_OBJECT(widget_), &WidgetTicker::onFinalized, this);
  }
}

void WidgetTicker::start(Callback onTick) {
  onTick_ = std::move(onTick);
  active_ = true;
  banked_ = std::chrono::microseconds(0);
  last_ = banked_;
  runStart_ = -1;
  // For an unmapped widget the ticker is active without frames until onMap() attaches them.
  if (widget_ != nullptr && gtk_widget_get_mapped(widget_)) attachFrames();
}

void WidgetTicker::stop() {
  active_ = false;
  detachFrames();
}

void WidgetTicker::attachFrames() {
  if (tickId_ != 0 || widget_ == nullptr) return;
  runStart_ = -1;
  tickId_ = gtk_widget_add_tick_callback(widget_, &WidgetTicker::onFrame, this, nullptr);
}

void WidgetTicker::detachFrames() {
  if (tickId_ == 0) return;
  if (widget_ != nullptr) gtk_widget_remove_tick_callback(widget_, tickId_);
  tickId_ = 0;
  // Frames at 1000000 and 1016000 µs report 0 and 16000; hiding the widget banks 16000, and the
  // first frame after it shows again reports 16000, however long the gap was.
  banked_ = last_;
}

void WidgetTicker::forgetWidget() {
  detachFrames();
  active_ = false;
  widget_ = nullptr;
}

gboolean WidgetTicker::onFrame(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<WidgetTicker*>(data);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (self->runStart_ < 0) self->runStart_ = now;
  self->last_ = self->banked_ + std::chrono::microseconds(now - self->runStart_);
  // The callback may stop this ticker or destroy it; nothing of `self` is touched after it.
  try {
    if (self->onTick_) {
      // A copy runs, because a callback that destroys the ticker or starts it anew would otherwise
      // destroy or replace the function being executed.
      auto callback = self->onTick_;
      callback(self->last_);
    }
  } catch (...) {
    // An exception must not unwind through GTK's C frames, so it is caught and reported here.
    async::reportUncaughtError(std::current_exception());
  }
  return G_SOURCE_CONTINUE;
}

void WidgetTicker::onMap(GtkWidget*, gpointer data) {
  auto* self = static_cast<WidgetTicker*>(data);
  if (self->active_) self->attachFrames();
}

void WidgetTicker::onUnmap(GtkWidget*, gpointer data) { static_cast<WidgetTicker*>(data)->detachFrames(); }

void WidgetTicker::onDestroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<WidgetTicker*>(data);
  self->detachFrames();
  self->active_ = false;
  // The object lives on until its last reference goes; keep the weak reference until then,
  // but no longer listen.
  g_signal_handler_disconnect(widget, self->mapId_);
  g_signal_handler_disconnect(widget, self->unmapId_);
  g_signal_handler_disconnect(widget, self->destroyId_);
  g_object_weak_unref(G_OBJECT(widget), &WidgetTicker::onFinalized, self);
  // With the pointer null the destructor skips its disconnects, and a later start() attaches no
  // frames.
  self->widget_ = nullptr;
}

void WidgetTicker::onFinalized(gpointer data, GObject*) {
  auto* self = static_cast<WidgetTicker*>(data);
  // The widget is already being finalised, so its tick callback must not be removed through it; a
  // zero id makes detachFrames() return at once.
  self->tickId_ = 0;
  self->forgetWidget();
}

}  // namespace qv::anim

