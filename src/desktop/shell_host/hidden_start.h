#pragma once
// The hidden start: right after launch the window goes into the tray, but only once a tray
// icon can really be seen and only while the user has not begun to use the window.

#include <functional>
#include <optional>
#include <string>

#include "desktop/window/tray_host_probe.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv {

inline constexpr auto kTrayIconWait = std::chrono::seconds(10);
inline constexpr auto kHiddenStartFrameWait = std::chrono::seconds(3);
inline constexpr auto kHiddenStartShowWait = std::chrono::seconds(3);
inline constexpr auto kVisibilityPollStep = std::chrono::milliseconds(50);
inline constexpr auto kTrayHostProbeStep = std::chrono::seconds(2);
inline constexpr auto kTrayHostProbeWindow = std::chrono::seconds(30);
inline constexpr int kTrayHostProbeLimit = 16;

// "linux hidden start: " + text under "startup".
void logHiddenStart(const std::string& text);

struct HiddenStartInputs {
  async::Future<void> takeover;    // completes at the user's first interaction
  async::Future<void> firstFrame;  // completes when the first frame is drawn
  async::Future<bool> iconReady;   // the tray icon's readiness
  TrayHostProbe probe;             // whether a tray host is registered
  std::function<std::optional<bool>()> isVisible;  // none counts as not visible
  std::function<async::Future<bool>()> hideToTray;
  async::Clock* clock = nullptr;
};

// True when the window was hidden into the tray. Never fails: every wait is bounded and every
// error leaves the window on screen with one log line saying why.
async::Future<bool> hideToTrayWhenHostReady(HiddenStartInputs inputs);

// What watchWindowTakeover needs of the first-interaction watcher.
class TakeoverWatch {
 public:
  virtual ~TakeoverWatch() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual async::Future<void> takeover() = 0;
  // "key", "pointer", "focus" or "maximize"; empty while the user has not acted.
  virtual std::string kind() const = 0;
};

using HiddenStartRoutine = std::function<async::Future<bool>(async::Future<void> takeover)>;

// Runs the hidden start while the watcher listens; logs how the user took the window over when
// they did. An error of the routine passes through after the same clean-up.
async::Future<bool> watchWindowTakeover(HiddenStartRoutine routine, TakeoverWatch& watcher);

}  // namespace qv
