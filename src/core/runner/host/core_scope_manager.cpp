/*
 * Finds out whether cores can be started through systemd-run and builds the command for it.
 * wrapInUserScope waits for lookUpSystemdRun, whose single stored future is shared by its callers,
 * and returns nothing when the core has to be spawned directly. disableScopeForRun is a one-way
 * switch that makes later wraps return nothing without a lookup. Once a scoped process is started,
 * classifyScopedProcess tells from its command line whether it is still systemd-run or already the
 * core.
 */
#include "core/runner/host/core_scope_manager.h"

#include <unistd.h>

#include <fmt/format.h>

#include <random>

#include "core/runner/host/proc_fs.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

namespace qv {

namespace fs = std::filesystem;

namespace {
constexpr auto kLookupRetry = std::chrono::seconds(300);
constexpr auto kShowEnvironmentLimit = std::chrono::milliseconds(1500);
}  // namespace

std::string toString(ScopeLaunchState state) {
  switch (state) {
    case ScopeLaunchState::core:
      return "ScopeLaunchState.core";
    case ScopeLaunchState::wrapper:
      return "ScopeLaunchState.wrapper";
    case ScopeLaunchState::unknown:
      break;
  }
  return "ScopeLaunchState.unknown";
}

CoreScopeManager::CoreScopeManager() : CoreScopeManager(Dependencies{}) {}

CoreScopeManager::CoreScopeManager(Dependencies deps) : deps_(std::move(deps)) {
  if (!deps_.runner) deps_.runner = defaultHostRunner();
  if (!deps_.argv0Of) {
    deps_.argv0Of = [](std::int64_t pid) -> std::optional<std::string> {
      auto argv = ProcFs().readCmdline(pid);
      if (!argv || argv->empty() || argv->front().empty()) return std::nullopt;
      return argv->front();
    };
  }
  if (deps_.ownPid == 0) deps_.ownPid = ::getpid();
}

async::Clock& CoreScopeManager::clock() const { return deps_.clock ? *deps_.clock : async::currentClock(); }

async::Future<std::optional<std::string>> CoreScopeManager::lookUpSystemdRun() {
  // Only a failed lookup sets this time, so a found path does not expire. Both fields are cleared
  // together: with the old future left in place, the check below would go on returning the
  // failure.
  if (lookupFailedAt_ && clock().monotonicNow() - *lookupFailedAt_ >= kLookupRetry) {
    lookupFailedAt_.reset();
    systemdRunLookup_.reset();
  }
  if (systemdRunLookup_) return *systemdRunLookup_;
  auto lookup = runLookup();
  // The future is stored while the lookup may still be running, so callers that arrive meanwhile
  // wait for the same answer instead of starting a second one.
  systemdRunLookup_ = lookup;
  return lookup;
}

async::Future<std::optional<std::string>> CoreScopeManager::runLookup() {
  std::weak_ptr<bool> alive = alive_;
  std::optional<std::string> reason;
  std::string found;
  const auto runtimeDir = deps_.env("XDG_RUNTIME_DIR");
  if (!runtimeDir || runtimeDir->empty()) {
    reason = "XDG_RUNTIME_DIR is not set — no user session manager";
  } else {
    const std::string path = deps_.env("PATH").value_or("");
    // The first folder that holds the program wins, as in a shell. Empty entries, which a shell
    // reads as the current folder, are skipped, and the error code makes an unreadable folder
    // count as a miss rather than throw.
    for (const auto dir : text::split(path, ':')) {
      if (dir.empty()) continue;
      const fs::path candidate = fs::path(std::string(dir)) / "systemd-run";
      std::error_code error;
      if (fs::is_regular_file(candidate, error)) {
        found = candidate.string();
        break;
      }
    }
    if (found.empty()) reason = "systemd-run is not on the PATH";
  }
  if (!reason) {
    // Having the program is not enough, since a scope needs a running user manager; this harmless
    // query shows whether one answers within 1.5 s.
    auto asking = deps_.runner("systemctl", {"--user", "show-environment"}, kShowEnvironmentLimit);
    const std::optional<ProcessOutcome> outcome = co_await asking;
    // The manager may be gone after the wait, so this must come before systemdRunPath_ or
    // lookupFailedAt_ is written.
    if (alive.expired()) co_return std::nullopt;
    if (outcome && outcome->exitCode == 0) {
      appLogWrite("core-scope", fmt::format("cores run in a systemd user scope (quorvane-core-*) via {}", found));
      systemdRunPath_ = found;
      co_return found;
    }
    reason = outcome ? fmt::format("the systemd user manager does not answer (`systemctl --user show-environment` exited {})",
                                   outcome->exitCode)
                     : std::string("the systemd user manager does not answer (`systemctl --user show-environment` timed "
                                   "out or could not run)");
  }
  appLogWrite("core-scope",
              fmt::format("no systemd user scope for the core: {}; it is spawned directly and found by its argv alone", *reason));
  // Stamped when the lookup ends, not when it begins, so the 300 s pause counts from the moment
  // the failure is known.
  lookupFailedAt_ = clock().monotonicNow();
  co_return std::nullopt;
}

bool CoreScopeManager::hasUserScopes() const {
  // The order matters: the value is read only from a lookup that has finished without an error.
  // One still under way counts as no scopes.
  return systemdRunLookup_ && systemdRunLookup_->isReady() && !systemdRunLookup_->hasError() &&
         systemdRunLookup_->value().has_value();
}

async::Future<bool> CoreScopeManager::hasUserScopesAsync() {
  auto lookup = lookUpSystemdRun();
  const std::optional<std::string> path = co_await lookup;
  co_return path.has_value();
}

async::Future<std::optional<ScopedSpawn>> CoreScopeManager::wrapInUserScope(std::string corePath,
                                                                            std::vector<std::string> coreArguments) {
  if (scopeOff_) co_return std::nullopt;
  std::weak_ptr<bool> alive = alive_;
  auto lookup = lookUpSystemdRun();
  const std::optional<std::string> systemdRun = co_await lookup;
  // The switch is read again because disableScopeForRun may have been called during the wait. The
  // token is tested first, so scopeOff_ is not read from a destroyed manager.
  if (alive.expired() || !systemdRun || scopeOff_) co_return std::nullopt;
  static std::minstd_rand random(std::random_device{}());
  // The pid separates running copies of the app and the random part separates the starts of one
  // copy, giving names like quorvane-core-4321-0a1b2c3d.
  const std::string unit =
      fmt::format("quorvane-core-{}-{:08x}", deps_.ownPid, static_cast<std::uint32_t>(random() ^ (random() << 16)));
  bool dollar = corePath.find('$') != std::string::npos;
  for (const auto& argument : coreArguments) dollar = dollar || argument.find('$') != std::string::npos;
  if (dollar) {
    appLogWrite("core-scope", "the core argv contains \"$\", which systemd-run would expand — spawned directly");
    co_return std::nullopt;
  }
  ScopedSpawn spawn;
  spawn.executable = *systemdRun;
  spawn.unit = unit;
  // The "--" ends systemd-run's own options; without it, core arguments such as "-c" could be
  // taken as options for the wrapper. "--collect" lets systemd unload the unit even after a
  // failure, so failed scopes do not pile up.
  spawn.arguments = {"--user", "--scope", "-q", "--collect", "--unit=" + unit, "-p", "TimeoutStopSec=5s", "-p",
                     "PartOf=graphical-session.target", "--description=Quorvane core", "--", corePath};
  spawn.arguments.insert(spawn.arguments.end(), coreArguments.begin(), coreArguments.end());
  co_return spawn;
}

void CoreScopeManager::disableScopeForRun(const std::string& reason) {
  if (scopeOff_) return;
  scopeOff_ = true;
  appLogWrite("core-scope", reason + " — scope off for this run, the core is spawned directly", AppLogLevel::warning);
}

ScopeLaunchState CoreScopeManager::classifyScopedProcess(std::int64_t pid, const std::string& corePath) const {
  // With "--scope", systemd-run replaces itself with the core under the same pid, so the answer
  // for one pid can change from wrapper to core. A process whose command line cannot be read is
  // unknown, not failed.
  const auto argv0 = deps_.argv0Of(pid);
  if (!argv0) return ScopeLaunchState::unknown;
  if (*argv0 == corePath) return ScopeLaunchState::core;
  // The file name is compared as well, which still recognises the wrapper when no path has been
  // found yet or it shows up under a different folder.
  if ((!systemdRunPath_.empty() && *argv0 == systemdRunPath_) || fs::path(*argv0).filename() == "systemd-run")
    return ScopeLaunchState::wrapper;
  return ScopeLaunchState::unknown;
}

CoreScopeManager& coreScopeManager() {
  // Deliberately not deleted, so code that runs while the program shuts down can still use the
  // manager.
  static CoreScopeManager* manager = new CoreScopeManager();
  return *manager;
}

}  // namespace qv
