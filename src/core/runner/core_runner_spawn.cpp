// The core process of a start: spawn with the scope fall-backs, the configuration hand-over,
// the exit hook with the crash path, and the wait for the core's API.

#include <signal.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/runner/core_api_probe.h"
#include "core/runner/core_runner.h"
#include "core/runner/explain/exec_failure.h"
#include "core/runner/helper_core_status.h"
#include "core/runner/host/process_runner.h"
#include "core/runner/runner_text.h"
#include "platform/async/timer.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the core directly or inside a systemd-run scope and follows it until it answers or ends.
// spawnCoreWithFallback puts the new process into process_ and gives it a SpawnContext, which the
// output callback, the exit hook and the scope timer share. A scope wrapper that hangs or fails is
// replaced by a direct spawn, either from the timer or from the exit handling. An exit that
// neither of them claims goes to crashPath, which ends as a failed start or a reported death. A
// stop or another start can run during a co_await, so process_, status_ or launchCounter_ is
// compared again afterwards.
struct CoreRunner::SpawnContext {
  std::shared_ptr<const CoreLaunchPlan> plan;
  std::string corePath;
  std::optional<ScopedSpawn> scoped;
  // Not owned: the exit hook holds this context, and a process must never be destroyed from
  // inside its own exit notification.
  std::weak_ptr<process::ChildProcess> process;
  // Compared with process_.get() to tell whether this context still belongs to the current
  // process. It is not dereferenced, so it may outlive the process.
  const process::ChildProcess* identity = nullptr;
  // Filled for scoped launches only, up to kEarlyLines. handleScopedExit reads them to tell a
  // wrapper that failed from a core that had already started.
  std::vector<std::string> earlyLines;
  async::MonoTime startedAt{};
  // Set once a direct spawn has been chosen to stand in for this process; onCoreExit then does not
  // treat the exit as a crash.
  bool scopeCheckHandled = false;
  bool exited = false;
  async::Timer scopeCheck;
};

namespace {

// Serves both as the delay of the scope timer and as the limit for an early exit in
// handleScopedExit. The log text in runScopeCheck spells out 1500 ms, so the two change together.
constexpr auto kScopeCheckAfter = 1500ms;
constexpr std::size_t kEarlyLines = 32;

std::string trimLeft(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Gives -1 when the exit future failed or carries neither a code nor a signal. An exit code of 3
// stays 3, and a death by SIGKILL, signal 9, becomes -9.
int exitCodeOf(const async::Future<process::ExitStatus>& exited) {
  if (!exited.hasValue()) return -1;
  const auto& status = exited.value();
  if (status.exitCode) return *status.exitCode;
  // A signal reads as its negated number, the way a child's death by signal is usually shown.
  if (status.signal) return -*status.signal;
  return -1;
}

// Truncates: 10.9 s is shown as 10.
std::int64_t wholeSeconds(async::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

// True means a process was started, even one killed at once because it was no longer wanted; false
// means the launch was overtaken before the spawn or the spawn failed. A caller is identified by
// launch, the counter value of its start, or by replacing, the process the new one stands in for.
// The respawns from runScopeCheck and handleScopedExit pass only replacing.
async::Future<bool> CoreRunner::spawnCoreWithFallback(std::shared_ptr<const CoreLaunchPlan> plan, std::string corePath,
                                                      bool useScope, std::shared_ptr<process::ChildProcess> replacing,
                                                      std::optional<std::uint64_t> launch) {
  // Keeps the runner alive across the suspensions below, since a coroutine's implicit this does
  // not own it.
  auto self = shared_from_this();
  std::optional<ScopedSpawn> scope;
  if (useScope) {
    auto scopePending = deps_.coreScopeManager->wrapInUserScope(corePath, coreArgv(plan->configPath));
    scope = co_await scopePending;
  }
  // A stop or another start may have run while the scope was being prepared. Leaving here avoids
  // creating a process that would have to be killed.
  if (launch && !isStillCurrent(*launch)) co_return false;

  std::optional<fs::path> assetDir;
  if (plan->geoDatabases) assetDir = fs::path(plan->geoDatabases->directory);

  std::shared_ptr<process::ChildProcess> child;
  // The error is carried out of the catch block because co_await is not allowed inside a handler,
  // and both ways of dealing with it have to wait.
  std::optional<process::SpawnError> startError;
  try {
    child = deps_.startProcess(plan->configPath, corePath, assetDir, scope, plan->configJson);
  } catch (const process::SpawnError& e) {
    startError = e;
  }
  if (startError) {
    if (scope) {
      // The retry passes useScope as false, so its scope is empty and a second failure takes the
      // path below instead of coming back here.
      deps_.coreScopeManager->disableScopeForRun(fmt::format("systemd-run could not be started ({})", startError->what()));
      auto direct = spawnCoreWithFallback(plan, corePath, false, replacing, launch);
      const bool started = co_await direct;
      co_return started;
    }
    bool blocked = false;
    // The group question is asked only for a permission error. It is answered before
    // classifyExecFailure is called because that function takes a plain synchronous callback.
    if (isExecPermissionDenied(*startError)) {
      auto blockedPending = deps_.isBlockedByCoreGroup(corePath);
      blocked = co_await blockedPending;
    }
    const auto failure = classifyExecFailure(*startError, corePath, [blocked](const fs::path&) { return blocked; });
    // Only the current owner of the start may report the failure. Without replacing, the launch id
    // decides; with it, the replaced process must still be process_, otherwise a stop or a later
    // start already governs the status.
    if (!replacing) {
      if (!launch || isStillCurrent(*launch)) failCoreStart(failure.code, failure.text);
    } else if (replacing == process_) {
      failCoreStart(failure.code, failure.text);
      process_.reset();
    }
    co_return false;
  }

  // spawnCore has already entered the id in spawnedCorePids and forgets it at the exit.
  const bool unwanted = (replacing && replacing != process_) || (launch && !isStillCurrent(*launch));
  // This has to come before process_ is assigned, or the late child would overwrite the process of
  // a newer session. It is killed here because teardown only stops what process_ holds and would
  // not find it.
  if (unwanted) {
    child->sendSignal(SIGKILL);
    co_return true;
  }

  process_ = child;
  // This process's output starts a fresh list of recent lines: a replaced wrapper's lines
  // say nothing about the core.
  observer_.reset();
  observer().resetOutputObserver(plan->outboundLocations);
  auto context = std::make_shared<SpawnContext>();
  context->plan = plan;
  context->corePath = corePath;
  context->scoped = scope;
  context->process = child;
  context->identity = child.get();
  // The reference point for the early-exit test in handleScopedExit.
  context->startedAt = async::currentClock().monotonicNow();

  std::weak_ptr<CoreRunner> weak = weak_from_this();
  std::weak_ptr<SpawnContext> weakContext = context;
  // Both captures are weak, so the output wiring keeps neither the runner nor the context alive.
  // Early lines are collected only for a scoped launch, where they may come from the wrapper
  // rather than the core.
  wireCoreOutput(child, [weak, weakContext](const std::string& line) {
    if (auto ctx = weakContext.lock(); ctx && ctx->scoped && ctx->earlyLines.size() < kEarlyLines) {
      ctx->earlyLines.push_back(line);
    }
    if (auto s = weak.lock()) {
      s->observer().appendRecentLine(line);
      s->observer().noteCoreReportedUp(line);
    }
  });
  // The exit hook holds the context for as long as the process runs.
  child->exited().onComplete([weak, context](const async::Future<process::ExitStatus>& done) {
    const int code = exitCodeOf(done);
    if (auto s = weak.lock()) s->onCoreExit(context, code);
  });

  // The check is armed before the configuration hand-over, which may wait up to 10 s, so a stuck
  // wrapper is still noticed after 1500 ms.
  if (scope) {
    appLogWrite(kRunnerTag, fmt::format("core running in scope {}", scope->unit), AppLogLevel::info);
    armScopeCheck(context);
  }
  // Awaited last, when process_, the output callback and the exit hook are already in place. An
  // exit during the write is therefore handled like any other.
  auto pendingHandConfigOverStdin = handConfigOverStdin(child);
  co_await pendingHandConfigOverStdin;
  co_return true;
}

// Waits at most 10 s for the write to the child's stdin. A null process or a failed write is only
// logged, so spawnCoreWithFallback still returns true and the start goes on.
async::Future<void> CoreRunner::handConfigOverStdin(std::shared_ptr<process::ChildProcess> process) {
  try {
    if (!process) throw std::logic_error("stdio is not connected");
    auto limited = async::timeout(process->stdinWritten(), 10s);
    co_await limited;
  } catch (const std::exception& e) {
    appLogAppendWarning(fmt::format("core config could not be handed over on stdin ({})", runnerFailureType(e)));
  }
}

// The context owns the timer, so the callback holds the context weakly; a strong reference would
// form a cycle that keeps both alive.
void CoreRunner::armScopeCheck(std::shared_ptr<SpawnContext> context) {
  std::weak_ptr<CoreRunner> weak = weak_from_this();
  std::weak_ptr<SpawnContext> weakContext = context;
  context->scopeCheck = async::Timer::oneShot(kScopeCheckAfter, [weak, weakContext] {
    auto s = weak.lock();
    auto ctx = weakContext.lock();
    if (s && ctx) async::spawn(s->runScopeCheck(ctx));
  });
}

// Asks what the spawned pid is running by now. Only the answer wrapper leads to a kill and a
// direct spawn; any other answer leaves the process alone.
async::Future<void> CoreRunner::runScopeCheck(std::shared_ptr<SpawnContext> context) {
  auto self = shared_from_this();
  auto process = context->process.lock();
  // There is nothing to check when the process has ended, has been dealt with or replaced, or when
  // the start has already succeeded, failed or been stopped.
  if (!process || context->exited || context->scopeCheckHandled || process != process_ ||
      status_.status != ConnectionStatus::starting) {
    co_return;
  }
  const auto state = deps_.coreScopeManager->classifyScopedProcess(process->pid(), context->corePath);
  if (state != ScopeLaunchState::wrapper) co_return;
  const auto unit = context->scoped ? context->scoped->unit : std::string();
  deps_.coreScopeManager->disableScopeForRun(
      fmt::format("systemd-run had not started the core in {} after 1500 ms", unit));
  // Marked before the kill: the wrapper's exit must not be read as the core's crash.
  context->scopeCheckHandled = true;
  process->sendSignal(SIGKILL);
  // The wrapper gets 2 s to go away, so that it and the direct core do not normally run side by
  // side. If it takes longer, that is noted and the direct spawn goes ahead.
  try {
    auto limited = async::timeout(process->exited(), 2s);
    co_await limited;
  } catch (const std::exception&) {
    noteDropped(kRunnerTag, "wait for the killed scope wrapper to exit", std::current_exception());
  }
  // process_ still holds the killed wrapper here, because onCoreExit returns early for a handled
  // context. A different value means a stop or another start took over during the wait.
  if (process == process_ && status_.status == ConnectionStatus::starting) {
    auto pendingSpawnCoreWithFallback = spawnCoreWithFallback(context->plan, context->corePath, false, process);
    co_await pendingSpawnCoreWithFallback;
  }
}

// Runs inside the exit notification, so it only sets the flag and cancels the timer at once, which
// keeps a late scope check from acting on a dead process. The rest moves to a spawned coroutine,
// where a scoped exit is first examined as a wrapper failure and only then as a crash.
void CoreRunner::onCoreExit(std::shared_ptr<SpawnContext> context, int exitCode) {
  context->exited = true;
  context->scopeCheck.cancel();
  if (context->scopeCheckHandled) return;
  auto self = shared_from_this();
  async::spawn([self, context, exitCode]() -> async::Future<void> {
    if (context->scoped) {
      auto respawnedPending = self->handleScopedExit(context, exitCode);
      const bool respawned = co_await respawnedPending;
      if (respawned) co_return;
    }
    auto pendingCrashPath = self->crashPath(context, exitCode);
    co_await pendingCrashPath;
  });
}

// Returns true when a direct spawn was attempted in place of the scope, whether or not it
// succeeded. A failed attempt has already reported its own failure, so the crash path must not
// follow it.
async::Future<bool> CoreRunner::handleScopedExit(std::shared_ptr<SpawnContext> context, int exitCode) {
  auto self = shared_from_this();
  if (exitCode == 0) co_return false;
  // A line starting with "Xray " is taken as output of the core itself. The wrapper then did its
  // work, and the exit belongs to the core.
  for (const auto& line : context->earlyLines) {
    if (trimLeft(line).starts_with("Xray ")) co_return false;
  }
  auto& clock = async::currentClock();
  // Measured before the pause below so that the pause does not count: an exit after 1400 ms is
  // early although the decision falls at about 1550 ms.
  const bool early = clock.monotonicNow() - context->startedAt <= kScopeCheckAfter;
  // Output still on its way can reach earlyLines during this pause, before the tests below read
  // it. The pause also takes the replacement of process_ out of the exit notification.
  auto pendingDelay = async::delay(150ms);
  co_await pendingDelay;
  auto stillCurrent = [&] {
    return process_ && process_.get() == context->identity && status_.status == ConnectionStatus::starting;
  };
  const auto unit = context->scoped ? context->scoped->unit : std::string();
  // A recognised wrapper failure turns the scope off for the run even if no respawn follows. The
  // respawn additionally needs an early exit and a start that is still waiting for this very
  // process.
  if (isWrapperFailure(exitCode, context->earlyLines)) {
    std::string detail = fmt::format("exit {}", exitCode);
    for (const auto& line : context->earlyLines) {
      const auto trimmed = trimLeft(line);
      // The first matching line becomes the reason in the log. Without one, the text stays at the
      // form "exit 1".
      if (trimmed.starts_with("Failed to") || line.starts_with("Unit ")) {
        detail = trimmed;
        break;
      }
    }
    deps_.coreScopeManager->disableScopeForRun(fmt::format("systemd-run could not start {} ({})", unit, detail));
    if (early && stillCurrent()) {
      context->scopeCheckHandled = true;
      auto pendingSpawnCoreWithFallback = spawnCoreWithFallback(context->plan, context->corePath, false, process_);
      co_await pendingSpawnCoreWithFallback;
      co_return true;
    }
    co_return false;
  }
  // all_of is true for an empty list, so a wrapper that printed nothing counts as silent, as does
  // one that printed only blank lines. Unlike the branch above, this case leaves the scope enabled
  // for later starts.
  const bool silent = std::all_of(context->earlyLines.begin(), context->earlyLines.end(),
                                  [](const std::string& line) { return isBlank(line); });
  if (early && silent && stillCurrent()) {
    appLogWrite(kRunnerTag,
                fmt::format("scope {} ended with exit {} and no output before the core started — a failed scope job "
                            "is reported that way; starting the core directly",
                            unit, exitCode),
                AppLogLevel::warning);
    context->scopeCheckHandled = true;
    auto pendingSpawnCoreWithFallback = spawnCoreWithFallback(context->plan, context->corePath, false, process_);
    co_await pendingSpawnCoreWithFallback;
    co_return true;
  }
  co_return false;
}

// Handles an exit only if it belongs to the current process and the session was starting or
// connected, so an exit during a stop is ignored. The launch counter and status are read before
// the first suspension, to let handleCoreCrash see whether they changed.
async::Future<void> CoreRunner::crashPath(std::shared_ptr<SpawnContext> context, int exitCode) {
  auto self = shared_from_this();
  const auto launch = launchCounter_;
  const auto statusAtExit = status_.status;
  if (!process_ || process_.get() != context->identity ||
      (statusAtExit != ConnectionStatus::connected && statusAtExit != ConnectionStatus::starting)) {
    co_return;
  }
  // Released only once this handling has suspended: the exit hook runs inside the process's
  // own exit notification, where the process must not go away.
  auto exitedProcess = std::move(process_);
  // With process_ empty, a teardown that runs meanwhile does not try to stop a process that has
  // already ended.
  process_.reset();
  async::Completer<void> handled;
  crashHandling_ = handled.future();
  const auto handlingId = ++crashHandlingId_;
  std::exception_ptr failure;
  try {
    auto pendingHandleCoreCrash = handleCoreCrash(context->plan, exitCode, statusAtExit, launch);
    co_await pendingHandleCoreCrash;
  } catch (...) {
    failure = std::current_exception();
  }
  // Only the latest handling may clear the field: if handling 6 began while 5 was suspended,
  // crashHandling_ now belongs to 6.
  if (crashHandlingId_ == handlingId) crashHandling_.reset();
  // Completed without an error even after a failure, so whoever waits on crashHandling_ learns
  // only that the handling is over. The failure itself goes to the caller of this coroutine.
  handled.complete();
  if (failure) std::rethrow_exception(failure);
}

// Turns the exit into a failure of the start or, for a connected session, into a reported death.
// The exit code, the core's logs and its recent lines together make up the text.
async::Future<void> CoreRunner::handleCoreCrash(std::shared_ptr<const CoreLaunchPlan> plan, int exitCode,
                                                ConnectionStatus statusAtExit, std::uint64_t launchAtExit) {
  auto self = shared_from_this();
  // The subscription is cancelled before the source, so the end of the source is not delivered to
  // the stream's handlers.
  if (statsSubscription_) {
    statsSubscription_->cancel();
    statsSubscription_.reset();
  }
  if (statsSource_) statsSource_->cancel();
  appLogWrite(kRunnerTag, coreCrashLogText(exitCode), AppLogLevel::error);
  // The last lines the core wrote need a moment to reach its log files.
  auto pendingDelay = async::delay(150ms);
  co_await pendingDelay;
  const auto analysis = analyseCoreOutput(failureSources(*plan), observer());
  const auto text = coreCrashText(exitCode, analysis.lines, analysis.verdict);
  // If a stop or a new start came in during the 150 ms pause, the crash is only logged; reporting
  // it would overwrite the status of whatever took over.
  if (launchCounter_ != launchAtExit || status_.status != statusAtExit) {
    appLogWrite(kRunnerTag, crashNotReportedText(status_.status, text), AppLogLevel::info);
    co_return;
  }
  if (statusAtExit == ConnectionStatus::connected) {
    appLogWrite(kRunnerTag, crashOfLiveSessionText(text), AppLogLevel::error);
    // Not awaited, so the report of the death does not wait for the DNS and helper clean-up.
    async::spawn(teardownCore());
    reportCoreDeath(text);
    co_return;
  }
  failCoreStart(coreFailureCode(analysis.lines, analysis.verdict, plan->tun), text);
}

// Used when the API wait ran out. The core is torn down before the output is analysed and the
// failure published, and nothing is published if another launch took over meanwhile.
async::Future<void> CoreRunner::failStartApiSilent(std::shared_ptr<const CoreLaunchPlan> plan,
                                                   const ApiWaitResult& result, StageTimeline& timeline,
                                                   std::uint64_t launch) {
  auto self = shared_from_this();
  // Copied because the reference might not outlive the suspension below. The timeline, also a
  // reference, is read before that point.
  const auto waited = result;
  appLogWrite(kRunnerTag, timelineSummary(timeline), AppLogLevel::warning);
  auto pendingTeardownCore = teardownCore();
  co_await pendingTeardownCore;
  if (launchCounter_ != launch) co_return;
  const auto analysis = analyseCoreOutput(failureSources(*plan), observer());
  const auto code = coreFailureCode(analysis.lines, analysis.verdict, plan->tun, waited.stage);
  failCoreStart(code, apiFailureText(analysis.lines, analysis.verdict, waited.stage, wholeSeconds(waited.elapsed),
                                     waited.otherAdapters));
}

// Follows the order of failStartApiSilent, but for a core whose exit the helper reported: the
// helper's slot status goes into the text, and no startup stage goes into the failure code.
async::Future<void> CoreRunner::coreExitedUnderHelper(std::shared_ptr<const CoreLaunchPlan> plan,
                                                      std::optional<HelperSlotStatus> slotStatus,
                                                      StageTimeline& timeline, std::uint64_t launch) {
  auto self = shared_from_this();
  appLogWrite(kRunnerTag, timelineSummary(timeline), AppLogLevel::warning);
  auto pendingTeardownCore = teardownCore();
  co_await pendingTeardownCore;
  if (launchCounter_ != launch) co_return;
  const auto analysis = analyseCoreOutput(failureSources(*plan), observer());
  failCoreStart(coreFailureCode(analysis.lines, analysis.verdict, plan->tun),
                coreExitedUnderHelperText(describeHelperCoreStatus(slotStatus), analysis.lines, analysis.verdict));
}

// Ends in one of four ways: apiReady, abandoned, helperExit set, or time up with none of these. In
// the last case stage tells how far the core's output shows it got, and ready there means that the
// core reported itself up while its API stayed silent. The poller and the callbacks contextLines
// and bringUpReport may be empty.
async::Future<ApiWaitResult> CoreRunner::waitForCoreApi(
    std::shared_ptr<CoreStatsSource> statsSource, std::function<bool()> coreReportedUp,
    std::function<bool()> abandoned, std::function<void(const std::vector<std::string>&)> bringUpReport,
    std::shared_ptr<HelperSlotPoller> poller, std::function<std::vector<std::string>()> contextLines) {
  auto self = shared_from_this();
  auto& clock = async::currentClock();
  const auto start = clock.monotonicNow();
  const auto baseDeadline = start + 10s;
  ApiWaitResult result;
  auto finish = [&](ApiWaitResult r) {
    r.elapsed = clock.monotonicNow() - start;
    return r;
  };
  // Taken once before the first suspension, so that a change of location_ or plan_ during the wait
  // does not redirect the probes.
  const auto label = location_;
  const CoreApiTcpAddress tcp = plan_ ? plan_->apiAddress : CoreApiTcpAddress{};

  // Phase 1: bare connects until the port answers, soon after the spawn and then every 50 ms.
  while (clock.monotonicNow() < baseDeadline) {
    if (abandoned()) {
      result.abandoned = true;
      co_return finish(result);
    }
    // A core under the helper is not a child of this process and has no exit hook here, so its end
    // is learned by asking the helper.
    if (poller) {
      auto pendingPoll = poller->poll();
      co_await pendingPoll;
      if (poller->exitReport()) {
        result.helperExit = poller->exitReport();
        co_return finish(result);
      }
    }
    bool open = false;
    try {
      auto pendingProbeCoreApiPort = probeCoreApiPort(tcp, 250ms);
      co_await pendingProbeCoreApiPort;
      open = true;
    } catch (const std::exception&) {
      // Not open yet: the wait goes on.
    }
    if (open) break;
    // The pause depends on the time since the wait began. If the port stays closed for the full 10
    // s, the loop ends and the second phase goes straight to judging the output.
    auto pendingDelay = async::delay(apiPortProbePause(clock.monotonicNow() - start));
    co_await pendingDelay;
  }

  // Phase 2: the first traffic reading, with the core's output deciding once time is up.
  auto deadline = baseDeadline;
  std::optional<async::MonoTime> extendedDeadline;
  std::optional<std::string> lastError;
  for (;;) {
    const auto now = clock.monotonicNow();
    // Once time is up, the core's output decides whether to go on. Without contextLines there is
    // nothing to judge and the wait ends.
    if (now >= deadline) {
      if (!contextLines) break;
      const auto lines = contextLines();
      result.stage = coreReportedUp() ? CoreStartupStage::ready : classifyStartupStage(lines);
      const auto verdict = detectTunFault(lines);
      // A definite TUN fault ends the wait at once, even if part of an extension is left.
      if (verdict.definite) {
        result.stage = CoreStartupStage::tunBringUp;
        if (bringUpReport) bringUpReport(lines);
        break;
      }
      // Only a core still bringing up its TUN device gets more time; any other stage, ready
      // included, ends the wait.
      if (result.stage != CoreStartupStage::tunBringUp) break;
      if (bringUpReport) bringUpReport(lines);
      if (!extendedDeadline) {
        const auto extension = result.otherAdapters.empty() ? 30s : 5s;
        extendedDeadline = start + 10s + extension;
        std::string line = fmt::format(
            "api not answering after 10s, but the core is still bringing up its TUN device — waiting {}s more",
            wholeSeconds(extension));
        if (!result.otherAdapters.empty()) {
          line += fmt::format(" ({} already on the same wintun driver, so this is far more likely contention than a "
                              "slow device install)",
                              fmt::join(result.otherAdapters, ", "));
        }
        line += ". Killing it here is what leaves a half-created adapter behind.";
        appLogWrite(kRunnerTag, line, AppLogLevel::warning);
      }
      if (now >= *extendedDeadline) break;
      // The output is read again about every 3 s instead of only at the final limit. With a 30 s
      // extension that limit is 40 s after the start: judged at 10.2 s, the next look is due at
      // 13.2 s, and a fault or a finished bring-up found there ends the wait early.
      deadline = std::min(*extendedDeadline, now + 3s);
    }
    if (abandoned()) {
      result.abandoned = true;
      co_return finish(result);
    }
    if (poller) {
      auto pendingPoll = poller->poll();
      co_await pendingPoll;
      if (poller->exitReport()) {
        result.helperExit = poller->exitReport();
        co_return finish(result);
      }
    }
    if (!statsSource) break;
    ++result.probes;
    bool answered = false;
    try {
      // A probe is not cut short by the deadline, so one begun at 9.9 s may run until 12.9 s
      // before the output is judged.
      auto limited = async::timeout(statsSource->sample(label), 3s);
      co_await limited;
      answered = true;
    } catch (const std::exception& e) {
      lastError = e.what();
    }
    if (answered) {
      result.apiReady = true;
      co_return finish(result);
    }
    auto pendingDelay = async::delay(300ms);
    co_await pendingDelay;
  }
  result = finish(result);
  if (lastError) {
    appLogWrite(kRunnerTag,
                fmt::format("api never answered in {}s ({} probes); last failure: {}", wholeSeconds(result.elapsed),
                            result.probes, *lastError),
                AppLogLevel::warning);
  }
  co_return result;
}

}  // namespace qv
