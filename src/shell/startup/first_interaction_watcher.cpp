#include "shell/startup/first_interaction_watcher.h"

namespace qv {

namespace {

gboolean onKeyPress(GtkWidget*, GdkEvent* event, gpointer self) {
  if (event) static_cast<FirstInteractionWatcher*>(self)->onCapturedEvent(*event);
  return FALSE;  // observed, never consumed
}

void onPressed(GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer self) {
  GdkEvent press{};
  press.type = GDK_BUTTON_PRESS;
  static_cast<FirstInteractionWatcher*>(self)->onCapturedEvent(press);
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
    // Keys reach the toplevel before its focused child. Presses are seen in the capture phase,
    // before any child, so a press that a button or an entry takes still counts; the gesture
    // never claims the press, so the child still gets it.
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    capturedHandler_ = g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
    pointer_ = gtk_gesture_multi_press_new(GTK_WIDGET(window_));
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(pointer_), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pointer_), GTK_PHASE_CAPTURE);
    g_signal_connect(pointer_, "pressed", G_CALLBACK(onPressed), this);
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
  if (pointer_) {
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(pointer_));
    g_signal_handlers_disconnect_by_data(pointer_, this);
    g_object_unref(pointer_);
    pointer_ = nullptr;
  }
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
