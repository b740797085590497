/*
 * Takes a session down and clears what it left on the machine. stopSession drives the order
 * through SessionTeardownPort: detach and reset, stop the core, revert the proxy, release the kill
 * switch unless a reconnect follows, then delete the generated files. Because the controller can
 * disappear during an await, the port is asked whether it is alive before it is used again. The
 * other functions do single steps, and the start record and file clean-up swallow their own
 * failures so that they cannot break a stop.
 */
#include "connection/teardown/session_teardown.h"

#include <execinfo.h>
#include <fmt/format.h>

#include <cstdlib>
#include <exception>

#include "shell/log/app_log.h"
#include "platform/async/errors.h"
#include "shell/settings/settings_list.h"

namespace qv {

async::Future<void> SessionStartStore::recordSessionStart(std::optional<async::WallTime> time) {
  std::string failure;
  try {
    auto pendingStore = store_();
    auto store = co_await pendingStore;
    if (time) {
      // Stored as whole milliseconds since the clock's epoch, so 1.5 s after it is written as
      // 1500.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
      auto pendingWrite = store->setInt(settings::sessionStartedAt.key, ms);
      co_await pendingWrite;
    } else {
      auto pendingRemove = store->remove(settings::sessionStartedAt.key);
      co_await pendingRemove;
    }
  } catch (...) {
    failure = async::errorMessage(std::current_exception());
  }
  if (!failure.empty()) appLogWrite("vpn", "session-start persist failed: " + failure, AppLogLevel::warning);
}

bool isSessionConfigFile(const std::string& baseName) {
  auto endsWith = [&](std::string_view tail) {
    // The size test must come first: for a name shorter than the tail the subtraction would wrap
    // around.
    return baseName.size() >= tail.size() && baseName.compare(baseName.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Has to precede the ".json" test, because "7.servers.json" ends with both and must be kept.
  if (endsWith(".servers.json")) return false;
  return endsWith(".json") || endsWith(".sub");
}

void cleanUpSessionFiles(const CoreConfigFiles& files) {
  try {
    purgeConfigFiles(files, "disconnect cleanup", isSessionConfigFile);
  } catch (...) {
    // The purge logs what it could not delete; a folder that cannot even be listed leaves
    // nothing more to do at a stop.
  }
}

std::string disconnectCallerLine() {
  void* frames[32];
  const int count = backtrace(frames, 32);
  std::string line = "disconnect() called from:";
  char** symbols = backtrace_symbols(frames, count);
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) line += fmt::format("\n#{} {}", i - 1, symbols ? symbols[i] : "?");
  // The symbols come as one allocated block, so a single free releases them all; it may also be
  // null, in which case the frames were printed as "?".
  std::free(symbols);
  return line;
}

async::Future<void> stopSession(SessionTeardownPort& port, AfterStop then) {
  const bool keepKillSwitch = then == AfterStop::reconnect;
  auto core = port.detachForUserStop();
  port.resetForStop();
  // Must stay ahead of the first co_await: after a suspension the stack would show whoever resumed
  // the coroutine, not who asked for the stop.
  appLogWrite("vpn", disconnectCallerLine());
  // Not awaited, so a slow settings write does not hold up the stop.
  port.recordSessionStart(std::nullopt).detach();
  std::exception_ptr stopFailure;
  if (core) {
    port.showStopping(core, then);
    try {
      auto pendingStop = core->stopCore();
      co_await pendingStop;
    } catch (...) {
      // Kept until the end so that the remaining steps still run.
      stopFailure = std::current_exception();
    }
    if (!port.teardownAlive()) co_return;
    port.showStopped(core);
  }
  auto pendingRevert = port.revertSessionProxy();
  co_await pendingRevert;
  if (!port.teardownAlive()) co_return;
  if (!keepKillSwitch) {
    auto pendingRelease = port.releaseKillSwitch();
    co_await pendingRelease;
    if (!port.teardownAlive()) co_return;
  }
  auto pendingCleanUp = port.cleanUpSessionFiles();
  co_await pendingCleanUp;
  if (stopFailure) std::rethrow_exception(stopFailure);
}

}  // namespace qv
