#pragma once
// The application's hold on its one native main window, which the launcher creates: a guarded
// adapter (every native call runs inside one guard; a failure turns into false or none), the
// window's events with a close request the application may cancel, and the two moves that the
// tray and the hidden start share.
//
//   desktopWindow().setCloseHandler([] { return handleWindowClose(...); });  // also listens
//   auto sub = desktopWindow().events().listen([](DesktopWindowEvent e) { ... });
//   auto hidden = hideWindowToTray();      // taskbar entry off, window hidden, notifier false
//   auto shown = showMainWindow();          // nothing once the tray was torn down for quitting

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string_view>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"

namespace qv {

enum class DesktopWindowEvent { focus, blur, maximize, unmaximize, minimize, restore, moved, resized };
// The member's name; toText gives "DesktopWindowEvent." and the name.
std::string_view toString(DesktopWindowEvent event);
std::string toText(DesktopWindowEvent event);

// What a native window reports, before the adapter maps it.
enum class NativeWindowEvent { closeRequested, resized, moved, maximized, minimized, restored, blurred, focused };

// The restore rule, kept in one place for every listener: a restore after a minimise is a
// restore, one after a maximise (without a minimise) an unmaximise.
class WindowEventMapper {
 public:
  void seed(bool maximised, bool minimised) {
    maximised_ = maximised;
    minimised_ = minimised;
  }
  // None for a close request, which is not an event of the stream.
  std::optional<DesktopWindowEvent> map(NativeWindowEvent event);
  bool maximised() const { return maximised_; }
  bool minimised() const { return minimised_; }

 private:
  bool maximised_ = false;
  bool minimised_ = false;
};

// The toplevel window that holds the widget, or null while it sits in no window.
GtkWindow* toplevelWindowOf(GtkWidget* widget);

// A window's native events until the subscription ends. onEvent answers true to cancel a close
// request (the window stays); it is called for other events too, where the answer is unused.
// A null window gives an empty subscription.
async::Subscription listenNativeWindow(GtkWindow* window, std::function<bool(NativeWindowEvent)> onEvent);

// A window's events, mapped with the restore rule, until the subscription ends.
async::Subscription listenWindowEvents(GtkWindow* window, std::function<void(DesktopWindowEvent)> onEvent);

class DesktopWindow {
 public:
  using Resolver = std::function<GtkWindow*()>;
  using CloseHandler = std::function<async::Future<void>()>;

  DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // The native window; a found one is kept for later calls, none is asked again next time.
  GtkWindow* resolve();
  bool focus();
  bool show();
  bool hide();
  bool minimize();
  bool setTaskbarVisible(bool visible);
  // Registers the one native listener; does nothing while one is registered or no window is
  // found (a later call tries again).
  void listen();
  // Closes the window past the close handler; false when there is no window or it failed.
  bool forceClose();
  std::optional<bool> isMinimized();
  std::optional<bool> isVisible();
  bool maximised() const { return mapper_.maximised(); }
  bool minimised() const { return mapper_.minimised(); }

  void setCloseHandler(CloseHandler handler);
  void resetCloseHandler();
  bool hasCloseHandler() const { return static_cast<bool>(closeHandler_); }
  async::Stream<DesktopWindowEvent> events() const { return events_.stream(); }

  // Tests and the start-up: how the window is found (by default the application's main window).
  void setResolver(Resolver resolver);
  // Tests: forgets the window, the listener, the handler, the flags and the module state.
  void resetForTests();

 private:
  template <class Call>
  bool command(std::string_view name, Call&& call);
  template <class Query>
  std::optional<bool> query(std::string_view name, Query&& ask);
  bool onNative(NativeWindowEvent event);

  Resolver resolver_;
  GtkWindow* window_ = nullptr;  // weak: cleared when the window goes
  std::optional<async::Subscription> listener_;
  WindowEventMapper mapper_;
  async::StreamController<DesktopWindowEvent> events_ = async::StreamController<DesktopWindowEvent>::broadcast();
  CloseHandler closeHandler_;
  bool forceClosing_ = false;
};

// The one adapter of the process.
DesktopWindow& desktopWindow();

// When the window was last hidden to the tray (monotonic); none while it is shown.
std::optional<async::MonoTime>& lastHiddenAt();
// Set once the tray is disposed for quitting; from then on the window is never shown again.
bool& trayTornDown();

// Shows, then focuses the window, tells windowVisibleNotifier true; nothing after the tray was
// torn down.
async::Future<void> showMainWindow();
// Hides the window and its taskbar entry; true (and windowVisibleNotifier false) when hidden.
// A failed hide puts the taskbar entry back.
async::Future<bool> hideWindowToTray();
// Drops the close handler, then closes the window for good.
async::Future<void> forceCloseWindow();

}  // namespace qv
