#pragma once
// The close prompt: the application's dialog over the root navigator, asking whether closing
// the window should hide it to the tray or quit.

#include <functional>
#include <optional>

#include <gtkmm/widget.h>

#include "desktop/window/close_decision.h"

namespace qv {

// The widget the dialog opens over at the moment of the request; null while not mounted.
using NavigatorContext = std::function<Gtk::Widget*()>;

// "Close" gives quit, "Minimize to tray" hideToTray, any other way out none; none at once when
// the navigator is not mounted (not in a window, or gone).
async::Future<std::optional<ClosePromptChoice>> showClosePrompt(const NavigatorContext& navigator);

}  // namespace qv
