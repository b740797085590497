#include "shell/startup/first_interaction_watcher.h"

namespace qv {

namespace {

gboolean onCaptured(GtkWidget*, GdkEvent* event, gpointer self) {
  if (event) static_cast<FirstInteractionWatcher*>(self)->onCapturedEvent(*event);
  return FALSE;  // observed, never consumed
}

}  // namespace

FirstInteractionWatcher::FirstInteractionWatcher(GtkWindow* window, async::Future<void> armedAfter)
    : window_(window), armedAfter_(std::move(armedAfter)) {
  if (window_) g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  // A watcher that ends before the user acted leaves its future broken; that is no failure.
  interaction_.future().onComplete([](const async::Future<void>&) {});
}

FirstInteractionWatcher::~FirstInteractionWatcher() {
  stop();
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

void FirstInteractionWatcher::start() {
  if (started_) return;
  started_ = true;
  if (window_) {
    // The captured phase runs on the toplevel before any child sees the event, so presses that
    // a button or an entry takes still count.
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    capturedHandler_ = g_signal_connect(window_, "captured-event", G_CALLBACK(onCaptured), this);
  }
  windowEvents_ = listenWindowEvents(window_, [this](DesktopWindowEvent e) { onWindowEvent(e); });
  std::weak_ptr<char> alive = alive_;
  armedAfter_.onComplete([this, alive](const async::Future<void>&) {
    if (!alive.expired()) armed_ = true;
  });
}

void FirstInteractionWatcher::stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  if (window_ && capturedHandler_) g_signal_handler_disconnect(window_, capturedHandler_);
  capturedHandler_ = 0;
  windowEvents_.cancel();
}

void FirstInteractionWatcher::onCapturedEvent(const GdkEvent& event) {
  if (stopped_) return;
  switch (event.type) {
    case GDK_KEY_PRESS: record("key"); break;
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN: record("pointer"); break;
    default: break;
  }
}

void FirstInteractionWatcher::onWindowEvent(DesktopWindowEvent event) {
  if (stopped_ || !armed_) return;
  if (event == DesktopWindowEvent::focus) record("focus");
  if (event == DesktopWindowEvent::maximize) record("maximize");
}

void FirstInteractionWatcher::record(const char* kind) {
  if (!kind_.empty()) return;
  kind_ = kind;
  interaction_.complete();
}

}  // namespace qv
