#pragma once
// Starting cores inside transient systemd user scopes ("quorvane-core-*"), so that a core can
// be found, stopped and cleaned up as a unit, with the switch that turns scopes off for the
// rest of the run when systemd-run lets us down.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/host/core_launch.h"
#include "core/runner/host/process_runner.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/files/files.h"

namespace qv {

enum class ScopeLaunchState { unknown, core, wrapper };
std::string toString(ScopeLaunchState state);

class CoreScopeManager {
 public:
  struct Dependencies {
    HostRunner runner = defaultHostRunner();
    async::Clock* clock = nullptr;  // none: the current clock
    // The first command-line element of a process, none when unreadable or empty.
    std::function<std::optional<std::string>(std::int64_t pid)> argv0Of;
    files::EnvLookup env = files::processEnvironment();
    std::int64_t ownPid = 0;  // 0: this process
  };

  CoreScopeManager();
  explicit CoreScopeManager(Dependencies deps);

  // The systemd-run path when cores can run in a user scope; one lookup at a time, a found
  // path kept for the run, a failed lookup retried 300 s later.
  async::Future<std::optional<std::string>> lookUpSystemdRun();
  // Whether the last finished lookup found a path.
  bool hasUserScopes() const;
  async::Future<bool> hasUserScopesAsync();

  // The scoped command for the core, or none when scopes are off, unavailable, or the command
  // cannot be passed to systemd-run unchanged.
  async::Future<std::optional<ScopedSpawn>> wrapInUserScope(std::string corePath, std::vector<std::string> coreArguments);
  // Switches scopes off for the rest of the run; only the first call logs.
  void disableScopeForRun(const std::string& reason);
  bool scopeOff() const { return scopeOff_; }

  ScopeLaunchState classifyScopedProcess(std::int64_t pid, const std::string& corePath) const;

  const HostRunner& runner() const { return deps_.runner; }
  async::Clock& clock() const;
  const std::string& systemdRunPath() const { return systemdRunPath_; }
  async::Duration walkLimit() const { return walkLimit_; }
  void setWalkLimit(async::Duration limit) { walkLimit_ = limit; }
  std::optional<async::MonoTime> walkGivenUpAt() const { return walkGivenUpAt_; }
  void setWalkGivenUpAt(std::optional<async::MonoTime> at) { walkGivenUpAt_ = at; }

 private:
  async::Future<std::optional<std::string>> runLookup();

  Dependencies deps_;
  async::Duration walkLimit_ = std::chrono::seconds(3);
  std::optional<async::Future<std::optional<std::string>>> systemdRunLookup_;
  std::optional<async::MonoTime> lookupFailedAt_;
  bool scopeOff_ = false;
  std::optional<async::MonoTime> walkGivenUpAt_;
  std::string systemdRunPath_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The app-wide manager, made at first use and kept for the run.
CoreScopeManager& coreScopeManager();

}  // namespace qv
