/*
 * Settles a close request in one coroutine: it reads the stored choice, checks whether the tray
 * can take the window, asks the user only when nothing is stored and the tray is available, and
 * then hides, minimises or quits. Failures of the setting, the icon wait, the host probe and the
 * prompt become plain values, so they cannot stop the decision halfway.
 */
#include "desktop/window/close_decision.h"

#include <exception>

#include "desktop/window/desktop_window.h"
#include "platform/async/timer.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {
constexpr std::string_view kTag = "desktop-window";
}  // namespace

std::string_view toString(ClosePromptChoice choice) {
  switch (choice) {
    case ClosePromptChoice::hideToTray: return "hideToTray";
    case ClosePromptChoice::quit: return "quit";
  }
  return "?";
}

std::string toText(ClosePromptChoice choice) { return "ClosePromptChoice." + std::string(toString(choice)); }

async::Future<void> handleWindowClose(async::Future<bool> iconReady, ClosePrompt prompt, CloseDecisionPorts ports) {
  async::Clock& clock = ports.clock ? *ports.clock : async::currentClock();

  // Three states: empty means not chosen yet and may lead to the prompt, while a failed read
  // becomes false and quits.
  std::optional<bool> closeToTray;
  try {
    auto reading = ports.readCloseToTray();
    closeToTray = co_await reading;
  } catch (...) {
    noteDropped(kTag, "reading the close choice", std::current_exception());
    closeToTray = false;
  }

  bool iconUp = false;
  try {
    auto waiting = async::timeout(iconReady, kCloseIconWait, clock);
    iconUp = co_await waiting;
  } catch (...) {
    iconUp = false;  // no answer within the second: the icon is not up
  }
  bool hostPresent = false;
  if (iconUp) {
    try {
      auto probing = ports.probe();
      hostPresent = co_await probing;
    } catch (...) {
      noteDropped(kTag, "tray host check", std::current_exception());
    }
  }
  const bool trayAvailable = iconUp && hostPresent;

  // Tests for an absent value, not for false: a stored false skips the prompt and quits.
  if (!closeToTray && trayAvailable && prompt) {
    if (*ports.promptOpen) co_return;  // the open prompt answers this close too
    *ports.promptOpen = true;
    std::optional<ClosePromptChoice> choice;
    try {
      auto asking = prompt();
      choice = co_await asking;
    } catch (...) {
      noteDropped(kTag, "close prompt", std::current_exception());
      choice.reset();
    }
    *ports.promptOpen = false;
    // The tray may have been disposed during the wait; then the answer is neither stored nor acted
    // on.
    if (!choice || (ports.disposed && ports.disposed())) co_return;
    closeToTray = *choice == ClosePromptChoice::hideToTray;
    try {
      auto writing = ports.writeCloseToTray(*closeToTray);
      co_await writing;
    } catch (...) {
      noteDropped(kTag, "persisting close choice", std::current_exception());
    }
  }

  bool quit = true;
  if (closeToTray == true) {
    if (trayAvailable) {
      auto hiding = hideWindowToTray();
      quit = !(co_await hiding);
    } else {
      quit = !desktopWindow().minimize();
    }
  }
  if (quit) {
    auto quitting = ports.quit(std::string(kWindowCloseQuitReason));
    co_await quitting;
  }
}

}  // namespace qv
