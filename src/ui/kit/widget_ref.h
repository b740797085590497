#pragma once
// A weak reference to a widget, for work that resumes after the widget may have gone (a
// clipboard read, a launch, a network image): it answers null once the widget is destroyed.
//
//   WidgetRef ref(*this);
//   auto text = co_await readClipboardText(*this);
//   if (!ref.shown()) co_return;

#include <glib-object.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace qv {

class WidgetRef {
 public:
  WidgetRef() { g_weak_ref_init(&ref_, nullptr); }
  explicit WidgetRef(const Gtk::Widget& widget) {
    g_weak_ref_init(&ref_, const_cast<GtkWidget*>(widget.gobj()));
  }
  WidgetRef(const WidgetRef& other) {
    GObject* object = static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&other.ref_)));
    g_weak_ref_init(&ref_, object);
    if (object) g_object_unref(object);
  }
  WidgetRef& operator=(const WidgetRef& other) {
    if (this != &other) {
      GObject* object = static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&other.ref_)));
      g_weak_ref_set(&ref_, object);
      if (object) g_object_unref(object);
    }
    return *this;
  }
  ~WidgetRef() { g_weak_ref_clear(&ref_); }

  // The widget while it lives (not kept alive by this call), else null.
  Gtk::Widget* get() const {
    GObject* object = static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&ref_)));
    if (!object) return nullptr;
    // Being destroyed: gtkmm's wrapper may already be gone even though the object is not.
    const bool destroying = gtk_widget_in_destruction(GTK_WIDGET(object));
    Gtk::Widget* widget = destroying ? nullptr : Glib::wrap(GTK_WIDGET(object));
    g_object_unref(object);
    return widget;
  }
  // Alive and still placed in a window: the view is "shown" in the sense of the screens
  // (a page under another page, or a hidden tab, still counts).
  bool shown() const {
    Gtk::Widget* widget = get();
    if (!widget) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget->gobj());
    return top != nullptr && gtk_widget_is_toplevel(top);
  }

 private:
  GWeakRef ref_;
};

}  // namespace qv
