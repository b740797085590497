#pragma once
// A Ticker on a widget's frame clock. It ticks only while the widget is mapped: hiding the
// widget, a parent of it or its window stops the ticks, showing it again resumes them, and
// the time spent hidden does not count. Once the widget is destroyed it never ticks again.

#include <chrono>

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include "platform/anim/ticker.h"

namespace qv::anim {

class WidgetTicker : public Ticker {
 public:
  explicit WidgetTicker(Gtk::Widget& widget);
  explicit WidgetTicker(GtkWidget* widget);
  ~WidgetTicker() override;
  WidgetTicker(const WidgetTicker&) = delete;
  WidgetTicker& operator=(const WidgetTicker&) = delete;

  void start(Callback onTick) override;
  void stop() override;
  bool isActive() const override { return active_; }
  bool isTicking() const override { return tickId_ != 0; }

 private:
  static gboolean onFrame(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  static void onMap(GtkWidget* widget, gpointer self);
  static void onUnmap(GtkWidget* widget, gpointer self);
  static void onDestroy(GtkWidget* widget, gpointer self);
  static void onFinalized(gpointer self, GObject* where);

  void attachFrames();
  void detachFrames();
  void forgetWidget();

  GtkWidget* widget_ = nullptr;
  gulong mapId_ = 0;
  gulong unmapId_ = 0;
  gulong destroyId_ = 0;
  guint tickId_ = 0;
  bool active_ = false;
  // Time banked before the frames stopped, and the frame time the current run counts from.
  std::chrono::microseconds banked_{0};
  std::chrono::microseconds last_{0};
  gint64 runStart_ = -1;
  Callback onTick_;
};

}  // namespace qv::anim
