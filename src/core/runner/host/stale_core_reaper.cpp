/*
 * Finds cores left running by earlier sessions, ends them and removes the tunnel links they left
 * behind. reapStaleCores drives it: it collects process ids from systemd scopes, passes them to
 * the proc scan, sends SIGTERM, waits, scans again and sends SIGKILL to what remains, then resets
 * failed scopes and deletes links nobody holds. The scope manager supplies the command runner, the
 * clock and the time of the last abandoned scope walk, which makes later walks pause.
 * sweepStaleCoresOnce shares one startup sweep among its callers.
 */
#include "core/runner/host/stale_core_reaper.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "platform/async/timer.h"
#include "platform/async/worker.h"
#include "platform/files/files.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace fs = std::filesystem;

namespace {
constexpr auto kHostLimit = std::chrono::seconds(2);
// The warning in scopedCorePids spells this pause out as "5 min"; change both together.
constexpr auto kWalkRetry = std::chrono::seconds(300);
constexpr auto kTermGrace = std::chrono::milliseconds(500);
constexpr auto kKillGrace = std::chrono::milliseconds(200);
const char* const kTunLinks[] = {"quorvane-tun", "singbox-tun"};

bool& orphanWarned() {
  static bool warned = false;
  return warned;
}

std::string idList(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }


CoreScopeManager& scopesOf(const ReapDependencies& deps) { return deps.scopes ? *deps.scopes : coreScopeManager(); }

// Uses the monotonic clock, so wall clock changes do not matter. A walk given up at 100 s blocks
// new ones until 400 s; no recorded time means nothing is blocked.
bool walkRecentlyGivenUp(CoreScopeManager& scopes) {
  auto at = scopes.walkGivenUpAt();
  return at && scopes.clock().monotonicNow() - *at < kWalkRetry;
}

// Lists the scope units, asks systemd for each one's control group and reads the process ids from
// that group's cgroup.procs. The scopes reference must outlive the coroutine, which uses it again
// after every await.
async::Future<std::vector<std::int64_t>> walkScopes(CoreScopeManager& scopes, ReapDependencies deps,
                                                    std::optional<std::int64_t> ownUid) {
  auto listing = scopes.runner()("systemctl",
                                 {"--user", "list-units", "--type=scope", "--all", "--plain", "--no-legend",
                                  "quorvane-core-*"},
                                 kHostLimit);
  const std::optional<ProcessOutcome> units = co_await listing;
  // No outcome at all, such as a hit time limit, starts the pause. A non-zero exit code only gives
  // an empty list, so the next call may ask again.
  if (!units) {
    scopes.setWalkGivenUpAt(scopes.clock().monotonicNow());
    co_return std::vector<std::int64_t>{};
  }
  if (units->exitCode != 0) co_return std::vector<std::int64_t>{};
  static const regex::Regex unitName(R"(^quorvane-core-[A-Za-z0-9_.-]+\.scope$)");
  std::vector<std::string> names;
  for (const auto line : text::split(units->stdoutText, '\n')) {
    // Fields are searched rather than taking the first, because systemctl can put a status mark
    // before the unit name.
    for (const auto field : text::splitWhiteSpace(text::trim(line))) {
      if (unitName.matchesFully(field)) {
        names.emplace_back(field);
        break;
      }
    }
  }
  const ProcFs proc(deps.procRoot);
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  for (const auto& unit : names) {
    // scopedCorePids clears the mark before a walk and sets it when the walk exceeds its limit. A
    // walk still running after that stops here instead of starting more commands.
    if (walkRecentlyGivenUp(scopes)) break;
    auto asking = scopes.runner()("systemctl", {"--user", "show", "-p", "ControlGroup", "--value", unit}, kHostLimit);
    const std::optional<ProcessOutcome> shown = co_await asking;
    if (!shown || shown->exitCode != 0) continue;
    const std::string group(text::trim(shown->stdoutText));
    // The group becomes part of a file path, so it must be absolute, free of ".." and end in the
    // unit asked for. A unit without a control group prints an empty value and fails the first
    // test.
    if (!group.starts_with("/") || group.find("..") != std::string::npos || !group.ends_with("/" + unit)) continue;
    for (const auto& root : deps.cgroupRoots) {
      // Joined as strings on purpose: the group starts with "/", and path's operator/ would
      // discard the root and use the group alone.
      auto procs = files::tryReadFile(fs::path(root.string() + group) / "cgroup.procs");
      if (!procs) continue;
      for (const auto line : text::split(*procs, '\n')) {
        auto pid = text::parseInt64(text::trim(line));
        if (!pid || *pid <= 1) continue;
        // If our own user id is unknown the ids pass unfiltered here, but scanCorePids checks the
        // user again and takes no scope ids without it.
        if (ownUid) {
          auto uid = proc.processUid(*pid);
          if (!uid || *uid != *ownUid) continue;
        }
        if (seen.insert(*pid).second) ids.push_back(*pid);
      }
      // The first root with a readable cgroup.procs answers for the unit; the remaining roots are
      // not read.
      break;
    }
  }
  co_return ids;
}
}  // namespace

std::vector<fs::path> coreConfigDirs() {
  try {
    return {files::xdgDataHome() / "com.quorvane.app" / "configs"};
  } catch (...) {
    // With no folders the scan cannot recognise cores by configuration path, but executable links
    // and scope ids still work.
    return {};
  }
}

void sendSignal(std::int64_t pid, int signal) {
  // kill gives ids of 1 and below other meanings: 0 is the caller's process group, -1 every
  // process it may signal, and 1 is init. The result is ignored, so a process that has already
  // exited is no error.
  if (pid > 1) ::kill(static_cast<pid_t>(pid), signal);
}

bool linkExists(const std::string& name, const fs::path& sysClassNet) {
  return files::isDirectoryNoThrow(sysClassNet / name);
}

// Answers yes on either of two grounds: a core program is running, under any user, or some process
// has a descriptor attached to this link. The first is deliberately broad, since another user's
// descriptors are usually unreadable. Unreadable entries count as no evidence.
bool tunLinkHeld(const std::string& name, const PathSet& corePrograms, const fs::path& procRoot) {
  const ProcFs proc(procRoot);
  // The tun driver adds this line to the fdinfo of a descriptor attached to an interface, with a
  // tab after the colon.
  const std::string wanted = "iff:\t" + name;
  for (const std::int64_t pid : proc.listProcessIds().value_or(std::vector<std::int64_t>{})) {
    auto exe = proc.processExePath(pid);
    if (exe && corePrograms.count(*exe)) return true;
    if (!exe) {
      auto argv = proc.readCmdline(pid);
      if (argv && !argv->empty() && corePrograms.count(argv->front())) return true;
    }
    const fs::path fdinfo = procRoot / std::to_string(pid) / "fdinfo";
    for (const auto& fd : files::tryListNames(fdinfo).value_or(std::vector<std::string>{})) {
      auto info = files::tryReadFile(fdinfo / fd, 4096);
      if (!info) continue;
      for (const auto line : text::split(*info, '\n')) {
        if (text::trimRight(line) == wanted) return true;
      }
    }
  }
  return false;
}

async::Future<void> deleteOrphanTunLink(std::string name, PathSet corePrograms, CoreScopeManager& scopes,
                                        ReapDependencies deps) {
  if (!linkExists(name, deps.sysClassNet)) co_return;
  const fs::path procRoot = deps.procRoot;
  auto checking = async::runInWorker([name, corePrograms, procRoot] { return tunLinkHeld(name, corePrograms, procRoot); });
  bool held = true;
  try {
    held = co_await checking;
  } catch (...) {
    // If the worker fails for whatever reason, the check runs on this thread, so the link is never
    // deleted without an answer.
    held = tunLinkHeld(name, corePrograms, procRoot);
  }
  if (held) co_return;
  auto deleting = scopes.runner()("ip", {"link", "delete", name}, kHostLimit);
  // The command's outcome is not examined; reapStaleCores looks at the link again afterwards.
  co_await deleting;
}

async::Future<std::vector<std::int64_t>> scopedCorePids(CoreScopeManager& scopes, ReapDependencies deps) {
  if (walkRecentlyGivenUp(scopes)) co_return std::vector<std::int64_t>{};
  // Must come before the walk: walkScopes reads the same mark between units, and from here on a
  // set mark means this walk was given up.
  scopes.setWalkGivenUpAt(std::nullopt);
  auto available = scopes.hasUserScopesAsync();
  if (!co_await available) co_return std::vector<std::int64_t>{};
  const auto ownUid = ProcFs(deps.procRoot).ownUid();
  auto walk = walkScopes(scopes, deps, ownUid);
  try {
    auto limited = async::timeout(walk, scopes.walkLimit(), scopes.clock());
    co_return co_await limited;
  } catch (const async::TimeoutError&) {
    scopes.setWalkGivenUpAt(scopes.clock().monotonicNow());
    appLogWrite("core-scope",
                fmt::format("the scope walk took over {} ms — not asked again for 5 min; scoped cores are found by their argv",
                            std::chrono::duration_cast<std::chrono::milliseconds>(scopes.walkLimit()).count()),
                AppLogLevel::warning);
    co_return std::vector<std::int64_t>{};
  }
}

// Resets the failed state of our scope units, so that systemd can unload them instead of keeping
// them listed.
async::Future<void> cleanUpCoreScopes(CoreScopeManager& scopes) {
  auto available = scopes.hasUserScopesAsync();
  if (!co_await available) co_return;
  auto resetting = scopes.runner()("systemctl", {"--user", "reset-failed", "quorvane-core-*"}, kHostLimit);
  co_await resetting;
}

async::Future<void> reapStaleCores(std::vector<fs::path> corePrograms, std::string reason, bool spareLiveInstances,
                                   ReapDependencies deps) {
  CoreScopeManager& scopes = scopesOf(deps);
  std::function<void(std::int64_t, int)> signal = deps.signal;
  if (!signal) signal = [](std::int64_t pid, int sig) { sendSignal(pid, sig); };
  // skipProbes stays false, so leftover probe cores are reaped as well.
  CoreScan scan;
  scan.corePrograms = withResolvedPaths(corePrograms);
  scan.configDirs = withResolvedPaths(deps.configDirs ? deps.configDirs() : coreConfigDirs());
  // Filling appPrograms is what turns on the parent check in scanCorePids; left empty, cores of
  // other running instances are reaped too.
  if (spareLiveInstances) {
    const fs::path app = deps.appExecutable ? *deps.appExecutable : appExecutablePath();
    scan.appPrograms = withResolvedPaths({app});
  }
  scan.procRoot = deps.procRoot;

  auto scoping = scopedCorePids(scopes, deps);
  scan.scopePids = co_await scoping;
  auto finding = findCorePids(scan);
  const std::vector<std::int64_t> stale = co_await finding;
  if (!stale.empty()) {
    for (const auto pid : stale) signal(pid, SIGTERM);
    appLogWrite(reason, fmt::format("reaped {} stale core(s) of ours still running (SIGTERM): {}", stale.size(), idList(stale)));
    auto waiting = async::delay(kTermGrace, scopes.clock());
    co_await waiting;
    // Scopes and processes are both read afresh instead of reusing the first list. A process that
    // ended during the grace period may have had its id given to an unrelated program, which must
    // not receive SIGKILL.
    auto rescoping = scopedCorePids(scopes, deps);
    scan.scopePids = co_await rescoping;
    auto refinding = findCorePids(scan);
    const std::vector<std::int64_t> stubborn = co_await refinding;
    if (!stubborn.empty()) {
      for (const auto pid : stubborn) signal(pid, SIGKILL);
      appLogWrite(reason, fmt::format("SIGKILLed {} core(s) that ignored SIGTERM: {}", stubborn.size(), idList(stubborn)),
                  AppLogLevel::warning);
      auto settling = async::delay(kKillGrace, scopes.clock());
      co_await settling;
    }
    try {
      auto cleaning = cleanUpCoreScopes(scopes);
      co_await cleaning;
    } catch (...) {
      // A failed cleanup is only noted, because the links below still have to be dealt with.
      noteDropped("core-scope", "clean up the core scopes", std::current_exception());
    }
  }
  // Runs even when no stale core was found, and only after the signals, since a core still running
  // makes tunLinkHeld answer yes. Each link has its own try, so trouble with one does not skip the
  // other.
  for (const char* link : kTunLinks) {
    try {
      auto deleting = deleteOrphanTunLink(link, scan.corePrograms, scopes, deps);
      co_await deleting;
    } catch (...) {
      noteDropped("core-scope", std::string("delete the orphan link ") + link, std::current_exception());
    }
    // One flag covers both links and lasts for the life of the process: once the first is
    // reported, the second stays silent, as do later sweeps.
    if (linkExists(link, deps.sysClassNet) && !orphanWarned()) {
      orphanWarned() = true;
      appLogWrite(reason,
                  fmt::format("\"{0}\" is still up after the sweep, and no core of ours that this user can see holds it — "
                              "the name is host-wide, so the usual holder is another user's live session on this machine "
                              "(or a process outside our bundle). A TUN connect will collide on it until that ends; "
                              "`ip link delete {0}` as root clears it, dropping that tunnel",
                              link),
                  AppLogLevel::warning);
    }
  }
}

namespace {
std::optional<async::Future<void>>& sharedSweep() {
  static std::optional<async::Future<void>> sweep;
  return sweep;
}
}  // namespace

// The first call starts the sweep, and later calls get the same future, finished or not. It is not
// cleared after a failure, so a failed sweep is not retried.
async::Future<void> sweepStaleCoresOnce() {
  auto& sweep = sharedSweep();
  if (!sweep) {
    sweep = reapStaleCores({appDirFilePath("xray"), appDirFilePath("sing-box")}, "startup", true);
  }
  return *sweep;
}

// Installed before the first sweepStaleCoresOnce, this future is handed out in place of a real
// sweep; installed later, it affects only subsequent calls.
void installSweep(async::Future<void> sweep) { sharedSweep() = std::move(sweep); }

}  // namespace qv
