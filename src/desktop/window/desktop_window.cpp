/*
 * Drives the main GTK window and turns its raw signals into the application's window events.
 * Signals go through plain callbacks to a listener, which answers close requests and passes the
 * rest through a mapper that remembers maximise and minimise. Commands and queries look the window
 * up on first use, hold it weakly and report a missing window through their result. The functions
 * at the end combine these commands with the visibility notifier, the last hidden time and the
 * teardown flag.
 */
#include "desktop/window/desktop_window.h"

#include <memory>
#include <string>

#include "shell/lifecycle/app_visibility.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

constexpr std::string_view kWindowLogTag = "desktop-window";

// The user data shared by the five signal callbacks. The last geometry is kept because a configure
// event doesn't say whether position or size changed; placed stays false until the first one has
// been recorded.
struct NativeWatch {
  std::function<bool(NativeWindowEvent)> onEvent;
  int x = 0, y = 0, width = 0, height = 0;
  bool placed = false;
};

// Kept alive by the subscription's cancel function. It owns watch, which is deleted there after
// the signals are disconnected.
struct NativeHandle {
  GtkWindow* window = nullptr;  // weak: cleared when the window goes
  gulong ids[5] = {0, 0, 0, 0, 0};
  NativeWatch* watch = nullptr;
};

// No exception may leave a toolkit callback: a failing listener is noted and the event goes on.
bool tell(NativeWatch* w, NativeWindowEvent event) {
  bool cancel = false;
  bestEffort(kWindowLogTag, "window event", [&] {
    if (w->onEvent) cancel = w->onEvent(event);
  });
  return cancel;
}

// TRUE stops GTK's default handling, which would destroy the window; FALSE lets the close proceed.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  return tell(static_cast<NativeWatch*>(data), NativeWindowEvent::closeRequested) ? TRUE : FALSE;
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  tell(static_cast<NativeWatch*>(data), NativeWindowEvent::focused);
  return FALSE;
}

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  tell(static_cast<NativeWatch*>(data), NativeWindowEvent::blurred);
  return FALSE;
}

gboolean onStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<NativeWatch*>(data);
  const auto changed = event->changed_mask;
  const auto now = event->new_window_state;
  // new_window_state holds the full state, so changed_mask is needed as well. Without it, a focus
  // change on a maximised window would report another maximise.
  const bool maximisedNow = (changed & GDK_WINDOW_STATE_MAXIMIZED) && (now & GDK_WINDOW_STATE_MAXIMIZED);
  const bool minimisedNow = (changed & GDK_WINDOW_STATE_ICONIFIED) && (now & GDK_WINDOW_STATE_ICONIFIED);
  const bool leftMaximised = (changed & GDK_WINDOW_STATE_MAXIMIZED) && !(now & GDK_WINDOW_STATE_MAXIMIZED);
  const bool leftMinimised = (changed & GDK_WINDOW_STATE_ICONIFIED) && !(now & GDK_WINDOW_STATE_ICONIFIED);
  if (maximisedNow) tell(w, NativeWindowEvent::maximized);
  if (minimisedNow) tell(w, NativeWindowEvent::minimized);
  // One restore for a change that leaves either state; the mapper decides what it means.
  if (leftMaximised || leftMinimised) tell(w, NativeWindowEvent::restored);
  return FALSE;
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<NativeWatch*>(data);
  // The first configure event only records the geometry. After that, going from x 100 to x 120 at
  // the same size reports moved but not resized.
  if (w->placed) {
    if (event->x != w->x || event->y != w->y) tell(w, NativeWindowEvent::moved);
    if (event->width != w->width || event->height != w->height) tell(w, NativeWindowEvent::resized);
  }
  w->placed = true;
  w->x = event->x;
  w->y = event->y;
  w->width = event->width;
  w->height = event->height;
  return FALSE;
}

// The launcher's main window: the application's first window (the lowest id).
GtkWindow* applicationMainWindow() {
  GApplication* app = g_application_get_default();
  if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
  GtkWindow* best = nullptr;
  guint bestId = 0;
  for (GList* l = gtk_application_get_windows(GTK_APPLICATION(app)); l; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    const guint id = GTK_IS_APPLICATION_WINDOW(window) ? gtk_application_window_get_id(GTK_APPLICATION_WINDOW(window)) : 0;
    // Windows without an application id count as 0 and are kept only until one with an id turns
    // up. For ids 0, 3, 2 the choice goes from 0 to 3 and ends at 2.
    if (!best || (id != 0 && (bestId == 0 || id < bestId))) {
      best = window;
      bestId = id;
    }
  }
  return best;
}

}  // namespace

std::string_view toString(DesktopWindowEvent event) {
  switch (event) {
    case DesktopWindowEvent::focus: return "focus";
    case DesktopWindowEvent::blur: return "blur";
    case DesktopWindowEvent::maximize: return "maximize";
    case DesktopWindowEvent::unmaximize: return "unmaximize";
    case DesktopWindowEvent::minimize: return "minimize";
    case DesktopWindowEvent::restore: return "restore";
    case DesktopWindowEvent::moved: return "moved";
    case DesktopWindowEvent::resized: return "resized";
  }
  return "?";
}

std::string toText(DesktopWindowEvent event) { return "DesktopWindowEvent." + std::string(toString(event)); }

std::optional<DesktopWindowEvent> WindowEventMapper::map(NativeWindowEvent event) {
  switch (event) {
    case NativeWindowEvent::closeRequested: return std::nullopt;
    case NativeWindowEvent::resized: return DesktopWindowEvent::resized;
    case NativeWindowEvent::moved: return DesktopWindowEvent::moved;
    case NativeWindowEvent::maximized: maximised_ = true; return DesktopWindowEvent::maximize;
    case NativeWindowEvent::minimized: minimised_ = true; return DesktopWindowEvent::minimize;
    case NativeWindowEvent::restored:
      // Minimised is checked first: a maximised window that was minimised comes back maximised, so
      // maximised_ must stay set for the later unmaximize. With neither flag set, the event is a
      // plain restore.
      if (minimised_) {
        minimised_ = false;
        return DesktopWindowEvent::restore;
      }
      if (maximised_) {
        maximised_ = false;
        return DesktopWindowEvent::unmaximize;
      }
      return DesktopWindowEvent::restore;
    case NativeWindowEvent::blurred: return DesktopWindowEvent::blur;
    case NativeWindowEvent::focused: return DesktopWindowEvent::focus;
  }
  return std::nullopt;
}

GtkWindow* toplevelWindowOf(GtkWidget* widget) {
  if (!widget) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  // For a widget outside a window, GTK returns its topmost ancestor, so both the toplevel state
  // and the type are checked before the cast.
  if (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) return nullptr;
  return GTK_WINDOW(top);
}

// Connects the five signals and returns the subscription that undoes it. onEvent's result matters
// only for closeRequested, where true keeps the window open. A null window gives an empty
// subscription.
async::Subscription listenNativeWindow(GtkWindow* window, std::function<bool(NativeWindowEvent)> onEvent) {
  if (!window) return {};
  auto handle = std::make_shared<NativeHandle>();
  handle->window = window;
  handle->watch = new NativeWatch{std::move(onEvent)};
  // GLib writes null here when the window goes, so a later cancel doesn't touch a dead object. The
  // handle lives on the heap, which keeps this address stable.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&handle->window));
  gtk_widget_add_events(GTK_WIDGET(window), GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  handle->ids[0] = g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), handle->watch);
  handle->ids[1] = g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocusIn), handle->watch);
  handle->ids[2] = g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocusOut), handle->watch);
  handle->ids[3] = g_signal_connect(window, "window-state-event", G_CALLBACK(onStateEvent), handle->watch);
  handle->ids[4] = g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), handle->watch);
  return async::Subscription([handle] {
    if (handle->window) {
      for (gulong id : handle->ids) {
        if (id) g_signal_handler_disconnect(handle->window, id);
      }
      // GLib must forget the address before the handle is freed, or it would later write into
      // released memory.
      g_object_remove_weak_pointer(G_OBJECT(handle->window), reinterpret_cast<gpointer*>(&handle->window));
      handle->window = nullptr;
    }
    delete handle->watch;
    handle->watch = nullptr;
  });
}

namespace {
GdkWindowState nativeState(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that isn't realised has no GdkWindow yet and counts as neither maximised nor
  // minimised.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}
}  // namespace

async::Subscription listenWindowEvents(GtkWindow* window, std::function<void(DesktopWindowEvent)> onEvent) {
  if (!window) return {};
  auto mapper = std::make_shared<WindowEventMapper>();
  const auto state = nativeState(window);
  // Seeding from the current state lets the first restore of an already maximised window come out
  // as unmaximize.
  mapper->seed(state & GDK_WINDOW_STATE_MAXIMIZED, state & GDK_WINDOW_STATE_ICONIFIED);
  return listenNativeWindow(window, [mapper, onEvent = std::move(onEvent)](NativeWindowEvent native) {
    if (const auto event = mapper->map(native)) onEvent(*event);
    // This listener only observes, so it does not hold back a close.
    return false;
  });
}

DesktopWindow::DesktopWindow() : resolver_(applicationMainWindow) {}

// Caches the window once found. The weak pointer empties window_ when that window goes, and a
// failed lookup caches nothing, so in both cases the next call asks the resolver again.
GtkWindow* DesktopWindow::resolve() {
  if (window_) return window_;
  GtkWindow* found = nullptr;
  bestEffort(kWindowLogTag, "resolve", [&] { found = resolver_ ? resolver_() : nullptr; });
  if (found) {
    window_ = found;
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  return window_;
}

// Common path of the window commands: false without a window, otherwise the outcome of the guarded
// call. Success means the request was made; the window manager may still decide differently, for
// instance on minimising.
template <class Call>
bool DesktopWindow::command(std::string_view name, Call&& call) {
  GtkWindow* window = resolve();
  if (!window) return false;
  return bestEffort(kWindowLogTag, name, [&] { call(window); });
}

// An empty answer means unknown, either because there is no window or because the question failed,
// and differs from false.
template <class Query>
std::optional<bool> DesktopWindow::query(std::string_view name, Query&& ask) {
  GtkWindow* window = resolve();
  if (!window) return std::nullopt;
  std::optional<bool> answer;
  bestEffort(kWindowLogTag, name, [&] { answer = ask(window); });
  return answer;
}

bool DesktopWindow::focus() {
  return command("focus", [](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
}

bool DesktopWindow::show() {
  return command("show", [](GtkWindow* w) {
    gtk_widget_show(GTK_WIDGET(w));
    // Showing a widget doesn't undo a minimise, so the window is deiconified as well.
    gtk_window_deiconify(w);
  });
}

bool DesktopWindow::hide() {
  return command("hide", [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

bool DesktopWindow::minimize() {
  return command("minimize", [](GtkWindow* w) { gtk_window_iconify(w); });
}

bool DesktopWindow::setTaskbarVisible(bool visible) {
  return command("setTaskbarVisible", [visible](GtkWindow* w) { gtk_window_set_skip_taskbar_hint(w, !visible); });
}

// May be called repeatedly: it returns if already listening, and without a window it leaves the
// listener unset so that a later call can try again.
void DesktopWindow::listen() {
  if (listener_) return;
  GtkWindow* window = resolve();
  if (!window) return;
  bestEffort(kWindowLogTag, "listen", [&] {
    const auto state = nativeState(window);
    mapper_.seed(state & GDK_WINDOW_STATE_MAXIMIZED, state & GDK_WINDOW_STATE_ICONIFIED);
    listener_ = listenNativeWindow(window, [this](NativeWindowEvent event) { return onNative(event); });
  });
}

// True keeps the window open. That happens only for a close request with a handler set and no
// forced close pending; the other events are mapped and published.
bool DesktopWindow::onNative(NativeWindowEvent event) {
  if (event == NativeWindowEvent::closeRequested) {
    if (forceClosing_) {
      // The pass is good for one close request; the next one goes to the handler again.
      forceClosing_ = false;
      return false;
    }
    if (!closeHandler_) return false;
    // The window stays; the handler decides what happens to it, without holding the toolkit.
    auto handler = closeHandler_;
    // Called through the copy, because closeHandler_ can be cleared while the handler runs, as
    // forceCloseWindow does.
    auto running = handler();
    running.onComplete([](const async::Future<void>& done) {
      if (auto error = done.error()) noteDropped(kWindowLogTag, "close handler", error);
    });
    return true;
  }
  if (const auto mapped = mapper_.map(event)) events_.add(*mapped);
  return false;
}

bool DesktopWindow::forceClose() {
  // Set before the close is asked for, so the delete-event it causes finds the flag. If the
  // command fails it is taken back, or the user's next close would bypass the handler.
  forceClosing_ = true;
  const bool closed = command("forceClose", [](GtkWindow* w) { gtk_window_close(w); });
  if (!closed) forceClosing_ = false;
  return closed;
}

std::optional<bool> DesktopWindow::isMinimized() {
  return query("isMinimized", [](GtkWindow* w) { return (nativeState(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

std::optional<bool> DesktopWindow::isVisible() {
  return query("isVisible", [](GtkWindow* w) {
    return gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_widget_get_mapped(GTK_WIDGET(w));
  });
}

// Starts listening too, since the handler is reached only through the native events. If no window
// exists yet, the handler is stored but a later listen() has to connect it.
void DesktopWindow::setCloseHandler(CloseHandler handler) {
  closeHandler_ = std::move(handler);
  listen();
}

// The listener stays connected, so window events go on while a close request is let through.
void DesktopWindow::resetCloseHandler() { closeHandler_ = nullptr; }

// Takes effect at the next lookup; a window already cached stays in use until it goes.
void DesktopWindow::setResolver(Resolver resolver) {
  resolver_ = std::move(resolver);
}

void DesktopWindow::resetForTests() {
  listener_.reset();
  // Otherwise the old window's end would clear window_ even after it points at another one.
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  window_ = nullptr;
  resolver_ = applicationMainWindow;
  mapper_ = {};
  closeHandler_ = nullptr;
  forceClosing_ = false;
  lastHiddenAt().reset();
  trayTornDown() = false;
}

DesktopWindow& desktopWindow() {
  static DesktopWindow* window = new DesktopWindow();  // lives as long as the process
  return *window;
}

// The monotonic time of the last successful hide to the tray, emptied when the window is shown
// again.
std::optional<async::MonoTime>& lastHiddenAt() {
  static std::optional<async::MonoTime> at;
  return at;
}

// While true, showMainWindow does nothing.
bool& trayTornDown() {
  static bool tornDown = false;
  return tornDown;
}

async::Future<void> showMainWindow() {
  if (trayTornDown()) return async::makeReady();
  auto& window = desktopWindow();
  // Visibility is announced and the hidden time cleared whether or not the show succeeds; focus is
  // requested only after a successful show.
  windowVisibleNotifier().set(true);
  lastHiddenAt().reset();
  window.setTaskbarVisible(true);
  if (window.show()) window.focus();
  return async::makeReady();
}

// The notifier and the hidden time change only once the hide has succeeded. A false result makes
// handleWindowClose quit.
async::Future<bool> hideWindowToTray() {
  auto& window = desktopWindow();
  window.setTaskbarVisible(false);
  if (window.hide()) {
    windowVisibleNotifier().set(false);
    lastHiddenAt() = async::currentClock().monotonicNow();
    return async::makeReady(true);
  }
  // A window still on screen must keep its taskbar entry, or it can be lost behind others.
  window.setTaskbarVisible(true);
  return async::makeReady(false);
}

async::Future<void> forceCloseWindow() {
  auto& window = desktopWindow();
  // Without a handler the delete-event passes; the flag set by forceClose covers a handler
  // installed again before that event arrives.
  window.resetCloseHandler();
  window.forceClose();
  return async::makeReady();
}

}  // namespace qv
