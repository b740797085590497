#include "desktop/window/desktop_window.h"

#include <memory>

#include "shell/lifecycle/app_visibility.h"

namespace qv {

namespace {

struct EventWatch {
  std::function<void(DesktopWindowEvent)> onEvent;
  GdkWindowState lastState = GdkWindowState(0);
  int x = 0, y = 0, width = 0, height = 0;
  bool placed = false;
};

struct WatchHandle {
  GtkWindow* window = nullptr;  // weak: cleared when the window goes
  gulong ids[4] = {0, 0, 0, 0};
  EventWatch* watch = nullptr;
};

void tell(EventWatch* w, DesktopWindowEvent event) {
  if (w->onEvent) w->onEvent(event);
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  tell(static_cast<EventWatch*>(data), DesktopWindowEvent::focus);
  return FALSE;
}

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  tell(static_cast<EventWatch*>(data), DesktopWindowEvent::blur);
  return FALSE;
}

gboolean onStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<EventWatch*>(data);
  const auto changed = event->changed_mask;
  const auto now = event->new_window_state;
  if (changed & GDK_WINDOW_STATE_MAXIMIZED) {
    tell(w, (now & GDK_WINDOW_STATE_MAXIMIZED) ? DesktopWindowEvent::maximize : DesktopWindowEvent::unmaximize);
  }
  if (changed & GDK_WINDOW_STATE_ICONIFIED) {
    tell(w, (now & GDK_WINDOW_STATE_ICONIFIED) ? DesktopWindowEvent::minimize : DesktopWindowEvent::restore);
  }
  w->lastState = now;
  return FALSE;
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<EventWatch*>(data);
  if (w->placed) {
    if (event->x != w->x || event->y != w->y) tell(w, DesktopWindowEvent::moved);
    if (event->width != w->width || event->height != w->height) tell(w, DesktopWindowEvent::resized);
  }
  w->placed = true;
  w->x = event->x;
  w->y = event->y;
  w->width = event->width;
  w->height = event->height;
  return FALSE;
}

}  // namespace

std::string_view toString(DesktopWindowEvent event) {
  switch (event) {
    case DesktopWindowEvent::blur: return "blur";
    case DesktopWindowEvent::focus: return "focus";
    case DesktopWindowEvent::maximize: return "maximize";
    case DesktopWindowEvent::minimize: return "minimize";
    case DesktopWindowEvent::moved: return "moved";
    case DesktopWindowEvent::resized: return "resized";
    case DesktopWindowEvent::restore: return "restore";
    case DesktopWindowEvent::unmaximize: return "unmaximize";
  }
  return "?";
}

GtkWindow* toplevelWindowOf(GtkWidget* widget) {
  if (!widget) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) return nullptr;
  return GTK_WINDOW(top);
}

async::Subscription listenWindowEvents(GtkWindow* window, std::function<void(DesktopWindowEvent)> onEvent) {
  if (!window) return {};
  auto handle = std::make_shared<WatchHandle>();
  handle->window = window;
  handle->watch = new EventWatch{std::move(onEvent)};
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&handle->window));
  gtk_widget_add_events(GTK_WIDGET(window), GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  handle->ids[0] = g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocusIn), handle->watch);
  handle->ids[1] = g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocusOut), handle->watch);
  handle->ids[2] = g_signal_connect(window, "window-state-event", G_CALLBACK(onStateEvent), handle->watch);
  handle->ids[3] = g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), handle->watch);
  return async::Subscription([handle] {
    if (handle->window) {
      for (gulong id : handle->ids) {
        if (id) g_signal_handler_disconnect(handle->window, id);
      }
      g_object_remove_weak_pointer(G_OBJECT(handle->window), reinterpret_cast<gpointer*>(&handle->window));
      handle->window = nullptr;
    }
    delete handle->watch;
    handle->watch = nullptr;
  });
}

std::optional<bool> windowIsVisible(GtkWindow* window) {
  if (!window) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_widget_get_mapped(GTK_WIDGET(window));
}

bool hideWindowToTray(GtkWindow* window) {
  if (!window) return false;
  gtk_widget_hide(GTK_WIDGET(window));
  windowVisibleNotifier().set(false);
  return true;
}

}  // namespace qv
