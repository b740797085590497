#pragma once
// Taking a session down: what a stop reverts on the machine and forgets, in the order the stop
// runs it, over the connection controller's own steps.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection/errors/stop_cause.h"
#include "core/config/plan/core_config_builder.h"
#include "core/runner/core_runner.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "shell/settings/prefs_access.h"

namespace qv {

class SessionStartStore {
 public:
  using StoreSource = std::function<async::Future<PrefsStorePtr>()>;
  explicit SessionStartStore(StoreSource store) : store_(std::move(store)) {}

  // Stores the time, or removes the key for none. Never fails: a failure is one warning.
  async::Future<void> recordSessionStart(std::optional<async::WallTime> time);

 private:
  StoreSource store_;
};

// The generated files a stop deletes: names ending ".json" or ".sub", except the location
// caches ending ".servers.json".
bool isSessionConfigFile(const std::string& baseName);

// Deletes the session's generated files from the "configs" folder. Never fails.
void cleanUpSessionFiles(const CoreConfigFiles& files);

// "disconnect() called from:\n" and the frames of the current call stack.
std::string disconnectCallerLine();

// The steps of a stop that belong to the connection controller.
class SessionTeardownPort {
 public:
  virtual ~SessionTeardownPort() = default;
  // False once the controller is gone: the stop then touches nothing of it.
  virtual bool teardownAlive() const = 0;
  // Detached for a user's disconnect; the runner stays the controller's until the next swap.
  virtual std::shared_ptr<CoreRunner> detachForUserStop() = 0;
  // The limiter starts afresh and no reload's connection time is kept.
  virtual void resetForStop() = 0;
  virtual async::Future<void> recordSessionStart(std::optional<async::WallTime> time) = 0;
  // The status shows stopping (unless it already shows disconnected), with what follows.
  virtual void showStopping(const std::shared_ptr<CoreRunner>& core, AfterStop then) = 0;
  // The stop is over: the runner's final status when it is disconnected or in error, else the
  // constant disconnected status.
  virtual void showStopped(const std::shared_ptr<CoreRunner>& core) = 0;
  virtual async::Future<void> revertSessionProxy() = 0;
  virtual async::Future<void> releaseKillSwitch() = 0;
  virtual async::Future<void> cleanUpSessionFiles() = 0;
};

// The body of every queued stop. When the core's stop fails, the proxy revert, the kill-switch
// release and the file clean-up still run and the status still ends, then the failure reaches
// the caller. A stop followed by a reconnect keeps the kill switch armed across the gap.
async::Future<void> stopSession(SessionTeardownPort& port, AfterStop then = AfterStop::nothing);

}  // namespace qv
