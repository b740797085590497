#pragma once
// What happens when the user closes the main window: hide it to the tray, minimise it, ask once
// which of the two the user wants, or quit. A close request is never lost: a hide or minimise
// that fails ends in quitting.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/window/tray_host_probe.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv {

enum class ClosePromptChoice { hideToTray, quit };
std::string_view toString(ClosePromptChoice choice);
// "ClosePromptChoice." and the member's name.
std::string toText(ClosePromptChoice choice);

// The question shown on a close while the choice is not made; none when it was dismissed or
// could not be shown.
using ClosePrompt = std::function<async::Future<std::optional<ClosePromptChoice>>()>;

inline constexpr auto kCloseIconWait = std::chrono::seconds(1);
inline constexpr std::string_view kWindowCloseQuitReason = "window close";

// What the decision reaches of the rest of the application.
struct CloseDecisionPorts {
  // The stored close-to-tray choice; none while unset. A failure or another type counts as false.
  std::function<async::Future<std::optional<bool>>()> readCloseToTray;
  // Stores the answer through the setting's notifier, which shows it at once.
  std::function<async::Future<void>(bool)> writeCloseToTray;
  TrayHostProbe probe;
  std::function<async::Future<void>(std::string reason)> quit;
  // The tray controller was disposed (while the prompt was open, say).
  std::function<bool()> disposed;
  // Shared by every close request: while a prompt is open, further requests do nothing.
  std::shared_ptr<bool> promptOpen = std::make_shared<bool>(false);
  async::Clock* clock = nullptr;
};

async::Future<void> handleWindowClose(async::Future<bool> iconReady, ClosePrompt prompt, CloseDecisionPorts ports);

}  // namespace qv
