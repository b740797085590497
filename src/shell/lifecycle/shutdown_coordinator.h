#pragma once
// The one way the application ends: a quit that runs once, stops the core within a bounded
// time, reverts the system proxy, sweeps leftover cores, flushes the logs and exits with 0,
// with a deadline that forces the exit when a step hangs.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace qv {

class AppQuit {
 public:
  using Action = std::function<async::Future<void>()>;
  virtual ~AppQuit() = default;
  // Completes only when the process does not exit (an exit action that returns, in tests).
  virtual async::Future<void> quit(std::string reason, bool withWindow = true) = 0;
  // The tray hands over how to remove itself and hide the window, and how to close it for good.
  virtual void bindWindowHooks(Action trayDispose, Action windowForceClose) = 0;
};

struct ShutdownOptions {
  std::chrono::milliseconds deadline{5000};
  std::function<void(int)> exitAction;
  std::function<async::Future<void>()> coreCleanup;
  std::function<void()> killAction;
  std::function<void()> firstExtraHook;
  std::function<void()> secondExtraHook;
  std::function<async::Future<void>()> logFlush;
  // Waits for the settings writes still on their way: each runs on a worker thread, and the
  // exit would end one that a change made just before the quit asked for. None: no wait.
  std::function<async::Future<void>()> settingsFlush;
  // None: the connection controller is marked quitting through the session port.
  std::function<void()> quittingMark;
};

// The defaults of the running application: exit the process, sweep with the reason
// "shutdown", kill the spawned cores, the bounded exit flush of the logs. The provider below
// adds the bounded wait for the settings writes of its container's store.
ShutdownOptions defaultShutdownOptions();

// How long the quit waits for the settings writes still on their way (a write is a few
// kilobytes; a disk that takes longer is not waited for).
inline constexpr std::chrono::milliseconds kSettingsFlushWait{1000};

class ShutdownCoordinator final : public AppQuit {
 public:
  ShutdownCoordinator(state::Ref& ref, ShutdownOptions options = defaultShutdownOptions());
  ~ShutdownCoordinator() override;

  async::Future<void> quit(std::string reason, bool withWindow = true) override;
  void bindWindowHooks(Action trayDispose, Action windowForceClose) override;

  bool isQuitting() const { return quitting_; }

 private:
  void armDeadline();
  void runFinalHooks();
  void onDeadline();
  async::Future<void> coreSteps();

  state::Ref& ref_;
  ShutdownOptions options_;
  bool quitting_ = false;
  bool exited_ = false;
  async::Timer deadline_;
  Action trayDispose_;
  Action windowForceClose_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

// The quit's stale-core sweep with the reason "shutdown". The start-up binds the core runner's
// sweep; without it the quit only notes the reason and leaves the cores this run remembers to
// the final hooks.
using CoreCleanup = std::function<async::Future<void>()>;
extern const state::Provider<std::function<async::Future<void>()>> shutdownCoreCleanupProvider;

extern const state::Provider<std::shared_ptr<ShutdownCoordinator>> appShutdownProvider;

// The quit without a binding: every quit fails, so a container built without the root's
// override cannot end the process by accident.
class UnboundAppQuit final : public AppQuit {
 public:
  async::Future<void> quit(std::string reason, bool withWindow = true) override;
  void bindWindowHooks(Action trayDispose, Action windowForceClose) override;
};

extern const state::Provider<std::shared_ptr<AppQuit>> appQuitProvider;

// Tests: the core sweep that the default clean-up started last, if any.
std::string lastCoreSweepReasonForTests();

}  // namespace qv
