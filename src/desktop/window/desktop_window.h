#pragma once
// The application's hold on its one native main window: its events, the visibility query and
// the move that hides it into the tray. The window itself belongs to the launcher.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string_view>

#include "platform/async/subscription.h"

namespace qv {

enum class DesktopWindowEvent { blur, focus, maximize, minimize, moved, resized, restore, unmaximize };
std::string_view toString(DesktopWindowEvent event);

// The toplevel window that holds the widget, or null while it sits in no window.
GtkWindow* toplevelWindowOf(GtkWidget* widget);

// The window's events, told on the main loop until the subscription ends. A null window gives
// an empty subscription.
async::Subscription listenWindowEvents(GtkWindow* window, std::function<void(DesktopWindowEvent)> onEvent);

// Whether the window is on screen; none when there is no window to ask.
std::optional<bool> windowIsVisible(GtkWindow* window);

// Hides the window into the tray and tells windowVisibleNotifier; false when there is no
// window to hide.
bool hideWindowToTray(GtkWindow* window);

}  // namespace qv
